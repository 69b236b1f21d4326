// The saved updater state read back: an input is the whole content of the
// state file in the console user's home, which the user may have written
// (document types, entities, CDATA, odd encodings, broken markup). Reading
// it never crashes, the answer is the error answer or a result element that
// parses again as well-formed XML on its own, and the file is gone exactly
// when the state was answered.
#include <libxml/parser.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "applet/process_utils.h"
#include "applet/updater_utils.h"
#include "fuzz/fuzz_support.h"
#include "updates/answers.h"
#include "updates/zev_applet.h"

namespace {

constexpr char kResultOpen[] = "<result>";
constexpr char kResultClose[] = "</result>";

std::string gStatePath;

bool endsWith(const std::string& text, const char* end) {
  const size_t size = std::strlen(end);
  return text.size() >= size && text.compare(text.size() - size, size, end) == 0;
}

// As any XML reader would take it: no repair, no DTD, no network.
bool wellFormed(const std::string& text) {
  xmlDoc* doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) return false;
  xmlFreeDoc(doc);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::fuzzSandbox();
  fuzzing::require(getUpdaterStateXMLPath(gStatePath));
  testing_support::makeFolders(gStatePath.substr(0, gStatePath.rfind('/')));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  fuzzing::require(testing_support::writeFile(gStatePath, bytes));
  void* pool = utilCreateAutoreleasePool();
  char* made = ZEVApplet::zev_getSavedUpdaterState(nullptr);
  utilReleaseAutoreleasePool(pool);
  fuzzing::require(made != nullptr);
  const std::string answer(made);
  free(made);
  const bool stays = testing_support::pathExists(gStatePath);
  if (answer == kAnswerNativeError) {
    fuzzing::require(stays);
  } else {
    fuzzing::require(!stays);
    fuzzing::require(answer.compare(0, std::strlen(kResultOpen), kResultOpen) == 0);
    fuzzing::require(endsWith(answer, kResultClose));
    fuzzing::require(wellFormed(answer));
  }
  return 0;
}
