// startApplet and endApplet through the library as a host loads it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/applet_texts.h"
#include "tests/support/update_session.h"
#include "tests/updates/medium_database.h"

namespace {

using testing_support::kEngineError;
using testing_support::kInternalError;
using testing_support::kMethodNotFound;
using testing_support::kNotification;
using testing_support::statusResult;
using testing_support::UpdateSession;

// Name of the status message that startApplet sends. lastStart() picks the messages by it.
constexpr char kStart[] = "zevui_startStatus";
// Text in the engine's call log that marks an unload. Tests count its occurrences, since the log
// is kept across several loads.
constexpr char kUnloaded[] = "unload outstanding";

// Adds log readers to the session: the last start status, the time between two log lines and the
// level of a line. They work on the whole log text, which keeps growing during a test, so callers
// that repeat a step pass an offset or compare counts from before and after.
class StartApplet : public UpdateSession {
 protected:
  std::string lastStart() const {
    std::vector<std::string> all = statuses(kStart);
    return all.empty() ? "<none>" : all.back();
  }

  // Seconds from the first log line after offset that holds `from` to the
  // next one that holds `to`, by their times (HH:MM:SS of the manual
  // clock); -1 when one is missing.
  int secondsBetween(size_t offset, const std::string& from, const std::string& to) const {
    std::string text = log();
    size_t a = text.find(from, offset);
    // The second search begins at the first hit, so an earlier line holding `to` cannot be taken
    // for the end.
    size_t b = a == std::string::npos ? a : text.find(to, a);
    if (a == std::string::npos || b == std::string::npos) return -1;
    // For example, 10:00:59 and 10:01:28 become 36059 and 36088, which gives 29.
    return secondsOfLineAt(text, b) - secondsOfLineAt(text, a);
  }

  // The level marker ("[FATAL]" and the like) of the last log line that
  // holds text; "<none>" without such a line.
  std::string levelOf(const std::string& text) const {
    std::string all = log();
    // Searching from the end picks the newest line when several rows have logged the same text.
    size_t at = all.rfind(text);
    if (at == std::string::npos) return "<none>";
    // The first line of the log has no newline before it, and then the line starts at 0.
    size_t start = all.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    size_t open = all.find('[', start);
    size_t close = all.find(']', open);
    // A bracket that closes after the text belongs to the message itself or to a later line, so it
    // does not count as the level marker. If no '[' was found, the search for ']' starts at npos
    // and fails too.
    if (open == std::string::npos || close == std::string::npos || close > at) return "<none>";
    return all.substr(open, close - open + 1);
  }

