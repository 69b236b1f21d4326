// The XML the host writes for the applet and reads from its status messages.
#include <libxml/parser.h>
#include <libxml/xpath.h>

#include <memory>

#include <gtest/gtest.h>

#include "host/command_xml.h"
#include "host/status_message.h"
#include "tests/support/sandbox.h"

namespace {

// The string value of an XPath in a document text; "<unparsed>" when the
// text is not XML.
std::string valueAt(const std::string& xml, const char* path) {
  // Each libxml2 object is held with its own free function, so every return path releases what was
  // made. Locals are destroyed in reverse order, which frees the result and the context before the
  // document they point into.
  std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> doc(
      xmlReadMemory(xml.c_str(), static_cast<int>(xml.size()), nullptr, nullptr, XML_PARSE_NONET), xmlFreeDoc);
  if (!doc) return "<unparsed>";
  std::unique_ptr<xmlXPathContext, void (*)(xmlXPathContextPtr)> ctx(xmlXPathNewContext(doc.get()),
                                                                     xmlXPathFreeContext);
  std::unique_ptr<xmlXPathObject, void (*)(xmlXPathObjectPtr)> result(
      xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(path), ctx.get()), xmlXPathFreeObject);
  // The cast to string gives the text of the first matching node, an empty string if nothing
  // matches, and the digits of a number, so count() results can be compared as text too. The
  // lambda is there because xmlFree is a function pointer variable in libxml2 and not an ordinary
  // function.
  std::unique_ptr<xmlChar, void (*)(void*)> text(xmlXPathCastToString(result.get()), [](void* p) { xmlFree(p); });
  // The returned std::string copies the characters before text is freed.
  return reinterpret_cast<const char*>(text.get());
}

TEST(HostXML, CommandCarriesEveryFieldEscapedAndXmlDataAsItStands) {
  testing_support::Sandbox sandbox;
  zevhost::CommandEnvelope c;
  c.message = "zev_downloadUpdates";
  // Contains characters that XML reserves. If they went in unescaped, the document would not parse
  // and every row would read "<unparsed>".
  c.sourceID = "host & <co>";
  c.targetID = "ZEVApplet";
  c.targetType = "nativeApplet";
  c.targetVersion = "9.0";
  c.sourceVersion = "1.0";
  // This one is markup and must stay markup: if it were escaped, the path to the second refid
  // below would find nothing.
  c.xmlData = "<updates><refid>A</refid><refid>B</refid></updates>";
  c.windowID = "7";
  const std::string xml = zevhost::buildCommandXML(c);
  struct Row {
    const char* path;
    const char* value;
  };
  // isAsync and enableLog are not set above, so their rows check the defaults. The count of 10
  // equals the number of different fields listed, so an extra or repeated element fails even when
  // all the values are right.
  const Row rows[] = {
      {"/command/message", "zev_downloadUpdates"}, {"/command/sourceID", "host & <co>"},
      {"/command/targetID", "ZEVApplet"},          {"/command/targetType", "nativeApplet"},
      {"/command/targetVersion", "9.0"},           {"/command/sourceVersion", "1.0"},
      {"/command/isAsync", "false"},               {"/command/enableLog", "true"},
      {"/command/xmlData/updates/refid[2]", "B"},  {"/command/windowID", "7"},
      {"count(/command/*)", "10"},
  };
  for (const Row& r : rows) EXPECT_EQ(valueAt(xml, r.path), r.value) << r.path << " in " << xml;
}

TEST(HostXML, LoadDataLeavesOutAMissingAllPackagesVersion) {
  testing_support::Sandbox sandbox;
  zevhost::LoadData d;
  d.appletID = "ZEVApplet";
  d.appletVersion = "9.0";
  d.appletDIR = "/opt/a&b/ZEVApplet";
  std::string xml = zevhost::buildLoadDataXML(d);
  EXPECT_EQ(valueAt(xml, "//CommandLineArguments/appletDIR"), "/opt/a&b/ZEVApplet");
  // Counted because valueAt gives an empty string both for a missing element and for an empty one.
  EXPECT_EQ(valueAt(xml, "count(//CommandLineArguments/allPackagesVersion)"), "0");
  // The flag is set along with the value, and the same structure is then written a second time to
  // show that the element appears.
  d.hasAllPackagesVersion = true;
  d.allPackagesVersion = "2024.1";
  xml = zevhost::buildLoadDataXML(d);
  EXPECT_EQ(valueAt(xml, "//CommandLineArguments/allPackagesVersion"), "2024.1");
  // The total catches any element beyond the expected four.
  EXPECT_EQ(valueAt(xml, "count(//CommandLineArguments/*)"), "4");
}

TEST(HostXML, ReadsStatusEnvelopesAndTheirProgress) {
  testing_support::Sandbox sandbox;
  struct Row {
    const char* text;
    bool readable;
    const char* message;
    const char* xmlData;
    bool isProgress;
    int percent;
  };
  // Line breaks and indentation between elements vanish from xmlData, and an empty errorCode is
  // written in its short form. Progress may be a percentage element (40) or a bare number (75);
  // text such as "lots" still counts as progress but gives 0. A message without xmlData is
  // readable. A document with another root, text that isn't XML, an empty string and null are not
  // readable, and their other fields stay empty.
  const Row rows[] = {
      {"<?xml version=\"1.0\"?>\n<command>\n  <message>zevui_startStatus</message>\n  <targetType>appletSWF</targetType>\n"
       "  <xmlData>\n    <result>\n      <errorCode/>\n      <success/>\n    </result>\n  </xmlData>\n</command>\n",
       true, "zevui_startStatus", "<result><errorCode/><success/></result>", false, 0},
      {"<command><message>zevui_downloadUpdatesStatus</message><xmlData><result><errorCode>E7</errorCode>"
       "<progress><percentage>40</percentage><timeRemaining>120</timeRemaining></progress></result></xmlData></command>",
       true, "zevui_downloadUpdatesStatus",
       "<result><errorCode>E7</errorCode><progress><percentage>40</percentage><timeRemaining>120</timeRemaining>"
       "</progress></result>",
       true, 40},
      {"<command><message>zevui_installUpdatesStatus</message><xmlData><result><errorCode/><progress>75</progress>"
       "</result></xmlData></command>",
       true, "zevui_installUpdatesStatus", "<result><errorCode/><progress>75</progress></result>", true, 75},
      {"<command><message>zevui_installUpdatesStatus</message><xmlData><result><errorCode/><progress>lots</progress>"
       "</result></xmlData></command>",
       true, "zevui_installUpdatesStatus", "<result><errorCode/><progress>lots</progress></result>", true, 0},
      {"<command><message>zevui_pauseStatus</message></command>", true, "zevui_pauseStatus", "", false, 0},
      {"<undefined/>", false, "", "", false, 0},
      {"not xml", false, "", "", false, 0},
      {"", false, "", "", false, 0},
      {nullptr, false, "", "", false, 0},
  };
  // The row number goes into each failure message, because one of the texts is null and several
  // are too long to tell apart.
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    const Row& r = rows[i];
    const zevhost::StatusMessage s = zevhost::readStatusMessage(r.text);
    EXPECT_EQ(s.readable, r.readable) << "row " << i;
    EXPECT_EQ(s.message, r.message) << "row " << i;
    EXPECT_EQ(s.xmlData, r.xmlData) << "row " << i;
    EXPECT_EQ(s.isProgress, r.isProgress) << "row " << i;
    EXPECT_EQ(s.percent, r.percent) << "row " << i;
  }
}

}  // namespace
