// The XML document wrapper: initialisation, queries, node texts, building,
// moving nodes between documents and writing files.
#include "applet/xml_parser.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "applet/logger.h"
#include "platform/autorelease_pool.h"
#include "tests/support/sandbox.h"

namespace {

using testing_support::readFile;
using testing_support::writeFile;

class XMLParserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Logger::getInstance()->initialize(6, "ZEVNative", nullptr);
    // Nodes that a test creates and does not attach belong to this pool.
    pool = platform::autoreleasePoolPush();
  }
  // Runs after the test body's parsers are gone, so what the pool frees here must not depend on
  // them.
  void TearDown() override { platform::autoreleasePoolPop(pool); }

  std::string log() const { return readFile(box.logsFolder() + "/Nemra.log"); }

  // A line of the log at that level whose message is exactly text.
  bool logged(const char* level, const std::string& text) const {
    std::istringstream in(log());
    std::string line;
    const std::string tag = std::string("[") + level + "]";
    const std::string tail = " | " + text;
    while (std::getline(in, line)) {
      // The size check comes first because the subtraction is unsigned and would wrap for a short
      // line. Comparing the tail makes the message run to the end of the line, so a longer message
      // does not match.
      if (line.find(tag) != std::string::npos && line.size() >= tail.size() &&
          line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
        return true;
    }
    return false;
  }

  testing_support::Sandbox box;
  void* pool = nullptr;
};

// The locale attribute and the locale element differ in value, so a query shows which one it
// reached. The indentation puts white space between the elements, which the parser is expected to
// drop.
constexpr char kDocument[] =
    "<root>\n"
    "  <zevArgs locale=\"fr_FR\">\n"
    "    <locale>en_US</locale>\n"
    "    <empty></empty>\n"
    "    <mixed>a<b>b</b>c</mixed>\n"
    "    <item>one</item>\n"
    "    <item>two</item>\n"
    "    <item>three</item>\n"
    "  </zevArgs>\n"
    "</root>\n";

TEST_F(XMLParserTest, SecondInitialisationIsRefusedAndKeepsTheFirstDocument) {
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString("<first>1</first>"));
  // The refusal covers both ways of loading, and neither may disturb the document already held.
  EXPECT_FALSE(parser.initWithXMLString("<second>2</second>"));
  const std::string path = box.path("doc.xml");
  ASSERT_TRUE(writeFile(path, "<third/>"));
  EXPECT_FALSE(parser.initWithXMLPath(path));
  std::string value;
  EXPECT_TRUE(parser.stringValueForXQuery("/first", value));
  EXPECT_EQ(value, "1");
  EXPECT_TRUE(logged("FATAL",
                     "Error Description : XML is already initialized, tring to initilize again."));
}

TEST_F(XMLParserTest, StringValueQueries) {
  struct Row {
    const char* query;
    bool found;
    const char* value;
  };
  // With several matches the first in document order answers, and an element's value joins all the
  // text below it: "a", "b" and "c" give "abc". An empty element is found with an empty value,
  // while a missing one is not found. Expressions that yield a number or string count as not found
  // too.
  const Row rows[] = {
      {"//zevArgs/locale", true, "en_US"},
      {"//zevArgs/@locale", true, "fr_FR"},
      {"//zevArgs/empty", true, ""},
      {"//zevArgs/mixed", true, "abc"},
      {"//item", true, "one"},
      {"//item[3]", true, "three"},
      {"/root/zevArgs/item[2]/text()", true, "two"},
      {"root/zevArgs/locale", true, "en_US"},  // relative to the document
      {"//zevArgs/missing", false, nullptr},
      {"//zevArgs/[", false, nullptr},     // not an expression
      {"count(//item)", false, nullptr},   // a number, not nodes
      {"string(//item)", false, nullptr},  // a string, not nodes
      {"//zevArgs/namespace::*", false, nullptr},
  };
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString(kDocument));
  // libxml2 prints its errors to standard error by default, so the bad expressions below would
  // show up here.
  testing::internal::CaptureStderr();
  for (const Row& row : rows) {
    std::string value = "unchanged";
    EXPECT_EQ(parser.stringValueForXQuery(row.query, value), row.found) << row.query;
    // On failure the output must keep the value it had before the call.
    EXPECT_EQ(value, row.found ? row.value : "unchanged") << row.query;
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "libxml2 must not print";
  EXPECT_TRUE(logged("DEBUG", "Node count < 0 in stringValueForXQuery for query - //zevArgs/missing"));
}