  // Goes back from any position in a line to its start and reads the time there. The %*s skips the
  // date, and the milliseconds are left unread. A line without three numbers gives -1000.
  static int secondsOfLineAt(const std::string& text, size_t at) {
    size_t start = text.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    int h = 0, m = 0, s = 0;
    // "MM/DD/YY HH:MM:SS:mmm | ..."
    if (std::sscanf(text.c_str() + start, "%*s %d:%d:%d", &h, &m, &s) != 3) return -1000;
    // 01:02:05 gives 3600 + 120 + 5 = 3725.
    return h * 3600 + m * 60 + s;
  }
};

// Each row breaks one step of startApplet. The method's answer and the payload of the status sent
// must agree, with an empty code in the status. Two refusals by the engine are answered
// differently: RegisterAlertUI with kEngineError, TWUseQLXAnaytics with kInternalError.
TEST_F(StartApplet, EachFailedStepIsAnsweredAndSentAndTheTimerExistsAfterIt) {
  const struct {
    const char* label;
    const char* without;  // engine variant; "missing" for no engine at all
    const char* scenario;
    const char* answer;
    const char* line;
  } rows[] = {
      {"no engine", "missing", "", kInternalError, "Error loading tidewell library"},
      {"a function missing", "TWFree", "", kMethodNotFound, "Cannot find the tidewell functions"},
      {"alert callback refused", "", "RegisterAlertUI result=0\n", kEngineError,
       "Got Error while registering callback for alerts (RegisterAlertUI)."},
      {"analytics refused", "", "TWUseQLXAnaytics result=0\n", kInternalError, "TWUseQLXAnaytics"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // endApplet unloads the engine of the row before, so that the engine
    // of this row reads its own scenario.
    if (applet_) call("endApplet");
    // The scenario has to be in place before startApplet loads the engine.
    useScenario(row.scenario);
    if (std::string(row.without) == "missing")
      loadFrom(sandbox_.path("nowhere/ZEVApplet"));
    else
      load(row.without);
    EXPECT_EQ(call("startApplet", testing_support::kDefaultStartArguments), row.answer);
    EXPECT_EQ(lastStart(), statusResult("", row.answer));
    EXPECT_GE(logged(row.line), 1) << log();
    EXPECT_EQ(levelOf(row.line), "[FATAL]");
    // The timer is there: a check is not refused as another operation.
    EXPECT_NE(call("zev_checkForUpdates"), "<error>Another operation running</error>");
  }
}

// Error 40 counts as success although the result is 0, and with result=1 the error is not looked
// at, as the row with 36 shows. Codes that have a name answer with the bare error element, while
// the status wraps it. Codes without a name, such as 12 and 0, answer with the same wrapped text
// that is sent. Only 23 and 46 also notify.
TEST_F(StartApplet, InitializationCodesAreAnsweredAndSentAsTheirTableSays) {
  const struct {
    const char* engine;  // the TWInitialize line of the scenario
    std::string answer;
    std::string status;
    const char* line;  // error line, or null
    bool notifies;
  } rows[] = {
      {"result=0 error=keep", kInternalError, statusResult("", kInternalError), nullptr, false},
      {"result=0 error=23", "<error>UpdaterSuppressed</error>",
       statusResult("", "<error>UpdaterSuppressed</error>"), "Updater is suppressed", true},
      {"result=0 error=29", "<error>InputXMLIsInvalid</error>",
       statusResult("", "<error>InputXMLIsInvalid</error>"), "Input XML is invalid for patch mode",
       false},
      {"result=0 error=36", "<error>NoApplicableUpdates</error>",
       statusResult("", "<error>NoApplicableUpdates</error>"), "No Applicable Updates", false},
      {"result=0 error=45", "<error>UserCacheNotWritable</error>",
       statusResult("", "<error>UserCacheNotWritable</error>"), "User cache is not writable", false},
      {"result=0 error=46", "<error>UpdaterUACOff</error>",
       statusResult("", "<error>UpdaterUACOff</error>"), "UAC is off for non-admin user", true},
      {"result=0 error=47", "<error>UpdaterAlreadyInUse</error>",
       statusResult("", "<error>UpdaterAlreadyInUse</error>"), "Tidewell alrady in use", false},
      {"result=0 error=12", statusResult("12", ""), statusResult("12", ""), nullptr, false},
      {"result=0 error=0", statusResult("0", ""), statusResult("0", ""), nullptr, false},
      {"result=0 error=40", "<success/>", statusResult("", "<success/>"), nullptr, false},
      {"result=1 error=36", "<success/>", statusResult("", "<success/>"), nullptr, false},
  };
  // One load serves all rows. Each startApplet calls TWInitialize again and meets the next line,
  // so rows and scenario lines must stay in the same order.
  std::string scenario;
  for (const auto& row : rows) scenario += std::string("TWInitialize ") + row.engine + "\n";
  useScenario(scenario);
  load();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.engine);
    // Log counts include the earlier rows, so each row checks how much its own call adds.
    int lineBefore = row.line ? logged(row.line) : 0;
    int notificationsBefore = logged(kNotification);
    int failedBefore = logged("Failed to initialize Tidewell");
    EXPECT_EQ(call("startApplet", testing_support::kDefaultStartArguments), row.answer);
    EXPECT_EQ(lastStart(), row.status);
    if (row.line) {
      EXPECT_EQ(logged(row.line), lineBefore + 1);
      EXPECT_EQ(levelOf(row.line), "[ERROR]");
    }
    EXPECT_EQ(logged(kNotification), notificationsBefore + (row.notifies ? 1 : 0));
    // This line follows the answer: nine of the eleven rows add one, the two that answer
    // <success/> add none.
    EXPECT_EQ(logged("Failed to initialize Tidewell"),
              failedBefore + (row.answer == "<success/>" ? 0 : 1));
  }
  EXPECT_EQ(levelOf("Failed to initialize Tidewell"), "[FATAL]");
  EXPECT_EQ(levelOf("Error occured in initializing updater.Error code: 12"), "[ERROR]");
}

