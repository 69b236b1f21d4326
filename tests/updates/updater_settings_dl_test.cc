// The settings and state methods against the stand-in engine, through the
// library as a host loads it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "applet/applet.h"
#include "platform/xml.h"
#include "tests/support/applet_texts.h"
#include "tests/support/update_session.h"

namespace {

using testing_support::kInvalidArguments;
using testing_support::kMethodNotFound;
using testing_support::kNativeError;
using testing_support::kNotification;
using testing_support::kSuccess;
using testing_support::occurrences;
using testing_support::SessionClock;
using testing_support::SessionLogLevel;
using testing_support::UpdateSession;

// Holds one scripted session per test: useScenario, where a test needs chosen engine results,
// comes before start(), then call() sends methods, and the effects are read from the log, the
// engine's call log and the sandbox home.
class UpdaterSettings : public UpdateSession {
 protected:
  // Some lines under test are trace lines; a saved state is read with an
  // XMLParser, in a pool of the test's own.
  UpdaterSettings() : UpdateSession({SessionClock::kSystem, SessionLogLevel::kTrace, true}) {}

  // Built from the sandbox home, so no real user's state is touched. The root test below spells
  // out the same folders as literals, so a change here must be made there too.
  std::string statePath() const {
    return sandbox_.home() + "/Library/Application Support/Tavrin/OMXUpdater/updaterState.xml";
  }
};

TEST_F(UpdaterSettings, ViewedUpdatesPassTheirArgumentsAndNotifyOnlyOnSuccess) {
  // The rows pin the defaults: an absent refid reaches the engine as null but an empty one as "",
  // and isViewed falls back to 1 both when it is missing and when its text is not accepted, as
  // with TRUE.
  const struct {
    const char* xmlData;
    const char* scenario;   // null: the engine is not called
    const char* arguments;  // of the engine call
    const char* line;       // expected once, or null
    const char* expected;
  } rows[] = {
      {"<zevArgs><refid>R-1</refid><isViewed>true</isViewed></zevArgs>", "result=1 error=0",
       "updateRefId=\"R-1\" isViewed=1", "Got refid from input xml R-1", kSuccess},
      {"<zevArgs><isViewed>false</isViewed></zevArgs>", "result=1 error=0",
       "updateRefId=null isViewed=0", nullptr, kSuccess},
      {"<zevArgs><refid/><isViewed>TRUE</isViewed></zevArgs>", "result=1 error=0",
       "updateRefId=\"\" isViewed=1", "Improper argument for isViewed from input xml", kSuccess},
      {"<zevArgs/>", "result=1 error=0", "updateRefId=null isViewed=1",
       "Failed to get isViewed from input xml", kSuccess},
      {"<zevArgs><isViewed>false</isViewed></zevArgs>", "result=0 error=7",
       "updateRefId=null isViewed=0", "Error occured in hiding update Error code 7", "<error>7</error>"},
      {"not xml", nullptr, nullptr, "Failed to load XML", kNativeError},
  };
  // Rows that stop before the engine add no line. A line for them would be left over and taken by
  // the next row's call, shifting every later result by one.
  std::string scenario;
  for (const auto& row : rows)
    if (row.scenario) scenario += std::string("TWSetViewedUpdates ") + row.scenario + "\n";
  useScenario(scenario);
  start();
  // Engine calls expected so far; it grows only for rows that have a scenario.
  size_t callsMade = 0;
  for (const auto& row : rows) {
    // The log grows through the whole session, so its length before the call marks where this
    // row's lines begin. Without the cut, counts would include the lines of earlier rows.
    const std::string before = log();
    EXPECT_EQ(call("zev_setViewedUpdates", row.xmlData), row.expected) << row.xmlData;
    const std::string added = log().substr(before.size());
    if (row.line) {
      EXPECT_EQ(occurrences(added, row.line), 1) << row.xmlData << "\n" << added;
    }
    // The std::string makes this a comparison of text; two char pointers would be compared by
    // address.
    const bool succeeded = std::string(row.expected) == kSuccess;
    EXPECT_EQ(occurrences(added, kNotification), succeeded ? 1 : 0) << row.xmlData;
    EXPECT_EQ(occurrences(added, "Success in zev_setViewedUpdates"), succeeded ? 1 : 0) << row.xmlData;
    auto lines = engineCalls("TWSetViewedUpdates");
    // An unchanged total shows that the refused arguments never got as far as the engine.
    if (!row.scenario) {
      EXPECT_EQ(lines.size(), callsMade) << row.xmlData;
      continue;
    }
    // Fatal on mismatch, because lines.back() below needs at least one line and must be the line
    // of this row.
    ASSERT_EQ(lines.size(), ++callsMade) << row.xmlData;
    // The error code goes in preset to -1. The closing " ->" ends the argument list, so
    // "isViewed=1" can't match the beginning of a longer value.
    EXPECT_NE(lines.back().find(std::string("errorCode=-1 ") + row.arguments + " ->"),
              std::string::npos)
        << row.xmlData << ": " << lines.back();
  }
}

// For the self-update method the engine's result becomes isAvailable and its value isDownloaded,
// independently of each other. For the opt-out method the error decides first, and the result is
// ignored: result=0 error=0 value=1 still answers 1. Only the value 1 counts as required, so 2
// answers 0.
TEST_F(UpdaterSettings, SelfUpdateAndOptOutAnswers) {
  const struct {
    const char* method;
    const char* scenario;
    // A single part is the whole answer and is compared exactly; with two parts, only their
    // presence is checked.
    std::vector<std::string> expected;  // parts of the answer
  } rows[] = {
      {"zev_isSelfUpdateAvailable", "TWIsSelfUpdateAvailable result=1 value=0",
       {"<isAvailable>1</isAvailable>", "<isDownloaded>0</isDownloaded>"}},
      {"zev_isSelfUpdateAvailable", "TWIsSelfUpdateAvailable result=0 value=1",
       {"<isAvailable>0</isAvailable>", "<isDownloaded>1</isDownloaded>"}},
      {"zev_isOptOutRequired", "TWIsOptOutRequired result=0 error=0 value=1", {"<result>1</result>"}},
      {"zev_isOptOutRequired", "TWIsOptOutRequired result=1 error=0 value=2", {"<result>0</result>"}},
      {"zev_isOptOutRequired", "TWIsOptOutRequired result=1 error=keep value=1", {"<error>-1</error>"}},
      {"zev_isOptOutRequired", "TWIsOptOutRequired result=1 error=5", {"<error>5</error>"}},
  };
  std::string scenario;
  // Every row reaches the engine, so each one contributes a line, in the order of the calls.
  for (const auto& row : rows) scenario += std::string(row.scenario) + "\n";
  useScenario(scenario);
  start();
  for (const auto& row : rows) {
    const std::string answer = call(row.method);
    for (const std::string& part : row.expected)
      EXPECT_NE(answer.find(part), std::string::npos) << row.scenario << ": " << answer;
    // Exact comparison catches extra text around the element, which the search above would let
    // through.
    if (row.expected.size() == 1) {
      EXPECT_EQ(answer, row.expected[0]) << row.scenario;
    }
  }
  // Only the row with error=keep leaves the preset -1 in place; the row with error=5 answers its
  // own code and doesn't add to this count.
  EXPECT_EQ(occurrences(log(), "Got error '-1' or NULL from TWIsOptOutRequired function."), 1);
  EXPECT_EQ(occurrences(log(), "zev_isSelfUpdateAvailable returning xml: "), 2);
  // The engine got its presets: isDownloaded and isRequired 0, errorCode -1.
  for (const std::string& line : engineCalls("TWIsSelfUpdateAvailable"))
    EXPECT_NE(line.find("isDownloaded=0 ->"), std::string::npos) << line;
  // The preset -1 is what lets an engine that sets no error be told from one that reports 0.
  for (const std::string& line : engineCalls("TWIsOptOutRequired"))
    EXPECT_NE(line.find("errorCode=-1 isRequired=0 ->"), std::string::npos) << line;
}

// Any text other than "1" is passed on as 0 and still calls the engine, so "true" opts in without
// an error. A missing tag or unreadable XML is refused before the call.
TEST_F(UpdaterSettings, OptOptionIsOneOnlyForTheTextOne) {
  const struct {
    const char* xmlData;
    const char* scenario;  // null: the engine is not called
    const char* argument;
    const char* expected;
  } rows[] = {
      {"<zevArgs><isOptOut>1</isOptOut></zevArgs>", "result=1 error=0", "isOptOut=1", kSuccess},
      {"<zevArgs><isOptOut>true</isOptOut></zevArgs>", "result=1 error=0", "isOptOut=0", kSuccess},
      {"<zevArgs><isOptOut>1</isOptOut></zevArgs>", "result=0 error=9", "isOptOut=1", "<error>9</error>"},
      {"<zevArgs/>", nullptr, nullptr, kInvalidArguments},
      {"not xml", nullptr, nullptr, kInvalidArguments},
  };
  // As with the viewed updates, the refused rows add no scenario line, which keeps the results
  // lined up with the calls.
  std::string scenario;
  for (const auto& row : rows)
    if (row.scenario) scenario += std::string("TWSetOptOption ") + row.scenario + "\n";
  useScenario(scenario);
  start();
  size_t callsMade = 0;
  for (const auto& row : rows) {
    EXPECT_EQ(call("zev_setOptOption", row.xmlData), row.expected) << row.xmlData;
    auto lines = engineCalls("TWSetOptOption");
    // The refused rows come last, so the total must stay at the three calls made before them.
    if (!row.scenario) {
      EXPECT_EQ(lines.size(), callsMade) << row.xmlData;
      continue;
    }
    ASSERT_EQ(lines.size(), ++callsMade) << row.xmlData;
    EXPECT_NE(lines.back().find(row.argument), std::string::npos) << row.xmlData << ": " << lines.back();
  }
  // Both refused rows give the same answer, but only one of them writes this line, so the count
  // over the whole session is one.
  EXPECT_EQ(occurrences(log(), "No tag for commit status. Information would not be commited"), 1);
}

// The result decides before the error code does: result=1 with a text answers the text even with
// error=3, while result=0 answers the code and drops the text. A null text with result=1 also
// answers the code, here 0.
TEST_F(UpdaterSettings, ConflictInformationGoesBackToTheEngineOnEveryPath) {
  const struct {
    const char* scenario;
    const char* expected;
    const char* line;  // expected once, or null
  } rows[] = {
      {"result=1 error=3 text=\"<conflicts><process>Viewer</process></conflicts>\"",
       "<result><conflicts><process>Viewer</process></conflicts></result>", nullptr},
      {"result=0 error=4 text=\"<partial/>\"", "<error>4</error>",
       "Got error '4' from TWGetUpdateInstallConflictInfo function."},
      {"result=0 error=keep", "<error>-1</error>",
       "Got error '-1' from TWGetUpdateInstallConflictInfo function."},
      {"result=1 error=0 null=text", "<error>0</error>",
       "Got NULL conflictInfo from TWGetUpdateInstallConflictInfo function."},
      {"result=1 error=0 text=\"<conflicts/>\"", "<result><conflicts/></result>",
       "Got error from TWFree function."},
  };
  std::string scenario;
  // One scripted engine result per row. The TWFree lines are separate: four successes cover the
  // first four rows, and the failure falls on the fifth.
  for (const auto& row : rows)
    scenario += std::string("TWGetUpdateInstallConflictInfo ") + row.scenario + "\n";
  // The last text's release fails; the answer stands.
  scenario += "TWFree result=1 times=4\nTWFree result=0\n";
  useScenario(scenario);
  start();
  for (const auto& row : rows) {
    const std::string before = log();
    // In the last row the release fails, yet the conflict text is still the answer; the failure
    // shows only in the log.
    EXPECT_EQ(call("zev_getConflictInfoXML"), row.expected) << row.scenario;
    if (row.line) {
      EXPECT_EQ(occurrences(log().substr(before.size()), row.line), 1) << row.scenario;
    }
  }
  // One TWFree per call: the three texts handed out, each once, and null.
  const std::string log = callLog();
  // Five rows make five releases: texts from the first, second and fifth rows, and null from the
  // third and fourth. Even the text dropped because of result=0 has to be released.
  EXPECT_EQ(engineCalls("TWFree").size(), std::size(rows)) << log;
  // The space after the number keeps "text=#1" from matching a higher number such as #10.
  for (const char* freed : {"text=#1 ", "text=#2 ", "text=#3 "})
    EXPECT_EQ(occurrences(log, std::string("TWFree ") + freed), 1) << freed << "\n" << log;
  EXPECT_EQ(occurrences(log, "TWFree text=null "), 2) << log;
  EXPECT_EQ(log.find("fault="), std::string::npos) << log;
}

// Each row starts the applet on an engine variant that lacks one function. Start-up must survive
// this, and only the method that needs the function answers that it isn't found.
TEST_F(UpdaterSettings, MissingEngineFunctionsAnswerMethodNotFound) {
  const struct {
    const char* without;
    const char* method;
    const char* xmlData;
    const char* line;
    // Expected exactly once among the added lines, so a second message of the same level also
    // fails the row.
    const char* level;
  } rows[] = {
      {"TWSetViewedUpdates", "zev_setViewedUpdates", "<zevArgs/>", "Cannot find the HideUpdates function",
       "[FATAL]"},
      {"TWIsSelfUpdateAvailable", "zev_isSelfUpdateAvailable", "<zevArgs/>",
       "Cannot find the IsSelfUpdateAvailable function", "[FATAL]"},
      {"TWIsOptOutRequired", "zev_isOptOutRequired", "<zevArgs/>",
       "Cannot find the TWIsOptOutRequired function", "[FATAL]"},
      // Tested before the arguments, which here would be refused.
      {"TWSetOptOption", "zev_setOptOption", "not xml", "Cannot find the TWSetOptOption function",
       "[FATAL]"},
      {"TWGetUpdateInstallConflictInfo", "zev_getConflictInfoXML", "<zevArgs/>",
       "Cannot find the TWGetUpdateInstallConflictInfo function", "[ERROR]"},
      {"TWFree", "zev_getConflictInfoXML", "<zevArgs/>", "Cannot find the TWFree function", "[ERROR]"},
  };
  for (const auto& row : rows) {
    // A full start and end per row, since the engine variant is chosen at start.
    start(row.without);
    const std::string before = log();
    EXPECT_EQ(call(row.method, row.xmlData), kMethodNotFound) << row.without;
    const std::string added = log().substr(before.size());
    EXPECT_EQ(occurrences(added, row.line), 1) << row.without << ": " << added;
    EXPECT_EQ(occurrences(added, row.level), 1) << row.without << ": " << added;
    // End and finalize in this order, so that the next round starts from nothing with a different
    // engine.
    call("endApplet");
    applet_->finalize();
  }
  // In the TWFree row the conflict function itself is present, because it is resolved before
  // TWFree. No call to it shows that the method tests for both functions first; otherwise it would
  // hold a text it couldn't release.
  EXPECT_EQ(engineCalls("TWGetUpdateInstallConflictInfo").size(), 0u) << callLog();
}

// Reading consumes the state: the first read answers it and deletes the file, so a second read
// finds nothing and answers an error.
TEST_F(UpdaterSettings, SavedStateIsReadOnceAndAnsweredWellFormed) {
  start();
  // The escaped ampersand in the attribute tests the whole round trip. If saving or answering
  // wrote it out unescaped, the answer would no longer parse.
  const std::string state =
      "<updaterState><step>install</step><refid a=\"x&amp;y\">R-1</refid></updaterState>";
  EXPECT_EQ(call("zev_saveUpdaterState",
                 "<zevArgs><updaterStateXML>" + state + "</updaterStateXML></zevArgs>"),
            kSuccess);
  // Fatal, since everything below reads this file.
  ASSERT_TRUE(testing_support::pathExists(statePath()));

  const std::string first = call("zev_getSavedUpdaterState");
  // The state is answered inside a result element, and an XML declaration is allowed only at the
  // very start of a document.
  EXPECT_EQ(first.find("<?xml"), std::string::npos) << first;
  XMLParser answer;
  // Parsing the answer as a host would is the real test of well-formedness; text searches couldn't
  // show it.
  ASSERT_TRUE(answer.initWithXMLString(first)) << first;
  std::string value;
  EXPECT_TRUE(answer.stringValueForXQuery("/result/updaterState/refid/@a", value)) << first;
  // The parser decodes the entity, so "x&amp;y" in the state comes back as "x&y".
  EXPECT_EQ(value, "x&y");
  EXPECT_TRUE(answer.stringValueForXQuery("/result/updaterState/step", value)) << first;
  EXPECT_EQ(value, "install");
  EXPECT_FALSE(testing_support::pathExists(statePath()));

  // Cut the log here, so that the line counted below comes from the second read alone.
  const std::string before = log();
  EXPECT_EQ(call("zev_getSavedUpdaterState"), kNativeError);
  EXPECT_EQ(occurrences(log().substr(before.size()), "Could not create the xml object from " + statePath()), 1);
}

// Whatever a state file holds, its answer is well-formed XML, or the error
// answer: entities declared in the file are answered as their text, others
// are never fetched (nor a file read through them), entities that would
// expand past any use are refused rather than expanded, and bytes of no
// valid UTF-8 become U+FFFD.
TEST_F(UpdaterSettings, SavedStateWithEntitiesIsAnsweredWellFormed) {
  const std::string secret = sandbox_.path("secret.txt");
  ASSERT_TRUE(testing_support::writeFile(secret, "TOPSECRET"));
  std::string laughs = "<!DOCTYPE S [<!ENTITY l0 \"lol\">";
  for (int i = 1; i < 10; ++i) {
    laughs += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) laughs += "&l" + std::to_string(i - 1) + ";";
    laughs += "\">";
  }
  laughs += "]><S><v>&l9;</v></S>";
  // 10 000 references to 100 kB: a gigabyte if expanded.
  std::string wide = "<!DOCTYPE S [<!ENTITY w \"" + std::string(100 * 1024, 'w') + "\">]><S>";
  for (int i = 0; i < 10000; ++i) wide += "&w;";
  wide += "</S>";
  // Few references, but copies of 10 MB: each copy costs its bytes.
  std::string copies = "<!DOCTYPE S [<!ENTITY c \"" + std::string(100 * 1024, 'c') + "\">]><S>";
  for (int i = 0; i < 100; ++i) copies += "&c;";
  copies += "</S>";
  const struct {
    const char* label;
    std::string file;
    const char* expected;  // null: any well-formed answer
  } rows[] = {
      {"ordinary", "<updaterState><step>install</step></updaterState>",
       "<result><updaterState><step>install</step></updaterState></result>"},
      {"internal entity", "<!DOCTYPE S [<!ENTITY e \"value\">]><S><v>&e;</v></S>",
       "<result><S><v>value</v></S></result>"},
      {"nested, with markup and in an attribute",
       "<!DOCTYPE S [<!ENTITY f \"F&amp;\"><!ENTITY e \"<b>x&f;</b>y\">]>"
       "<S a=\"1&f;2\"><v>&lt;&e;&f;</v></S>",
       "<result><S a=\"1F&amp;2\"><v>&lt;<b>xF&amp;</b>yF&amp;</v></S></result>"},
      {"external entity",
       "<!DOCTYPE S [<!ENTITY x SYSTEM \"file://" + secret + "\">]><S><v>a&x;b</v></S>",
       "<result><S><v>ab</v></S></result>"},
      {"undeclared entity", "<S><v>a&u;b</v></S>", "<result><S><v>ab</v></S></result>"},
      {"CDATA, comment, instruction", "<S><![CDATA[<x>&]]><!--c--><?p d?></S>",
       "<result><S><![CDATA[<x>&]]><!--c--><?p d?></S></result>"},
      {"Latin-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><S>caf\xe9</S>",
       "<result><S>caf\xc3\xa9</S></result>"},
      {"not UTF-8", "<S a=\"\xfe\">\xff</S>",
       "<result><S a=\"\xef\xbf\xbd\">\xef\xbf\xbd</S></result>"},
      // Read as a comment "a--b", which XML cannot write.
      {"comment holding --", "<S><!--a--b--></S>", kNativeError},
      {"billion laughs", laughs, nullptr},
      {"wide expansion", wide, kNativeError},
      {"one entity copied to ten times the budget", copies, kNativeError},
  };
  start();
  testing_support::makeFolders(statePath().substr(0, statePath().rfind('/')));
  for (const auto& row : rows) {
    ASSERT_TRUE(testing_support::writeFile(statePath(), row.file)) << row.label;
    const std::string answer = call("zev_getSavedUpdaterState");
    std::string error;
    EXPECT_TRUE(platform::parseXmlText(answer, error)) << row.label << ": " << error << "\n"
                                                       << answer.substr(0, 200);
    EXPECT_LT(answer.size(), 1024u * 1024u) << row.label;
    EXPECT_EQ(answer.find("TOPSECRET"), std::string::npos) << row.label;
    // Deleted once answered; kept when it was not.
    EXPECT_EQ(testing_support::pathExists(statePath()), answer == kNativeError) << row.label;
    if (row.expected) {
      EXPECT_TRUE(answer == row.expected) << row.label << ": " << answer.substr(0, 200);
    }
  }
}