TEST_F(XMLParserTest, ValueListAppendsAndCountsOnlyWhatItAppended) {
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString(kDocument));
  // An entry already in the list must stay, and must not be counted.
  std::vector<std::string> values = {"kept"};
  int count = -1;
  ASSERT_TRUE(parser.stringValueListForXQuery("//item", values, &count));
  EXPECT_EQ(count, 3);
  EXPECT_EQ(values, (std::vector<std::string>{"kept", "one", "two", "three"}));

  count = -1;
  EXPECT_TRUE(parser.stringValueListForXQuery("//nothing", values, &count));
  // No match is a success with a count of 0. A query that does not compile is a failure and leaves
  // the count alone, as checked below.
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(parser.stringValueListForXQuery("//item", values, nullptr));
  // 4 entries from before, none from "//nothing" and 3 more from the repeated query.
  EXPECT_EQ(values.size(), 7u);

  count = -1;
  EXPECT_FALSE(parser.stringValueListForXQuery("//item[", values, &count));
  EXPECT_EQ(count, -1);
  EXPECT_NE(log().find("Node count < 0 in getNodeForXQuery for query - //item[. or got error "),
            std::string::npos);
}

// Queries are compiled once per thread and kept: a kept query answers on
// every document as a fresh one does, a query that does not compile reports
// its error every time, and queries past what is kept are still answered.
TEST_F(XMLParserTest, KeptQueriesAnswerAsFreshOnes) {
  XMLParser first, second;
  ASSERT_TRUE(first.initWithXMLString(kDocument));
  ASSERT_TRUE(second.initWithXMLString("<root><zevArgs><locale>de_DE</locale></zevArgs></root>"));
  // The second round uses the expressions kept by the first. Alternating between the parsers shows
  // that a kept expression is not tied to the document it first ran on.
  for (int round = 0; round < 2; ++round) {
    std::string value;
    EXPECT_TRUE(first.stringValueForXQuery("//zevArgs/locale", value));
    EXPECT_EQ(value, "en_US");
    EXPECT_TRUE(second.stringValueForXQuery("//zevArgs/locale", value));
    EXPECT_EQ(value, "de_DE");
  }
  const char* const items[] = {"one", "two", "three"};
  for (int i = 0; i < 100; ++i) {
    std::string value;
    // The part after the bar matches nothing and serves to make every query text different, so
    // that 100 of them go through the store. For i = 4 the query is "//item[2] | //none4" and
    // answers "two".
    const std::string query = "//item[" + std::to_string(i % 3 + 1) + "] | //none" + std::to_string(i);
    ASSERT_TRUE(first.stringValueForXQuery(query, value)) << query;
    EXPECT_EQ(value, items[i % 3]) << query;
  }
  std::vector<std::string> values;
  // A failed compilation must be reported afresh in the second round too.
  for (int round = 0; round < 2; ++round)
    EXPECT_FALSE(first.stringValueListForXQuery("//item[", values, nullptr));
  const std::string text = log();
  const std::string line = "Node count < 0 in getNodeForXQuery for query - //item[. or got error ";
  const size_t at = text.find(line);
  ASSERT_NE(at, std::string::npos);
  // Searching on from the end of the first hit proves that the line was logged twice.
  EXPECT_NE(text.find(line, at + line.size()), std::string::npos);
}

TEST_F(XMLParserTest, NodeListsAndIndexes) {
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString(kDocument));
  int count = -1;
  const std::string before = log();
  EXPECT_EQ(parser.getNodeListForXQuery("//nothing", &count), nullptr);
  // Here no match gives a null list and leaves the count as it was, unlike
  // stringValueListForXQuery, which sets it to 0.
  EXPECT_EQ(count, -1);
  EXPECT_EQ(log(), before) << "no match logs nothing";

  TQNodeList list = parser.getNodeListForXQuery("//item", &count);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(count, 3);
  // Valid indexes run from 0 to count - 1. The rows take both ends, the first value beyond each
  // and one far outside.
  const struct {
    int index;
    const char* value;
  } rows[] = {{-1, nullptr}, {0, "one"}, {2, "three"}, {3, nullptr}, {100, nullptr}};
  for (const auto& row : rows) {
    xmlNode* node = parser.getNodeAtIndexFromNodeList(list, row.index);
    if (!row.value) {
      EXPECT_EQ(node, nullptr) << "index " << row.index;
      continue;
    }
    ASSERT_NE(node, nullptr) << "index " << row.index;
    std::string text;
    EXPECT_TRUE(parser.getNodeXMLStringOfNode(node, text));
    EXPECT_EQ(text, std::string("<item>") + row.value + "</item>") << "index " << row.index;
  }
  EXPECT_TRUE(logged("DEBUG", "Error in getNodeAtIndexFromNodeList, invalid index - 3 "));
  // A null list is refused before the index is looked at, with a line of its own.
  EXPECT_EQ(parser.getNodeAtIndexFromNodeList(nullptr, 0), nullptr);
  EXPECT_TRUE(logged("DEBUG", "Error in getNodeAtIndexFromNodeList, TQNodeList is NULL"));

  EXPECT_EQ(parser.getNodeListForXQuery("//item[", &count), nullptr);
  EXPECT_NE(log().find("Node Not found in getNodeListForXQuery for query - //item[ - err( "),
            std::string::npos);
}