// Error 41 means busy and leads to another call, up to 30 in all. The seconds expected are one
// fewer than the busy answers: 30 give 29, 1 gives 0 and 2 give 1. Any other code ends the waiting
// at once and is handled as usual, so 40 becomes <success/> and 12 is answered with its code.
// After the last busy answer, 41 itself is the code.
TEST_F(StartApplet, BusyNotifierIsAskedAgainOnceAVirtualSecond) {
  const struct {
    const char* label;
    const char* scenario;
    size_t calls;
    int seconds;  // from the waiting line to the end of the method
    std::string answer;
  } rows[] = {
      {"busy throughout", "TWInitialize result=0 error=41 times=40\n", 30, 29,
       statusResult("41", "")},
      {"busy then initialised already",
       "TWInitialize result=0 error=41\nTWInitialize result=0 error=40\n", 2, 0, "<success/>"},
      {"busy twice then another code",
       "TWInitialize result=0 error=41 times=2\nTWInitialize result=0 error=12\n", 3, 1,
       statusResult("12", "")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    if (applet_) call("endApplet");
    // A call log of its own for each row lets the calls be counted from zero. The variable is set
    // before load() so that the engine of this row writes there.
    const std::string calls = sandbox_.path(std::string(row.label) + ".log");
    sandbox_.set("TIDEWELL_CALL_LOG", calls);
    useScenario(row.scenario);
    load();
    // Without this offset the search would find the waiting line of an earlier row and measure
    // across both.
    size_t logStart = log().size();
    EXPECT_EQ(call("startApplet", testing_support::kDefaultStartArguments), row.answer);
    EXPECT_EQ(testing_support::linesStartingWith(testing_support::readFile(calls), "TWInitialize ")
                  .size(),
              row.calls);
    EXPECT_EQ(secondsBetween(logStart, "Notifier in Progress, Waiting!!",
                             "end executeMethod - startApplet."),
              row.seconds);
    EXPECT_EQ(levelOf("Notifier in Progress, Waiting!!"), "[INFO]");
  }
}

// Mode names are matched with their case: "PostSelfUpdate" gives 3, but "postselfupdate" gives 1,
// the same as "Normal". An empty manifestPath element counts as none, so the last row stays out of
// patch mode as well.
TEST_F(StartApplet, ModeAndLocaleArgumentsReachTheEngine) {
  const struct {
    const char* arguments;
    const char* launchMode;
    const char* locale;
  } rows[] = {
      {"<zevArgs><locale>en_US</locale><mode>PostSelfUpdate</mode></zevArgs>", "launchMode=3",
       "locale=\"en_US\""},
      {"<zevArgs><locale>de_DE</locale><mode>ProductUpdateViaNotifier</mode></zevArgs>",
       "launchMode=5", "locale=\"de_DE\""},
      {"<zevArgs><locale>en_US</locale><mode>postselfupdate</mode></zevArgs>", "launchMode=1",
       "locale=\"en_US\""},
      {"<zevArgs><mode>Normal</mode><manifestPath></manifestPath></zevArgs>", "launchMode=1",
       "locale=null"},
  };
  load();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.arguments);
    int warnings = logged("Updater UI Locale not found in input xml.");
    EXPECT_EQ(call("startApplet", row.arguments), "<success/>");
    std::vector<std::string> inits = engineCalls("TWInitialize");
    // Stops the test before back() is called on an empty vector.
    ASSERT_FALSE(inits.empty());
    // The log keeps the calls of earlier rows; the last one belongs to this startApplet.
    const std::string& line = inits.back();
    EXPECT_NE(line.find(row.launchMode), std::string::npos) << line;
    EXPECT_NE(line.find(row.locale), std::string::npos) << line;
    EXPECT_NE(line.find("updateListXML=null manifestPath=null"), std::string::npos) << line;
    EXPECT_NE(line.find("allPackagesVersion=\"9.0.0.23\""), std::string::npos) << line;
    // A missing locale is passed on as null and costs one warning, but the start still succeeds.
    bool noLocale = std::string(row.locale) == "locale=null";
    EXPECT_EQ(logged("Updater UI Locale not found in input xml."), warnings + (noLocale ? 1 : 0));
  }
  EXPECT_GE(logged("Updater in non-patch mode"), 4);
}

