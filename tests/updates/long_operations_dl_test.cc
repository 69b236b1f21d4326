// What check, download and install share: the refusals before and by the
// engine, the one timer, and the pause that a new start clears.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/applet_texts.h"
#include "tests/support/long_operation.h"
#include "tests/support/update_session.h"

namespace {

using testing_support::kAnotherOperation;
using testing_support::kCheck;
using testing_support::kDownload;
using testing_support::kInstall;
using testing_support::kTwoUpdates;
using testing_support::statusResult;
using testing_support::UpdateSession;
using Operation = testing_support::LongOperation;

const Operation kOperations[] = {kCheck, kDownload, kInstall};

class LongOperations : public UpdateSession {
 protected:
  // The check gets the list of updates as well, which keeps the three calls alike.
  std::string begin(const Operation& operation) { return call(operation.method, kTwoUpdates); }
  std::string lastStatus(const Operation& operation) const {
    std::vector<std::string> all = statuses(operation.status);
    // The placeholder equals no expected status, so a missing message shows up as a plain
    // mismatch, and back() is not called on an empty vector.
    return all.empty() ? "<none>" : all.back();
  }
};

TEST_F(LongOperations, NoneStartsBeforeStartAppletOrWhileOneIsPolled) {
  // Loads the applet without startApplet. The operations are then refused with the same answer as
  // when another one is running.
  load();
  for (const Operation& operation : kOperations)
    EXPECT_EQ(begin(operation), kAnotherOperation) << "before startApplet: " << operation.method;
  // A refusal of this kind is only returned: it sends no status and does not reach the engine.
  EXPECT_EQ(messageCount(), 0u);
  EXPECT_EQ(callLog(), "");

  ASSERT_EQ(call("startApplet", testing_support::kDefaultStartArguments), "<success/>");
  // Taken before the download starts, so the later count also shows that neither its start nor the
  // six refusals sent a message.
  size_t messages = messageCount();
  ASSERT_EQ(begin(kDownload), "<success/>");
  for (const Operation& operation : kOperations)
    EXPECT_EQ(begin(operation), kAnotherOperation) << "while polling: " << operation.method;
  // A paused operation still holds the timer.
  ASSERT_EQ(call("zev_pause"), "<success/>");
  for (const Operation& operation : kOperations)
    EXPECT_EQ(begin(operation), kAnotherOperation) << "while paused: " << operation.method;
  EXPECT_EQ(messageCount(), messages + 1);  // the pause's own status
  EXPECT_TRUE(engineCalls("TWCheckForUpdates").empty());
  EXPECT_EQ(engineCalls("TWDownloadUpdates").size(), 1u);
  EXPECT_TRUE(engineCalls("TWInstallUpdates").empty());
  // Three for each operation: one before startApplet, one while polling and one while paused.
  EXPECT_EQ(logged("Another Operation is running ... discarding new checkForUpdates."), 3);
  EXPECT_EQ(logged("Another Operation is running ... discarding new downloadUpdates."), 3);
  EXPECT_EQ(logged("Another Operation is running ... discarding new installUpdates."), 3);
}

// The expected code joins a prefix for the operation, U41M1, U43M1 or U44M1, to the engine's
// error: a download refused with 12 gives U43M1U12. Where the script says error=keep, the number
// is -1. The same error can be worded differently by operation, as 14 and 15 show.
TEST_F(LongOperations, EngineRefusalsAreAnsweredAndSentWithTheirUniqueCode) {
  const struct {
    const Operation* operation;
    const char* engine;  // the scripted answer of the start function
    // Expected twice, as the return value and as the last status message.
    std::string answer;
    const char* line;
  } rows[] = {
      {&kCheck, "result=0 error=14",
       statusResult("U41M1U14", "<error>AnotherDownloadOrUpdateRunning</error>"),
       "CheckForUpdates: Another Download/Install is in progress"},
      {&kCheck, "result=0 error=keep", statusResult("U41M1U-1", "<error>-1</error>"),
       "Error '-1' occured in Tidewell in CheckForUpdates"},
      {&kCheck, "result=1 error=5", statusResult("U41M1U5", "<error>5</error>"),
       "CheckForUpdates: Unique error code vaule is :U41M1U5"},
      {&kDownload, "result=1 error=12", statusResult("U43M1U12", "<error>AnotherCFURunning</error>"),
       "DownloadUpdates: Another CFU is in progress"},
      {&kDownload, "result=0 error=keep", statusResult("U43M1U-1", "<error>-1</error>"),
       "Error occured in Tidewell in DownloadUpdates -1"},
      {&kDownload, "result=0 error=0", statusResult("U43M1U0", "<error>0</error>"),
       "Error occured in Tidewell in DownloadUpdates 0"},
      {&kDownload, "result=0 error=3", statusResult("U43M1U3", "<error>InstallerAlreadyInUse</error>"),
       "DownloadUpdates: InstallerSubsystem AlreadyInuse"},
      {&kDownload, "result=0 error=8",
       statusResult("U43M1U8", "<error>InstallerSubsystemLaunchCancelledByUser</error>"),
       "DownloadUpdates: InstallerSubsystem cancelled by user"},
      {&kDownload, "result=0 error=7",
       statusResult("U43M1U7", "<error>InstallerSubsystemLaunchFaliedForNonAdmin</error>"),
       "DownloadUpdates: InstallerSubsystem Launch failed due to NonAdmin credentials"},
      {&kDownload, "result=0 error=15",
       statusResult("U43M1U15", "<error>AnotherDownloadOrUpdateRunning</error>"),
       "DownloadUpdates: Another Download/Install is in progress"},
      {&kDownload, "result=0 error=28", statusResult("U43M1U28", "<error>TROVSetupAlreadyInUse</error>"),
       "DownloadUpdates: TROVSetupAlreadyInuse"},
      {&kDownload, "result=0 error=48", statusResult("U43M1U48", "<error>UpdateAlreadyApplied</error>"),
       "DownloadUpdates: Update Already Applied"},
      {&kInstall, "result=0 error=14",
       statusResult("U44M1U14", "<error>AnotherDownloadOrUpdateRunning</error>"),
       "InstallUpdates: Another Download/Install is in progress"},
      {&kInstall, "result=0 error=48", statusResult("U44M1U48", "<error>UpdateAlreadyApplied</error>"),
       "InstallUpdates: Unique error code vaule is :U44M1U48"},
      {&kInstall, "result=0 error=keep", statusResult("U44M1U-1", "<error>-1</error>"),
       "Error occured in Tidewell in InstallUpdates"},
      {&kInstall, "result=0 error=6",
       statusResult("U44M1U6", "<error>InstallerSubsystemLaunchCancelledByUser</error>"),
       "InstallUpdates: InstallerSubsystem cancelled by user"},
      {&kInstall, "result=0 error=12", statusResult("U44M1U12", "<error>AnotherCFURunning</error>"),
       "InstallUpdates: Another CFU is in progress"},
      {&kInstall, "result=0 error=28", statusResult("U44M1U28", "<error>TROVSetupAlreadyInUse</error>"),
       "InstallUpdates: TROVSetup AlreadyInuse"},
  };
  std::string scenario;
  // Builds one script line for each row. Several rows call the same engine function, so its
  // answers are used up in turn, and the loop below has to follow the table's order.
  for (const auto& row : rows)
    scenario += std::string(row.operation->engineFunction) + " " + row.engine + "\n";
  useScenario(scenario);
  startSession();
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.operation->method) + " " + row.engine);
    // Counted before the call, because only the increase of one belongs to this row.
    int lines = logged(row.line);
    EXPECT_EQ(begin(*row.operation), row.answer);
    EXPECT_EQ(lastStatus(*row.operation), row.answer);
    EXPECT_EQ(logged(row.line), lines + 1);
  }
  // Nothing was left running.
  runLoop(2);
  // A timer left behind by a refused start would have asked for progress during the run loop
  // above.
  EXPECT_TRUE(engineCalls("TWGetprogress").empty());
}