TEST_F(XMLParserTest, WhiteSpaceOnlyTextIsDroppedFromIndentedDocuments) {
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString(kDocument));
  xmlNode* args = parser.getNodeForXQuery("//zevArgs");
  ASSERT_NE(args, nullptr);
  std::string first;
  ASSERT_TRUE(parser.getNodeFirstChildString(args, first));
  // The line break and indentation before the locale element were dropped. Kept, they would be the
  // first child instead.
  EXPECT_EQ(first, "<locale>en_US</locale>");
  std::string same;
  ASSERT_TRUE(parser.getNodeXMLString(args, same));
  // Despite its name, getNodeXMLString gives the first child's text and not the node's own.
  // getNodeXMLStringOfNode gives the node itself.
  EXPECT_EQ(same, first);
  int count = 0;
  ASSERT_NE(parser.getNodeListForXQuery("//zevArgs/node()", &count), nullptr);
  // The locale, empty and mixed elements and three items. The white space around them would add
  // seven text nodes and make it 13, and the attribute is not a child node.
  EXPECT_EQ(count, 6);
  // Text that is not only white space stays whole.
  std::string value;
  XMLParser spaced;
  ASSERT_TRUE(spaced.initWithXMLString("<a>  x  <b/> </a>"));
  ASSERT_TRUE(spaced.stringValueForXQuery("/a", value));
  // The blanks around x belong to a text with other content and stay, while the lone blank after
  // the b element is dropped.
  EXPECT_EQ(value, "  x  ");
}

TEST_F(XMLParserTest, FirstChildOfAChildlessNodeFails) {
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString(kDocument));
  xmlNode* empty = parser.getNodeForXQuery("//empty");
  ASSERT_NE(empty, nullptr);
  std::string text = "unchanged";
  EXPECT_FALSE(parser.getNodeFirstChildString(empty, text));
  EXPECT_TRUE(logged("DEBUG", "Error in getNodeFirstChildString, curNode is null!"));
  EXPECT_FALSE(parser.getNodeXMLString(empty, text));
  EXPECT_TRUE(logged("DEBUG", "Error in getNodeXMLString, current node is null"));
  // An attribute's value is no child of it.
  EXPECT_FALSE(parser.getNodeXMLString(parser.getNodeForXQuery("//zevArgs/@locale"), text));
  EXPECT_FALSE(parser.getNodeFirstChildString(nullptr, text));
  EXPECT_TRUE(logged("DEBUG", "Error in getNodeFirstChildString, node is null!"));
  // None of the failed calls above may have written to the string.
  EXPECT_EQ(text, "unchanged");
}