// Even a start that fails on its arguments sends its status, so the host hears of it although
// TWInitialize was never called.
TEST_F(StartApplet, ArgumentsThatAreNotXmlFailBeforeTheEngine) {
  load();
  EXPECT_EQ(call("startApplet", ""), kInternalError);
  EXPECT_EQ(lastStart(), statusResult("", kInternalError));
  EXPECT_EQ(logged("init XML failed"), 1);
  EXPECT_TRUE(engineCalls("TWInitialize").empty());
}

// The scripted engine raises an alert while TWUseQLXAnaytics runs, so the callback has to be
// registered by then. The engine's log shows what the callback returned, 0, and the choice it
// filled in, 3.
TEST_F(StartApplet, AlertsOfTheEngineAreAnsweredWithChoiceThree) {
  useScenario("TWUseQLXAnaytics result=1 alert=fr_FR\n");
  startSession();
  EXPECT_NE(callLog().find("alert displayLang=\"fr_FR\" -> 0 choice=3"), std::string::npos)
      << callLog();
  EXPECT_EQ(logged("showUIAlertCallback - inDisplayLang:fr_FR"), 1);
}

// The progress answer keeps the check running, so its timer would go on polling if the second
// start left it alive.
TEST_F(StartApplet, SecondStartEndsTheOperationTheEarlierTimerPolled) {
  useScenario("progress check status=1\n");
  startSession();
  ASSERT_EQ(call("zev_checkForUpdates"), "<success/>");
  runLoop(1);
  size_t polls = engineCalls("TWGetprogress").size();
  // Without at least one poll the equal counts below would prove nothing.
  ASSERT_GT(polls, 0u);
  ASSERT_EQ(call("startApplet", testing_support::kDefaultStartArguments), "<success/>");
  runLoop(3);
  EXPECT_EQ(engineCalls("TWGetprogress").size(), polls);
  // The new timer is idle: an operation may start on it.
  EXPECT_EQ(call("zev_downloadUpdates", "<updates><refid>A</refid></updates>"), "<success/>");
}

// The answer and the unloading are separate outcomes: 0 is an error and keeps the engine, 2 is a
// success that still keeps it, and 7 is a success that unloads it. The row with 7 has to stay
// last, because the checks after the loop need an unloaded engine.
TEST_F(StartApplet, EndAppletFollowsWhatTerminateAnswers) {
  const struct {
    const char* terminate;
    const char* answer;
    bool unloaded;
  } rows[] = {
      {"TWTerminate result=0", kEngineError, false},
      {"TWTerminate result=2", "<success/>", false},
      {"TWTerminate result=7", "<success/>", true},
  };
  std::string scenario;
  for (const auto& row : rows) scenario += std::string(row.terminate) + "\n";
  useScenario(scenario);
  load();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.terminate);
    ASSERT_EQ(call("startApplet", testing_support::kDefaultStartArguments), "<success/>");
    size_t terminates = engineCalls("TWTerminate").size();
    EXPECT_EQ(call("endApplet"), row.answer);
    EXPECT_EQ(engineCalls("TWTerminate").size(), terminates + 1);
    // This is a total over all rows. It can be compared with 0 or 1 only because a single row
    // unloads.
    EXPECT_EQ(testing_support::occurrences(callLog(), kUnloaded), row.unloaded ? 1 : 0);
    // Bound functions stay usable while the engine stays loaded; once it
    // is gone the methods find nothing to call.
    std::string available = call("zev_getAvailableUpdates");
    if (row.unloaded) {
      EXPECT_EQ(available, kMethodNotFound);
    } else {
      // The nine characters "<result><" show that a document came back and not an error element.
      EXPECT_EQ(available.compare(0, 9, "<result><"), 0) << available;
    }
  }
  // After the unload a check gets the answer that stands for a missing timer, and a second
  // endApplet has no function left to call.
  EXPECT_EQ(call("zev_checkForUpdates"), "<error>Another operation running</error>");
  EXPECT_EQ(call("endApplet"), kMethodNotFound);
}