// The rows fail at four successive steps: parsing the arguments, finding the element, getting XML
// out of it, and parsing that XML. The first two answer invalid arguments, the last two a native
// error. In the last row the state is escaped text rather than a child element, and is refused.
TEST_F(UpdaterSettings, UnusableStatesAreRefusedAndWriteNothing) {
  const struct {
    const char* xmlData;
    const char* expected;
    const char* line;
  } rows[] = {
      {"not xml", kInvalidArguments, "Could not create the xml from the arguments xml data"},
      {"<zevArgs/>", kInvalidArguments,
       "Could not get updaterState XML from the arguments xml data. object is null"},
      {"<zevArgs><updaterStateXML/></zevArgs>", kNativeError,
       "Could not get updaterStateXML from the arguments xml data"},
      {"<zevArgs><updaterStateXML>&lt;updaterState/&gt;</updaterStateXML></zevArgs>", kNativeError,
       "Could not create the xml object from the updaterStateXML"},
  };
  start();
  for (const auto& row : rows) {
    const std::string before = log();
    EXPECT_EQ(call("zev_saveUpdaterState", row.xmlData), row.expected) << row.xmlData;
    EXPECT_EQ(occurrences(log().substr(before.size()), row.line), 1) << row.xmlData;
    // Checked after each row, so a file written by one refusal isn't blamed on a later row.
    EXPECT_FALSE(testing_support::pathExists(statePath())) << row.xmlData;
  }
}