TEST_F(XMLParserTest, EveryOperationNeedingADocumentFailsWithoutOne) {
  XMLParser parser;
  std::string text = "unchanged";
  std::vector<std::string> values;
  // An arbitrary non-null value that is compared and not dereferenced. Null would not do as a
  // marker, because getRootNode can succeed with a null root.
  xmlNode* root = reinterpret_cast<xmlNode*>(1);
  // Each function returns true when its operation failed as expected. The line is what that
  // operation must log.
  const struct {
    const char* line;
    std::function<bool()> failed;
  } rows[] = {
      {"Error in stringValueForXQuery for query - //a",
       [&] { return !parser.stringValueForXQuery("//a", text); }},
      {"Error in stringValueListForXQuery - //a",
       [&] { return !parser.stringValueListForXQuery("//a", values, nullptr); }},
      {"Error in getNodeForXQuery for query - //a", [&] { return !parser.getNodeForXQuery("//a"); }},
      {"Error in getNodeListForXQuery for query - //a",
       [&] { return !parser.getNodeListForXQuery("//a", nullptr); }},
      {"Error in getNodeAtIndexFromNodeList",
       [&] { return !parser.getNodeAtIndexFromNodeList(nullptr, 0); }},
      {"Error in getNodeXMLString", [&] { return !parser.getNodeXMLString(nullptr, text); }},
      {"Error invalid access in getNodeXMLStringOfNode",
       [&] { return !parser.getNodeXMLStringOfNode(nullptr, text); }},
      {"Error in getNodeFirstChildString",
       [&] { return !parser.getNodeFirstChildString(nullptr, text); }},
  };
  for (const auto& row : rows) {
    EXPECT_TRUE(row.failed()) << row.line;
    EXPECT_TRUE(logged("DEBUG", row.line)) << row.line;
  }
  EXPECT_TRUE(logged("DEBUG", "XML Not initialized"));
  // The two with a test of their own log only their line.
  EXPECT_FALSE(parser.getRootNode(root));
  EXPECT_EQ(root, reinterpret_cast<xmlNode*>(1));
  EXPECT_FALSE(parser.getXMLString(text));
  EXPECT_TRUE(logged("DEBUG", "Error in getRootNode"));
  EXPECT_TRUE(logged("DEBUG", "Error in getXMLString"));
  // The write must fail before a file is created.
  EXPECT_FALSE(parser.writeXMLToPath(box.path("never.xml")));
  EXPECT_FALSE(testing_support::pathExists(box.path("never.xml")));
  EXPECT_EQ(text, "unchanged");
}

TEST_F(XMLParserTest, BadTextsAreRefusedQuietly) {
  // Text is parsed strictly. Besides broken syntax, the rows hold documents with no root element
  // or with two, a doubled attribute, a control character and an entity that is not declared.
  const char* rows[] = {
      "",
      "abc",
      "<a>",
      "<a></b>",
      "<a/><b/>",
      "<a x='1' x='2'/>",
      "<a>\x01</a>",
      "<?xml version=\"1.0\"?>",
      "<a>&undefined;</a>",
  };
  for (const char* text : rows) {
    // A new parser for each row, since the successful load at the end of the round would make it
    // refuse the next text.
    XMLParser parser;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(parser.initWithXMLString(text)) << "text '" << text << "'";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "text '" << text << "'";
    EXPECT_TRUE(parser.isNotInitialized()) << "text '" << text << "'";
    // A failed initialisation leaves the parser free for another.
    EXPECT_TRUE(parser.initWithXMLString("<ok/>")) << "text '" << text << "'";
  }
  EXPECT_NE(log().find("Error in initWithXMLString, error description - "), std::string::npos);
}

TEST_F(XMLParserTest, ExternalEntitiesAreNeverRead) {
  const std::string secret = box.path("secret.txt");
  ASSERT_TRUE(writeFile(secret, "TOPSECRET"));
  // The entity e names the file on disk, and the document uses it between x and y. Expanding it
  // would put the marker word into the text.
  const std::string text = "<!DOCTYPE a [<!ENTITY e SYSTEM \"file://" + secret +
                           "\">]><a>x&e;y</a>";
  const std::string file = box.path("entity.xml");
  ASSERT_TRUE(writeFile(file, text));

  XMLParser fromText;
  XMLParser fromFile;
  // Both ways of loading are tried, because files and texts are parsed with different strictness.
  bool parsed[] = {fromText.initWithXMLString(text), fromFile.initWithXMLPath(file)};
  XMLParser* parsers[] = {&fromText, &fromFile};
  for (int i = 0; i < 2; ++i) {
    if (!parsed[i]) continue;  // refusing the document is just as safe
    std::string value, whole;
    EXPECT_TRUE(parsers[i]->stringValueForXQuery("/a", value));
    EXPECT_EQ(value.find("TOPSECRET"), std::string::npos) << "parser " << i;
    ASSERT_TRUE(parsers[i]->getXMLString(whole));
    // The query value and the written document are checked separately, since an entity could be
    // expanded in one and not in the other.
    EXPECT_EQ(whole.find("TOPSECRET"), std::string::npos) << "parser " << i;
  }
}

