// The command envelope: reading a command text and writing it out again.
#include "applet/message_object.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "applet/logger.h"
#include "applet/xml_parser.h"
#include "platform/autorelease_pool.h"
#include "tests/support/sandbox.h"

namespace {

// Each test gets a new fixture, so it starts with a Sandbox of its own. The box exists before
// SetUp initializes the log, and TearDown ends the pool while the box is still there. Verbosity 6
// lets lines of every level into the file that the tests search.
class MessageObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Logger::getInstance()->initialize(6, "ZEVNative", nullptr);
    pool = platform::autoreleasePoolPush();
  }
  void TearDown() override { platform::autoreleasePoolPop(pool); }

  std::string log() const {
    return testing_support::readFile(box.logsFolder() + "/Nemra.log");
  }
  bool logHas(const std::string& text) const { return log().find(text) != std::string::npos; }

  testing_support::Sandbox box;
  void* pool = nullptr;
};

constexpr char kBadCommandLine[] = "Unable to initialize MessageObject from XMLString";
constexpr char kNoXmlDataLine[] = "Unable to fetch xmlData properly from the message string";

std::string command(const std::string& children) { return "<command>" + children + "</command>"; }

// The names of the root's children, in document order.
std::vector<std::string> childNames(const std::string& text) {
  std::vector<std::string> names;
  XMLParser parser;
  // Text that does not parse and a root without child elements both give an empty list, which a
  // comparison with kOrder then reports.
  if (!parser.initWithXMLString(text)) return names;
  TQNodeList list = parser.getNodeListForXQuery("/command/*", nullptr);
  if (!list) return names;
  for (xmlNode* node : *list) names.push_back(reinterpret_cast<const char*>(node->name));
  return names;
}

// The order in which getXMLString writes the children. Reading does not depend on it.
const std::vector<std::string> kOrder = {"message",       "sourceID",      "targetID",
                                         "targetType",    "targetVersion", "sourceVersion",
                                         "isAsync",       "enableLog",     "xmlData",
                                         "windowID"};

// The values hold characters that XML must escape, and both flags differ from their defaults, so a
// field that is skipped or left unescaped shows up as a difference. xmlData goes in as markup
// rather than as escaped text, and its own entities must come back unchanged.
TEST_F(MessageObjectTest, RoundTripKeepsEveryFieldAndTheOrder) {
  MessageObject sent;
  sent.targetType = "a<b&c";
  sent.targetID = "ZEV";
  sent.targetVersion = "9.0";
  sent.sourceID = "host & co";
  sent.sourceVersion = "1 > 0";
  sent.message = "zevui_startStatus";
  sent.xmlData = "<result><errorCode>0</errorCode><v a=\"x&amp;y\">a&lt;b</v></result>";
  sent.isAsync = true;
  sent.enableLog = false;
  sent.windowID = "w'1\"";

  const std::string text = sent.getXMLString();
  EXPECT_EQ(childNames(text), kOrder) << text;
  EXPECT_NE(text.find("a&lt;b&amp;c"), std::string::npos) << text;

  MessageObject read(text);
  EXPECT_EQ(read.targetType, sent.targetType);
  EXPECT_EQ(read.targetID, sent.targetID);
  EXPECT_EQ(read.targetVersion, sent.targetVersion);
  EXPECT_EQ(read.sourceID, sent.sourceID);
  EXPECT_EQ(read.sourceVersion, sent.sourceVersion);
  EXPECT_EQ(read.message, sent.message);
  EXPECT_EQ(read.xmlData, sent.xmlData);
  EXPECT_EQ(read.isAsync, sent.isAsync);
  EXPECT_EQ(read.enableLog, sent.enableLog);
  EXPECT_EQ(read.windowID, sent.windowID);

  MessageObject copy(read);
  EXPECT_EQ(copy.getXMLString(), read.getXMLString());
}

TEST_F(MessageObjectTest, DefaultEnvelopeWritesTenChildrenInOrder) {
  MessageObject empty;
  const std::string text = empty.getXMLString();
  EXPECT_EQ(childNames(text), kOrder) << text;
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString(text));
  std::string value;
  ASSERT_TRUE(parser.stringValueForXQuery("/command/isAsync", value));
  EXPECT_EQ(value, "false");
  ASSERT_TRUE(parser.stringValueForXQuery("/command/enableLog", value));
  EXPECT_EQ(value, "true");
  int count = -1;
  // A null list means no match: the empty xmlData element holds no node at all, not even blank
  // text, and the root has no attributes.
  EXPECT_EQ(parser.getNodeListForXQuery("/command/xmlData/node()", &count), nullptr);
  EXPECT_EQ(parser.getNodeListForXQuery("/command/@*", &count), nullptr);
}

// Each flag leaves its default for one text only: isAsync turns true on "true" and enableLog turns
// false on "false". Case counts and blanks are not trimmed, so "TRUE" and " true" keep isAsync
// false; an empty or absent element keeps the default as well.
TEST_F(MessageObjectTest, FlagsTakeOnlyTheirExactTexts) {
  const struct {
    const char* element;  // "" for none
    bool isAsync;
    bool enableLog;
  } rows[] = {
      {"<isAsync>true</isAsync><enableLog>false</enableLog>", true, false},
      {"<isAsync>TRUE</isAsync><enableLog>FALSE</enableLog>", false, true},
      {"<isAsync> true</isAsync><enableLog>no</enableLog>", false, true},
      {"<isAsync>1</isAsync><enableLog>0</enableLog>", false, true},
      {"<isAsync/><enableLog/>", false, true},
      {"", false, true},
  };
  for (const auto& row : rows) {
    MessageObject read(command(std::string("<message>m</message>") + row.element + "<xmlData/>"));
    EXPECT_EQ(read.isAsync, row.isAsync) << row.element;
    EXPECT_EQ(read.enableLog, row.enableLog) << row.element;
  }
}