// As root in a home owned by its user, the state is read and deleted only
// through real folders: a link the user planted at the file, at its folder
// or at Library never brings a root-only file into an answer.
TEST_F(UpdaterSettings, RootReadsNoStateThroughALinkTheUserPlanted) {
  // Only root can give the home to another user, and only root could read the protected file
  // through a link in the first place.
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  // A text that occurs nowhere else, so finding it in an answer or the log proves that the file
  // was read.
  const std::string secret = "root-only-8c1f";
  const std::string home = sandbox_.home();
  const std::string stateFolder = home + "/Library/Application Support/Tavrin/OMXUpdater";
  testing_support::makeFolders(stateFolder);
  start();
  // Changes the owner of the home alone; chown doesn't descend into the folders below.
  ASSERT_EQ(chown(home.c_str(), 65534, 65534), 0);

  const struct {
    const char* label;
    // Each row plants the link one or more levels higher. In the second, OMXUpdater points at
    // root-only/OMXUpdater, so the usual path would lead through it to
    // root-only/OMXUpdater/updaterState.xml.
    const char* link;    // below the home
    const char* target;  // below the root-only folder: what the link points at
    const char* file;    // below the root-only folder: the root-only file
  } rows[] = {
      {"state file", "/Library/Application Support/Tavrin/OMXUpdater/updaterState.xml", "/secret.xml",
       "/secret.xml"},
      {"its folder", "/Library/Application Support/Tavrin/OMXUpdater", "/OMXUpdater",
       "/OMXUpdater/updaterState.xml"},
      {"Library", "/Library", "/Library",
       "/Library/Application Support/Tavrin/OMXUpdater/updaterState.xml"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    const std::string rootOnly = sandbox_.path("root-only");
    const std::string file = rootOnly + row.file;
    // Cutting at the last slash gives the parent folder, so the deep path of the Library row gets
    // all its folders.
    testing_support::makeFolders(file.substr(0, file.rfind('/')));
    ASSERT_TRUE(testing_support::writeFile(file, "<state>" + secret + "</state>"));
    // With 0600 on the file and 0700 on the folder, other users can't read the secret, so a leak
    // could only come from root's own rights.
    ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    ASSERT_EQ(chmod(rootOnly.c_str(), 0700), 0);
    // The real one moves aside for the link.
    const std::string linkPath = home + row.link;
    const std::string aside = linkPath + ".aside";
    // ENOENT is accepted because no state file exists yet in the first row, so there is nothing to
    // move.
    ASSERT_TRUE(std::rename(linkPath.c_str(), aside.c_str()) == 0 || errno == ENOENT);
    ASSERT_EQ(symlink((rootOnly + row.target).c_str(), linkPath.c_str()), 0);

    // Messages are counted too, so the secret can't slip out by a message beside the answer.
    const size_t messagesBefore = messageCount();
    const std::string answer = call("zev_getSavedUpdaterState");
    EXPECT_EQ(answer, kNativeError);
    EXPECT_EQ(answer.find(secret), std::string::npos);
    EXPECT_EQ(log().find(secret), std::string::npos);
    EXPECT_EQ(messageCount(), messagesBefore);
    // The file must also survive: a read normally deletes the state, and following the link would
    // delete root's file.
    EXPECT_EQ(testing_support::readFile(file), "<state>" + secret + "</state>");

    // unlink removes the link itself and leaves its target alone, even where the target is a
    // folder.
    ASSERT_EQ(unlink(linkPath.c_str()), 0);
    // Not checked, because the first row had nothing to move aside.
    std::rename(aside.c_str(), linkPath.c_str());
    testing_support::removeTree(rootOnly);
  }

  // A state the user's own folders hold is answered, and deleted once.
  ASSERT_TRUE(testing_support::writeFile(statePath(), "<updaterState>mine</updaterState>"));
  // The counterpart to the refusals: with real folders the same call works as root, so it was the
  // links that were refused.
  EXPECT_EQ(call("zev_getSavedUpdaterState"), "<result><updaterState>mine</updaterState></result>");
  EXPECT_FALSE(testing_support::pathExists(statePath()));
}

}  // namespace