TEST_F(XMLParserTest, EntityExpansionBombIsRefused) {
  std::string bomb = "<!DOCTYPE b [<!ENTITY a0 \"xxxxxxxxxx\">";
  // Each entity repeats the previous one ten times. a0 has 10 characters, a1 has 100, and a9 would
  // expand to 10^10 from a document of about a kilobyte.
  for (int i = 1; i < 10; ++i) {
    std::string previous = "&a" + std::to_string(i - 1) + ";";
    std::string ten;
    for (int k = 0; k < 10; ++k) ten += previous;
    bomb += "<!ENTITY a" + std::to_string(i) + " \"" + ten + "\">";
  }
  bomb += "]><b>&a9;</b>";
  XMLParser parser;
  // Refusing the document passes at once. If it is accepted, the query must not produce the
  // expanded text.
  if (!parser.initWithXMLString(bomb)) return;
  std::string value;
  // The result is ignored because a failed query is as good as a short value here.
  parser.stringValueForXQuery("/b", value);
  EXPECT_LT(value.size(), 100000000u);
}

TEST_F(XMLParserTest, FilesAreReadLenientlyButMustYieldARoot) {
  // Unlike texts, files with unclosed elements are repaired: "<a>" is refused as a text, but
  // "<a>unclosed" is accepted from a file. Content without any element yields no root and is
  // refused.
  const struct {
    const char* content;
    bool accepted;
  } rows[] = {
      {"<a><b>x</b></a>", true},
      {"<a><b>x</a>", true},  // repaired
      {"<a>unclosed", true},
      {"", false},
      {"just text", false},
  };
  for (const auto& row : rows) {
    const std::string path = box.path("lenient.xml");
    // The same file is rewritten for each row, which is why one path can be looked for in the log
    // after the loop.
    ASSERT_TRUE(writeFile(path, row.content));
    XMLParser parser;
    testing::internal::CaptureStderr();
    EXPECT_EQ(parser.initWithXMLPath(path), row.accepted) << "content '" << row.content << "'";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "content '" << row.content << "'";
    if (row.accepted) {
      std::string value;
      EXPECT_TRUE(parser.stringValueForXQuery("/a", value)) << "content '" << row.content << "'";
    }
  }
  EXPECT_TRUE(logged("FATAL", "Error in initWithXMLPath " + box.path("lenient.xml")));

  XMLParser missing;
  EXPECT_FALSE(missing.initWithXMLPath(box.path("missing.xml")));
  EXPECT_TRUE(logged("FATAL", "ERROR invalid xml file path. Could not read data from path " +
                                  box.path("missing.xml")));
  EXPECT_TRUE(logged("FATAL", "Error Description No such file or directory"));
  XMLParser folder;
  // A folder can be opened for reading but has no content to parse.
  EXPECT_FALSE(folder.initWithXMLPath(box.root()));
  // Neither a FIFO without a writer nor an endless device holds up the host.
  const std::string fifo = box.path("state.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A plain open of the FIFO would wait for a writer, and reading the device would not reach an
  // end. Returning at all is therefore part of what is checked.
  for (const std::string& special : {fifo, std::string("/dev/zero")}) {
    XMLParser parser;
    EXPECT_FALSE(parser.initWithXMLPath(special)) << special;
    EXPECT_TRUE(logged("FATAL", "ERROR invalid xml file path. Could not read data from path " +
                                    special));
  }
}

TEST_F(XMLParserTest, BadNamesAreRefusedGoodOnesAccepted) {
  // The good names cover digits, dots and hyphens after the first character, a leading underscore,
  // a prefix and letters beyond ASCII. The bad ones are empty, start with a digit or hyphen, or
  // contain a blank or markup.
  const struct {
    const char* name;
    bool good;
  } rows[] = {
      {"a", true},  {"zev_arg-1.x", true}, {"_x", true},   {"p:q", true}, {"\xC3\xA9t\xC3\xA9", true},
      {"", false},  {"1a", false},         {"a b", false}, {"<x>", false}, {"a&b", false},
      {"-a", false}, {"a/b", false},
  };
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString("<root/>"));
  xmlNode* root = nullptr;
  ASSERT_TRUE(parser.getRootNode(root));
  for (const auto& row : rows) {
    xmlNode* node = nullptr;
    // The same name goes through all three ways of adding it, and they must agree. The node made
    // here is not attached and is left to the pool.
    EXPECT_EQ(parser.createNodeWithNameAndValue(row.name, "v", node), row.good) << row.name;
    EXPECT_EQ(parser.addChildToNode(row.name, "v", root), row.good) << row.name;
    EXPECT_EQ(parser.addAttributeToNode(root, row.name, "v"), row.good) << row.name;
  }
  // This text is also what a refused name logs, although the parser here holds a document.
  EXPECT_TRUE(logged("DEBUG", "Error in createNodeWithNameAndValue, XML Not initialized."));
  EXPECT_TRUE(logged("DEBUG", "createNodeWithNameAndValue fails inside addChildToNode!"));
  // What was accepted still makes a document that reads back.
  std::string text;
  ASSERT_TRUE(parser.getXMLString(text));
  XMLParser again;
  EXPECT_TRUE(again.initWithXMLString(text)) << text;
}