// Neither field decides alone. A check with result 0 and error 12 counts as started, while the
// table above has a check refused with result 1 and error 5. An install with result 1 starts
// despite error 14, which refuses it when the result is 0.
TEST_F(LongOperations, CheckRunningAlreadyAndInstallWithACodeStillStart) {
  useScenario(
      "TWCheckForUpdates result=0 error=12\n"
      "TWInstallUpdates result=1 error=14\n");
  startSession();
  EXPECT_EQ(begin(kCheck), "<success/>");
  runLoop(10);
  // A normal end carries no unique code, hence the empty first argument.
  EXPECT_EQ(lastStatus(kCheck), statusResult("", "<success/>"));
  EXPECT_EQ(begin(kInstall), "<success/>");
  runLoop(10);
  EXPECT_EQ(lastStatus(kInstall), statusResult("", "<success/>"));
}

// A document without any refid still starts the operation with an empty list, and a list nested
// deeper is found too. Text that is not XML, the empty string included, is refused before the
// engine is called.
TEST_F(LongOperations, UpdateReferencesReachTheEngineInDocumentOrder) {
  const struct {
    const char* xmlData;
    const char* list;  // as the engine's call log writes it; null: not called
    const char* answer;
  } rows[] = {
      {kTwoUpdates, "updateRefIds=[\"A-1\",\"B-2\"] flags=0", "<success/>"},
      {"<args><other/></args>", "updateRefIds=[] flags=0", "<success/>"},
      {"<a><updates><refid>only</refid></updates></a>", "updateRefIds=[\"only\"] flags=0",
       "<success/>"},
      {"", nullptr, "<error>Error occured in ZEV Native</error>"},
      {"refid A-1", nullptr, "<error>Error occured in ZEV Native</error>"},
  };
  startSession();
  for (const Operation* operation : {&kDownload, &kInstall}) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(operation->method) + " " + row.xmlData);
      // The call log grows through the whole test, so a row is judged by the difference.
      size_t calls = engineCalls(operation->engineFunction).size();
      EXPECT_EQ(call(operation->method, row.xmlData), row.answer);
      std::vector<std::string> lines = engineCalls(operation->engineFunction);
      if (!row.list) {
        EXPECT_EQ(lines.size(), calls);
        // Nothing was started, so there is no operation to cancel.
        continue;
      }
      // Fatal, because back() below needs the new line to exist.
      ASSERT_EQ(lines.size(), calls + 1);
      EXPECT_NE(lines.back().find(row.list), std::string::npos) << lines.back();
      // Without the cancel, the next row would be refused because an operation is still running.
      EXPECT_EQ(call(operation->cancel), "<success/>");  // frees the timer
    }
  }
  // The row with A-1 runs once for the download and once for the install.
  EXPECT_GE(logged("Update Ref A-1"), 2);
  // Two unreadable rows for each of two operations make four.
  EXPECT_GE(logged("Failed to load XML"), 4);
}