// The child is handed over as XML text: an element with its tags, plain text with its entities
// still escaped. Blank text ahead of an element is passed over, so the second row gives the
// element named first and drops the one named second.
TEST_F(MessageObjectTest, XmlDataIsTheTextOfItsFirstChild) {
  const struct {
    const char* xmlData;
    const char* expected;
  } rows[] = {
      {"<xmlData><zevArgs><a>1</a></zevArgs></xmlData>", "<zevArgs><a>1</a></zevArgs>"},
      {"<xmlData>\n  <first/>\n  <second/>\n</xmlData>", "<first/>"},
      {"<xmlData>a&amp;b &lt;c&gt;</xmlData>", "a&amp;b &lt;c&gt;"},
      {"<xmlData></xmlData>", ""},
      {"<xmlData/>", ""},
  };
  for (const auto& row : rows) {
    MessageObject read(command(std::string("<message>m</message>") + row.xmlData));
    EXPECT_EQ(read.xmlData, row.expected) << row.xmlData;
  }
  // Checked before the next object is built, since both checks look at the same log file: an empty
  // xmlData element is no failure, a missing one logs the line.
  EXPECT_FALSE(logHas(kNoXmlDataLine));
  MessageObject without(command("<message>m</message>"));
  EXPECT_EQ(without.xmlData, "");
  EXPECT_TRUE(logHas(kNoXmlDataLine));
}

// The command need not be the root, the children may come in another order, and unknown ones are
// ignored. targetType takes the text inside its nested element, and the absent sourceID stays
// empty.
TEST_F(MessageObjectTest, FieldsAreFoundAnywhereUnderACommandFirstMatchWinning) {
  MessageObject read(
      "<envelope><command><windowID>w</windowID><message>first</message>"
      "<message>second</message><other>x</other><xmlData><a/></xmlData>"
      "<targetType><inner>t</inner></targetType></command></envelope>");
  EXPECT_EQ(read.message, "first");
  EXPECT_EQ(read.windowID, "w");
  EXPECT_EQ(read.targetType, "t");
  EXPECT_EQ(read.xmlData, "<a/>");
  EXPECT_EQ(read.sourceID, "");
}

TEST_F(MessageObjectTest, UnreadableTextsGiveTheDefaults) {
  const struct {
    const char* text;
    bool logsInfo;
  } rows[] = {{"", false}, {"not xml", true}, {"<command><message>m</command>", true}};
  for (const auto& row : rows) {
    const std::string before = log();
    MessageObject read{std::string(row.text)};
    EXPECT_EQ(read.message, "") << row.text;
    EXPECT_EQ(read.xmlData, "") << row.text;
    EXPECT_FALSE(read.isAsync) << row.text;
    EXPECT_TRUE(read.enableLog) << row.text;
    // The log file grows across the rows, so only the part beyond its former length belongs to
    // this row. Empty text must add nothing at all, while text that fails to parse adds the info
    // line.
    const std::string added = log().substr(before.size());
    EXPECT_EQ(added.find(kBadCommandLine) != std::string::npos, row.logsInfo) << row.text;
    if (!row.logsInfo) {
      EXPECT_EQ(added, "") << row.text;
    }
  }
}

// Only text that parses as one whole document is embedded. Blanks around it and an XML declaration
// are left off; plain words, mismatched tags and two roots side by side leave xmlData empty, and
// the ten children are still written.
TEST_F(MessageObjectTest, XmlDataIsEmbeddedAsAnElementOrDropped) {
  const struct {
    const char* xmlData;
    const char* embedded;  // XML text of xmlData's only child, "" for none
  } rows[] = {
      {"<success/>", "<success/>"},
      {"  <result><errorCode>0</errorCode></result>\n",
       "<result><errorCode>0</errorCode></result>"},
      {"<?xml version=\"1.0\"?><a b=\"1\"/>", "<a b=\"1\"/>"},
      {"abc", ""},
      {"<a><b></a>", ""},
      {"<a/><b/>", ""},
  };
  for (const auto& row : rows) {
    MessageObject sent;
    sent.message = "zevui_checkForUpdatesStatus";
    sent.xmlData = row.xmlData;
    const std::string text = sent.getXMLString();
    XMLParser parser;
    ASSERT_TRUE(parser.initWithXMLString(text)) << text;
    xmlNode* slot = parser.getNodeForXQuery("/command/xmlData");
    ASSERT_NE(slot, nullptr) << text;
    std::string child;
    const bool hasChild = parser.getNodeXMLString(slot, child);
    EXPECT_EQ(hasChild, row.embedded[0] != '\0') << row.xmlData;
    if (hasChild) {
      EXPECT_EQ(child, row.embedded) << row.xmlData;
    }
    int count = 0;
    parser.getNodeListForXQuery("/command/xmlData/node()", &count);
    // node() also matches text, so this would catch blanks embedded beside the element, such as
    // those around the second row's value.
    EXPECT_LE(count, 1) << row.xmlData;
    EXPECT_EQ(childNames(text), kOrder) << row.xmlData;
  }
}

}  // namespace