TEST_F(XMLParserTest, ValuesAreTextBothWays) {
  // The values look like markup or are already escaped. "a &amp; b" must come back with its
  // "&amp;" intact, so the ampersand has to be escaped again when the document is written.
  const char* rows[] = {"a<b&c", "a &amp; b", "]]>", "\"quoted\" 'too'", "caf\xC3\xA9", "&#65;"};
  for (const char* value : rows) {
    XMLParser parser;
    ASSERT_TRUE(parser.initWithXMLString("<root/>"));
    xmlNode* root = nullptr;
    ASSERT_TRUE(parser.getRootNode(root));
    ASSERT_TRUE(parser.addChildToNode("v", value, root)) << value;
    ASSERT_TRUE(parser.addAttributeToNode(root, "attr", value)) << value;
    std::string text;
    ASSERT_TRUE(parser.getXMLString(text));
    // Reading back with a second parser checks the written text, not the nodes still held by the
    // first.
    XMLParser again;
    ASSERT_TRUE(again.initWithXMLString(text)) << text;
    std::string element, attribute;
    EXPECT_TRUE(again.stringValueForXQuery("/root/v", element));
    EXPECT_TRUE(again.stringValueForXQuery("/root/@attr", attribute));
    EXPECT_EQ(element, value) << text;
    EXPECT_EQ(attribute, value) << text;
  }
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString("<root/>"));
  xmlNode* root = nullptr;
  ASSERT_TRUE(parser.getRootNode(root));
  ASSERT_TRUE(parser.addChildToNode("v", "a<b&c", root));
  std::string child;
  ASSERT_TRUE(parser.getNodeXMLString(root, child));
  EXPECT_EQ(child, "<v>a&lt;b&amp;c</v>");
  ASSERT_TRUE(parser.addChildToNode("e", "", root));
  ASSERT_TRUE(parser.getNodeXMLStringOfNode(parser.getNodeForXQuery("/root/e"), child));
  // An empty value adds no text, so the element is written in its short form.
  EXPECT_EQ(child, "<e/>");
}

TEST_F(XMLParserTest, TextThatXMLCannotCarryIsReplacedSoTheDocumentReadsBack) {
  // U+FFFD, the replacement character, in UTF-8.
  const std::string kFFFD = "\xEF\xBF\xBD";
  const struct {
    // A string and not a char pointer, because one value contains a null byte and needs its
    // length.
    std::string value;
    // Each byte that cannot be used gives one replacement: the two bytes of a sequence cut short
    // give two, and the three of an encoded surrogate or of U+FFFF give three. Tabs, line breaks
    // and characters beyond the basic plane pass unchanged.
    std::string readBack;
  } rows[] = {
      {"a\x01z", "a" + kFFFD + "z"},
      {std::string("a\0b", 3), "a" + kFFFD + "b"},
      {"caf\xE9", "caf" + kFFFD},                   // Latin-1, not UTF-8
      {"\xE2\x82", kFFFD + kFFFD},                  // cut short
      {"\xC0\xAF", kFFFD + kFFFD},                  // overlong
      {"\xED\xA0\x80", kFFFD + kFFFD + kFFFD},      // a surrogate
      {"\xEF\xBF\xBF", kFFFD + kFFFD + kFFFD},      // U+FFFF
      {"tab\tline\ncr\r end", "tab\tline\ncr\r end"},
      {"\xF0\x9F\x98\x80 \xE2\x82\xAC", "\xF0\x9F\x98\x80 \xE2\x82\xAC"},
  };
  for (const auto& row : rows) {
    XMLParser parser;
    ASSERT_TRUE(parser.initWithXMLString("<root/>"));
    xmlNode* root = nullptr;
    ASSERT_TRUE(parser.getRootNode(root));
    ASSERT_TRUE(parser.addChildToNode("v", row.value, root)) << row.readBack;
    ASSERT_TRUE(parser.addAttributeToNode(root, "attr", row.value)) << row.readBack;
    std::string text;
    ASSERT_TRUE(parser.getXMLString(text));
    XMLParser again;
    ASSERT_TRUE(again.initWithXMLString(text)) << text;
    std::string element, attribute;
    EXPECT_TRUE(again.stringValueForXQuery("/root/v", element));
    EXPECT_TRUE(again.stringValueForXQuery("/root/@attr", attribute));
    EXPECT_EQ(element, row.readBack) << text;
    // A parser turns a bare carriage return into a line feed, and tabs and line breaks in an
    // attribute into blanks. The row with them can only match if they were written as character
    // references.
    EXPECT_EQ(attribute, row.readBack) << text;
  }
}