// With no startApplet before it, endApplet has no bound function, and it answers so without
// loading the engine or calling it.
TEST_F(StartApplet, EndAppletBeforeAnyStartFindsNothingToTerminate) {
  load();
  EXPECT_EQ(call("endApplet"), kMethodNotFound);
  EXPECT_EQ(logged("Cannot find the Release function"), 1);
  EXPECT_EQ(callLog(), "");
}

// A manifestPath that is not empty switches startApplet to patch mode. The medium lies in the
// sandbox, and its database is expected in the same payloads folder as setup.xml. The mode is
// PostSelfUpdate on purpose, since outside patch mode it would give launchMode=3.
class PatchMode : public StartApplet {
 protected:
  std::string medium() const { return sandbox_.path("medium"); }
  std::string arguments() const {
    return "<zevArgs><locale>en_US</locale><manifestPath>" + medium() +
           "/payloads/setup.xml</manifestPath><mode>PostSelfUpdate</mode></zevArgs>";
  }
};

// P1 owns payloads A and B, P2 owns C. The update list is built from the first product only, by
// joining the ChannelID and UpdateID of each payload into one Update element: A gives ChanA with
// UpdA, B gives ChanB with UpdB, and C must not appear.
TEST_F(PatchMode, EngineGetsTheUpdateListOfTheMediumsFirstProduct) {
  ASSERT_EQ(testing_support::writeMedium(
                medium() + "/payloads",
                "INSERT INTO Suites VALUES ('P1','g','f','First'), ('P2','g','f','Second');"
                "INSERT INTO SuitePayloads VALUES ('P1','A'), ('P1','B'), ('P2','C');"
                "INSERT INTO PayloadData VALUES ('A','0','ChannelID','ChanA'),"
                " ('A','0','UpdateID','UpdA'), ('B','0','ChannelID','ChanB'),"
                " ('B','0','UpdateID','UpdB'), ('C','0','ChannelID','ChanC'),"
                " ('C','0','UpdateID','UpdC');"),
            "");
  // Error 14 is used by the last check of this test, where it becomes the end of U41M2U14. M2
  // stands for patch mode; a normal start would give M1.
  useScenario("TWCheckForUpdates result=0 error=14\n");
  load();
  ASSERT_EQ(call("startApplet", arguments()), "<success/>");
  std::vector<std::string> inits = engineCalls("TWInitialize");
  ASSERT_EQ(inits.size(), 1u);
  const std::string& line = inits[0];
  // Patch mode launches normally, whatever the mode says.
  EXPECT_NE(line.find("launchMode=1"), std::string::npos) << line;
  EXPECT_NE(line.find("manifestPath=\"" + medium() + "/payloads/setup.xml\""), std::string::npos)
      << line;
  // The list is one quoted value in the call log, so its own quotes are found there with a
  // backslash.
  size_t a = line.find("<Update ChannelID=\\\"ChanA\\\" UpdateID=\\\"UpdA\\\"/>");
  size_t b = line.find("<Update ChannelID=\\\"ChanB\\\" UpdateID=\\\"UpdB\\\"/>");
  EXPECT_NE(a, std::string::npos) << line;
  EXPECT_NE(b, std::string::npos) << line;
  // Payloads keep the order of the medium.
  EXPECT_LT(a, b);
  EXPECT_EQ(line.find("ChanC"), std::string::npos) << line;
  EXPECT_EQ(logged("Updater in patch mode"), 1);
  // Refusals carry the patch mode's code.
  EXPECT_EQ(call("zev_checkForUpdates"),
            statusResult("U41M2U14", "<error>AnotherDownloadOrUpdateRunning</error>"));
}

