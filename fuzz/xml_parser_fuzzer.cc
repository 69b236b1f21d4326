// XMLParser and MessageObject on arbitrary text: parsing never crashes, the
// queries and node builders work on whatever parsed, what a parser writes
// parses again, and an envelope read back from its own text keeps its nine
// text and flag fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "applet/message_object.h"
#include "applet/process_utils.h"
#include "applet/xml_parser.h"
#include "fuzz/fuzz_support.h"

namespace {

const char* const kQueries[] = {
    "//command/message", "//command/xmlData", "//*", "//@*", "//text()", "/*/*[1]", "count(//*)",
};

void exerciseParser(const std::string& text) {
  XMLParser parser;
  if (!parser.initWithXMLString(text)) return;
  // A parser that already holds a document must refuse a second text, even a well-formed one.
  fuzzing::require(!parser.initWithXMLString("<again/>"));
  for (const char* query : kQueries) {
    std::string value;
    parser.stringValueForXQuery(query, value);
    std::vector<std::string> values;
    int valueCount = -1;
    parser.stringValueListForXQuery(query, values, &valueCount);
    int count = 0;
    TQNodeList list = parser.getNodeListForXQuery(query, &count);
    // A null list is an accepted outcome, but a list that is handed out must hold at least one
    // node.
    if (!list) continue;
    fuzzing::require(count > 0);
    // Probes both edges of the range: with count 3 the indexes are -1, 0, 2 and 3, and just 0 and
    // 2 may yield a node.
    for (int index : {-1, 0, count - 1, count}) {
      xmlNode* node = parser.getNodeAtIndexFromNodeList(list, index);
      fuzzing::require((node != nullptr) == (index >= 0 && index < count));
      std::string xml;
      // For the out-of-range indexes node is null here, so these three calls must also cope with a
      // null node.
      parser.getNodeXMLString(node, xml);
      parser.getNodeXMLStringOfNode(node, xml);
      parser.getNodeFirstChildString(node, xml);
    }
  }
  xmlNode* root = nullptr;
  // Once a text has parsed this call must succeed, yet root itself may still be null, hence the
  // test below.
  fuzzing::require(parser.getRootNode(root));
  if (root) {
    parser.addChildToNode("child", text.substr(0, 64), root);
    parser.addAttributeToNode(root, "name", text.substr(0, 16));
    xmlNode* made = nullptr;
    if (parser.createNodeWithNameAndValue("made", text.substr(0, 32), made))
      parser.addChildToNode(made, root);
  }
  std::string written;
  fuzzing::require(parser.getXMLString(written));
  XMLParser again;
  // Runs after the tree was changed, so the added child, attribute and node must also be written
  // in a form that parses.
  fuzzing::require(again.initWithXMLString(written));
}

void exerciseEnvelope(const std::string& text) {
  MessageObject read(text);
  MessageObject back(read.getXMLString());
  // Compares two readings rather than the raw text: whatever fields the first reading ended up
  // with must survive being written and read again. xmlData is not among the fields compared.
  fuzzing::require(back.message == read.message && back.sourceID == read.sourceID &&
        back.targetID == read.targetID && back.targetType == read.targetType &&
        back.targetVersion == read.targetVersion && back.sourceVersion == read.sourceVersion &&
        back.isAsync == read.isAsync && back.enableLog == read.enableLog &&
        back.windowID == read.windowID);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::fuzzSandbox();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The fuzzer's bytes carry no terminating zero, so the length is passed; zero bytes inside the
  // input stay in the string.
  const std::string text(reinterpret_cast<const char*>(data), size);
  // Node lists are autoreleased, as inside a method call.
  void* pool = utilCreateAutoreleasePool();
  exerciseParser(text);
  exerciseEnvelope(text);
  utilReleaseAutoreleasePool(pool);
  return 0;
}