TEST_F(XMLParserTest, MovedNodeOutlivesItsFirstDocument) {
  XMLParser target;
  ASSERT_TRUE(target.initWithXMLString("<command><xmlData/></command>"));
  xmlNode* slot = target.getNodeForXQuery("//xmlData");
  ASSERT_NE(slot, nullptr);
  {
    // The source parser is destroyed at the end of this block while the moved nodes live on in the
    // target. Nothing in them may still refer to the old document, including the names and
    // namespaces that libxml2 can share with it.
    XMLParser source;
    ASSERT_TRUE(source.initWithXMLString(
        "<result xmlns:p=\"urn:p\"><p:item a=\"1\">x</p:item><n>y</n></result>"));
    xmlNode* root = nullptr;
    ASSERT_TRUE(source.getRootNode(root));
    // This moves the node and does not copy it, so the source is left without a root element.
    ASSERT_TRUE(target.addChildToNode(root, slot));
    EXPECT_EQ(source.getNodeForXQuery("//n"), nullptr) << "the old document keeps it";
    xmlNode* gone = nullptr;
    ASSERT_TRUE(source.getRootNode(gone));
    // A document whose root was moved away still counts as initialised: getRootNode succeeds and
    // gives null.
    EXPECT_EQ(gone, nullptr);
  }
  std::string text;
  ASSERT_TRUE(target.getNodeXMLString(slot, text));
  // The namespace declaration has to travel with the element, or the prefix p would no longer be
  // bound.
  EXPECT_EQ(text, "<result xmlns:p=\"urn:p\"><p:item a=\"1\">x</p:item><n>y</n></result>");
  std::string value;
  EXPECT_TRUE(target.stringValueForXQuery("//xmlData/result/n", value));
  EXPECT_EQ(value, "y");
}

TEST_F(XMLParserTest, NodeCannotBeMovedBelowItself) {
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString("<a x='1'><b><c/></b></a>"));
  xmlNode* b = parser.getNodeForXQuery("//b");
  xmlNode* c = parser.getNodeForXQuery("//c");
  // The query "/" gives the document node itself, which contains everything and so cannot go below
  // anything in it.
  xmlNode* document = parser.getNodeForXQuery("/");
  // c lies inside b, so this move would close a cycle and cut both off from the tree.
  EXPECT_FALSE(parser.addChildToNode(b, c));
  EXPECT_FALSE(parser.addChildToNode(b, b));
  EXPECT_FALSE(parser.addChildToNode(document, c));
  std::string whole;
  EXPECT_TRUE(parser.getNodeXMLStringOfNode(document, whole));
  // The refused moves must not have unlinked anything on the way.
  EXPECT_NE(whole.find("<c/>"), std::string::npos) << whole;
  // An attribute is not a child node, so it is refused as well.
  EXPECT_FALSE(parser.addChildToNode(parser.getNodeForXQuery("//@x"), c));
  EXPECT_FALSE(parser.addChildToNode(nullptr, c));
  EXPECT_TRUE(logged("DEBUG", "Error in addChildToNode, newNode or node is null!"));
  // A move inside the document is fine.
  EXPECT_TRUE(parser.addChildToNode(c, parser.getNodeForXQuery("/a")));
  std::string text;
  ASSERT_TRUE(parser.getNodeXMLStringOfNode(parser.getNodeForXQuery("/a"), text));
  // The node c left b, which is now empty, and was added after the last child of a.
  EXPECT_EQ(text, "<a x=\"1\"><b/><c/></a>");
}