// The folder exists but the database does not, so only opening it can fail. The check for
// Media_db.db matters because SQLite creates a missing file unless it is opened without that
// permission.
TEST_F(PatchMode, MediumWithoutDatabaseFailsWithoutMakingOne) {
  testing_support::makeFolders(medium() + "/payloads");
  load();
  EXPECT_EQ(call("startApplet", arguments()), kInternalError);
  EXPECT_FALSE(testing_support::pathExists(medium() + "/payloads/Media_db.db"));
  EXPECT_TRUE(engineCalls("TWInitialize").empty());
  EXPECT_EQ(logged("Error in mdbOpenSessionNoCreate 8"), 1);
  EXPECT_EQ(levelOf("Error in mdbOpenSessionNoCreate 8"), "[WARN]");
}

TEST_F(PatchMode, MediumWithoutProductsFailsBeforeTheEngine) {
  // An empty text from writeMedium means success. With no statements the database is there but
  // lists no products, so the failure comes from the product query and not from opening the file.
  ASSERT_EQ(testing_support::writeMedium(medium() + "/payloads", ""), "");
  load();
  EXPECT_EQ(call("startApplet", arguments()), kInternalError);
  EXPECT_EQ(lastStart(), statusResult("", kInternalError));
  EXPECT_EQ(logged("Error in mdbGetProductIDList 8 or got NULL in mdbGetProductIDList"), 1);
  EXPECT_EQ(logged("Error occured while generating update XML."), 1);
  EXPECT_EQ(levelOf("Error occured while generating update XML."), "[ERROR]");
  EXPECT_TRUE(engineCalls("TWInitialize").empty());
}

// In patch mode 40 is a failure like 12, while a normal start answers it with <success/>. The
// difference shows up in endApplet: after 40 it still calls TWTerminate, after 12 it skips the
// call. Both ways it answers <success/> and unloads the engine.
TEST_F(PatchMode, FailedInitializationDecidesWhetherEndAppletTerminates) {
  const struct {
    const char* code;
    bool terminates;
  } rows[] = {{"40", true}, {"12", false}};
  ASSERT_EQ(testing_support::writeMedium(
                medium() + "/payloads",
                "INSERT INTO Suites VALUES ('P1','g','f','First');"
                "INSERT INTO SuitePayloads VALUES ('P1','A');"
                "INSERT INTO PayloadData VALUES ('A','0','ChannelID','ChanA'),"
                " ('A','0','UpdateID','UpdA');"),
            "");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.code);
    useScenario(std::string("TWInitialize result=0 error=") + row.code + "\n");
    // The endApplet of the row before unloaded the engine, so this start loads it again and reads
    // the new scenario.
    load();
    EXPECT_EQ(call("startApplet", arguments()), statusResult(row.code, ""));
    EXPECT_EQ(lastStart(), statusResult(row.code, ""));
    size_t terminates = engineCalls("TWTerminate").size();
    int unloads = testing_support::occurrences(callLog(), kUnloaded);
    EXPECT_EQ(call("endApplet"), "<success/>");
    EXPECT_EQ(engineCalls("TWTerminate").size(), terminates + (row.terminates ? 1 : 0));
    EXPECT_EQ(testing_support::occurrences(callLog(), kUnloaded), unloads + 1);
    // A running total: 0 works for the first row only because the row that skips TWTerminate comes
    // second.
    EXPECT_EQ(logged("TWTerminate need not be called"), row.terminates ? 0 : 1);
    EXPECT_EQ(levelOf(std::string("Error occured in initializing updater.Error code: ") + row.code),
              "[ERROR]");
  }
}

}  // namespace