TEST_F(LongOperations, StartAfterAPausedCancelledOperationPollsAtOnce) {
  useScenario("progress download status=2 percent=10\nprogress download status=22\n");
  startSession();
  ASSERT_EQ(begin(kDownload), "<success/>");
  ASSERT_EQ(call("zev_pause"), "<success/>");
  ASSERT_EQ(call("zev_cancel_download"), "<success/>");
  // Taken after the cancel, so polls of the download do not count towards the install.
  size_t polls = engineCalls("TWGetprogress").size();
  ASSERT_EQ(begin(kInstall), "<success/>");
  // Long enough for one poll and too short for a second.
  runLoop(0.35);
  // If the pause of the cancelled download still held, the count would not have moved.
  EXPECT_EQ(engineCalls("TWGetprogress").size(), polls + 1);
  EXPECT_EQ(statuses(kInstall.status).size(), 1u);
}

TEST_F(LongOperations, EngineWithoutItsStartFunctionIsAnsweredAndSent) {
  const struct {
    const Operation* operation;
    const char* missing;
    const char* line;
  } rows[] = {
      {&kCheck, "TWCheckForUpdates", "Cannot find the CheckForUpdates function"},
      {&kDownload, "TWDownloadUpdates", "Cannot find the DownLoadUpdates function"},
      {&kInstall, "TWInstallUpdates", "Cannot find the InstallUpdates function"},
  };
  for (const auto& row : rows) {
    // The trace comes first, so that failures while loading are named after the missing function
    // too.
    SCOPED_TRACE(row.missing);
    // A new applet for each engine: the last one took its engine with it.
    if (applet_) applet_->finalize();
    load(row.missing);
    // The binding fails at the missing function; the timer is there.
    EXPECT_EQ(call("startApplet", testing_support::kDefaultStartArguments),
              "<error>Method not found</error>");
    // startApplet failed but got as far as the timer, so this is not the refusal seen before any
    // start: the operation passes that check and stops at the missing function.
    EXPECT_EQ(begin(*row.operation), "<error>Method not found</error>");
    EXPECT_EQ(lastStatus(*row.operation), statusResult("", "<error>Method not found</error>"));
    // Each row has a line of its own, so one occurrence in total is expected.
    EXPECT_EQ(logged(row.line), 1);
  }
}

TEST_F(LongOperations, PollWithoutAProgressFunctionEndsTheCheck) {
  // TWCheckForUpdates is bound before the missing TWGetprogress.
  load("TWGetprogress");
  EXPECT_EQ(call("startApplet", testing_support::kDefaultStartArguments),
            "<error>Method not found</error>");
  // The start succeeds because it needs just its own engine function; the missing one is first
  // needed by the poll.
  ASSERT_EQ(begin(kCheck), "<success/>");
  runLoop(1);
  // Comparing the whole list shows that the failed poll sent one status and that no further poll
  // followed with another.
  EXPECT_EQ(statuses(kCheck.status),
            std::vector<std::string>{statusResult("", "<error>Error occured in Tidewell</error>")});
}

}  // namespace