TEST_F(XMLParserTest, CreatedNodesLiveUntilTheirPoolUnlessAdded) {
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString("<root/>"));
  xmlNode* root = nullptr;
  ASSERT_TRUE(parser.getRootNode(root));
  // An inner pool lets the release happen in the middle of the test, while the document can still
  // be examined.
  void* inner = platform::autoreleasePoolPush();
  xmlNode* added = nullptr;
  xmlNode* dropped = nullptr;
  ASSERT_TRUE(parser.createNodeWithNameAndValue("added", "1", added));
  ASSERT_TRUE(parser.createNodeWithNameAndValue("dropped", "2", dropped));
  // An orphan can take children before it has a home of its own.
  ASSERT_TRUE(parser.addChildToNode("inner", "3", added));
  // Attaching passes the node from the pool to the document. If the pool kept its claim, the pop
  // below would free a node that is still in the tree.
  ASSERT_TRUE(parser.addChildToNode(added, root));
  platform::autoreleasePoolPop(inner);  // frees "dropped", keeps "added"
  std::string text;
  ASSERT_TRUE(parser.getNodeXMLStringOfNode(root, text));
  // The child that was given to the orphan moved along with it, after its text.
  EXPECT_EQ(text, "<root><added>1<inner>3</inner></added></root>");
}

TEST_F(XMLParserTest, WritingKeepsTheDeclaredEncodingAndWritesUTF8) {
  XMLParser parser;
  // The text declares Latin-1 but its bytes are UTF-8. Texts are taken as UTF-8 whatever they
  // declare, and the declaration is merely remembered.
  ASSERT_TRUE(parser.initWithXMLString(
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>caf\xC3\xA9</a>"));
  xmlNode* root = nullptr;
  ASSERT_TRUE(parser.getRootNode(root));
  ASSERT_NE(root->doc->encoding, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(root->doc->encoding), "ISO-8859-1");

  const std::string path = box.path("state.xml");
  EXPECT_FALSE(parser.writeXMLToPath(""));
  ASSERT_TRUE(parser.writeXMLToPath(path));
  // Writing in UTF-8 must not leave the document's own encoding changed.
  EXPECT_STREQ(reinterpret_cast<const char*>(root->doc->encoding), "ISO-8859-1");
  const std::string written = readFile(path);
  // The written declaration has to name the encoding actually used, or a reader would decode the
  // two bytes of the accented letter as two characters.
  EXPECT_NE(written.find("encoding=\"UTF-8\""), std::string::npos) << written;
  EXPECT_NE(written.find("caf\xC3\xA9"), std::string::npos) << written;

  XMLParser reread;
  ASSERT_TRUE(reread.initWithXMLPath(path));
  std::string value;
  ASSERT_TRUE(reread.stringValueForXQuery("/a", value));
  EXPECT_EQ(value, "caf\xC3\xA9");

  // A file that declares Latin-1 is read as Latin-1.
  ASSERT_TRUE(writeFile(path, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>caf\xE9</a>"));
  XMLParser latin;
  ASSERT_TRUE(latin.initWithXMLPath(path));
  ASSERT_TRUE(latin.stringValueForXQuery("/a", value));
  // The single byte E9 in the file becomes the two bytes C3 A9, since values are handed out in
  // UTF-8.
  EXPECT_EQ(value, "caf\xC3\xA9");
  std::string text;
  ASSERT_TRUE(latin.getXMLString(text));
  // The document's text is UTF-8 as well, even with a declaration of Latin-1.
  EXPECT_NE(text.find("caf\xC3\xA9"), std::string::npos);
}

TEST_F(XMLParserTest, WrittenFileReplacesTheOldOneWhole) {
  const std::string path = box.path("out.xml");
  ASSERT_TRUE(writeFile(path, "old content"));
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString("<a><b>1</b></a>"));
  ASSERT_TRUE(parser.writeXMLToPath(path));
  XMLParser reread;
  // Read through the strict text route, which refuses anything left of the old content, where the
  // file route might repair it.
  ASSERT_TRUE(reread.initWithXMLString(readFile(path)));
  std::string value;
  EXPECT_TRUE(reread.stringValueForXQuery("/a/b", value));
  EXPECT_EQ(value, "1");
  // Folders on the way to the file are not created, so the write fails.
  EXPECT_FALSE(parser.writeXMLToPath(box.path("no/such/folder/out.xml")));
}

}  // namespace
