// The progress polling of check, download and install on the manual clock:
// what each tick sends, every final outcome, and the conflict pause.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/applet_texts.h"
#include "tests/support/long_operation.h"
#include "tests/support/update_session.h"

namespace {

using testing_support::kCheck;
using testing_support::kDownload;
using testing_support::kEngineError;
using testing_support::kInstall;
using testing_support::kNotification;
using testing_support::kOneUpdate;
using testing_support::statusResult;
using testing_support::UpdateSession;
using Operation = testing_support::LongOperation;

// Starts a check, download or installation, lets the manual clock run and compares the status
// messages with those expected from the scripted progress lines. Each tick of the timer asks the
// engine once: a running state may send progress, a final one sends the outcome and stops the
// timer, and an installation conflict pauses it until zev_resume. Messages and engine calls pile
// up over a session, so tests that loop over rows compare with counts taken before, or use a
// different status name per row. Scenarios are set before startSession.
class ProgressOutcomes : public UpdateSession {
 protected:
  std::string begin(const Operation& operation) { return call(operation.method, kOneUpdate); }
};

TEST_F(ProgressOutcomes, EveryFinalPollSendsItsOutcomeOnceAndEndsThePolling) {
  // The same code can give different outcomes by operation and status. An installation with status
  // 46 reports success with a reboot for error 0 or 32, but a failure for error 5. Error 208 is
  // passed on as a bare number for a download, while the installation row that also has an
  // errorString sends that text, escaped for XML. With result=0 the status is ignored: even 21, 22
  // or 23 gives the engine error.
  const struct {
    const Operation* operation;
    const char* states;  // progress lines without "progress <operation>"
    std::string outcome;
    bool notifies;
  } rows[] = {
      {&kCheck, "status=21", statusResult("", "<success/>"), false},
      {&kCheck, "status=5 error=214", statusResult("", "<error>ProxyAuthRequired</error>"), false},
      {&kCheck, "status=5 error=220 errorCodeText=NET-7",
       statusResult("NET-7", "<error>NoNetworkConnection</error>"), false},
      {&kCheck, "status=5 error=212", statusResult("", "<error>NoNetworkConnection</error>"), false},
      {&kCheck, "status=5 error=213", statusResult("", "<error>InvalidWebfeed</error>"), false},
      {&kCheck, "status=5 error=5", statusResult("", "<error>5</error>"), false},
      {&kCheck, "status=0 error=0", statusResult("", "<error>0</error>"), false},
      {&kCheck, "result=0 status=21", statusResult("", kEngineError), false},
      {&kDownload, "status=22", statusResult("", "<success/>"), false},
      {&kDownload, "status=1", statusResult("", "<error>0</error>"), false},
      {&kDownload, "status=5 error=220", statusResult("", "<error>NoNetworkConnection</error>"), false},
      {&kDownload, "status=5 error=208", statusResult("", "<error>208</error>"), false},
      {&kDownload, "status=5 error=201", statusResult("", "<error>NoWritePermission</error>"), false},
      {&kDownload, "status=5 error=203", statusResult("", "<error>NotEnoughDiskSpace</error>"), false},
      {&kDownload, "status=5 error=207", statusResult("", "<error>ValidationFailure</error>"), false},
      {&kDownload, "status=5 error=214", statusResult("", "<error>ProxyAuthRequired</error>"), false},
      {&kDownload, "status=5 error=221 errorCodeText=D-9", statusResult("D-9", "<error>221</error>"),
       false},
      {&kDownload, "result=0 status=22", statusResult("", kEngineError), false},
      {&kInstall, "status=23 error=3", statusResult("", "<success/>"), true},
      {&kInstall, "status=46 error=32", statusResult("", "<successReboot/>"), true},
      {&kInstall, "status=46 error=0", statusResult("", "<successReboot/>"), true},
      {&kInstall, "status=46 error=5", statusResult("", "<error>InstallFailRebootRequired</error>"),
       false},
      {&kInstall, "status=45 error=20", statusResult("", "<error>20</error>"), false},
      {&kInstall, "status=47", statusResult("", "<error>RebootTryAgain</error>"), false},
      {&kInstall, "status=49", statusResult("", "<error>SelfUpdate</error>"), false},
      {&kInstall, "status=91",
       statusResult("", "<error>InstallerSubsystemLaunchCancelledByUser</error>"), false},
      {&kInstall, "status=101",
       statusResult("", "<success>WaitOnSignalToLaunchBootStrapper</success>"), false},
      {&kInstall, "status=48 error=7", statusResult("", "<error>7</error>"), false},
      {&kInstall, "status=50 error=209", statusResult("", "<error>FailureToMove</error>"), false},
      {&kInstall, "status=50 error=210", statusResult("", "<error>UnzipMount</error>"), false},
      {&kInstall, "status=50 error=208 errorString=\"a&b <c>\" errorCodeText=X9",
       statusResult("X9", "<errorString>a&amp;b &lt;c&gt;</errorString>"), false},
      {&kInstall, "result=0 status=23", statusResult("", kEngineError), false},
  };
  // All rows share one session, so their lines are joined in row order; a row that polled twice
  // would eat the next row's line and shift the later outcomes.
  std::string scenario;
  for (const auto& row : rows)
    scenario += std::string("progress ") + row.operation->progress + " " + row.states + "\n";
  useScenario(scenario);
  startSession();
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.operation->progress) + " " + row.states);
    size_t sent = statuses(row.operation->status).size();
    // The log also grows over the rows, so the notification is counted as a difference.
    int notifications = logged(kNotification);
    ASSERT_EQ(begin(*row.operation), "<success/>");
    // Two seconds hold several ticks, so a timer that failed to stop would send a second message
    // here.
    runLoop(2);
    std::vector<std::string> all = statuses(row.operation->status);
    ASSERT_EQ(all.size(), sent + 1);
    EXPECT_EQ(all.back(), row.outcome);
    EXPECT_EQ(logged(kNotification), notifications + (row.notifies ? 1 : 0));
  }
  // Every final tick stopped the timer: one poll per row.
  EXPECT_EQ(engineCalls("TWGetprogress").size(), std::size(rows));
}

TEST_F(ProgressOutcomes, RunningCheckSendsNothingUntilItsOutcome) {
  // Ten running polls, then the final one. A check sends no progress, unlike a download or an
  // installation.
  useScenario("progress check status=1 percent=10 times=10\nprogress check status=21 percent=100\n");
  startSession();
  size_t messages = messageCount();
  ASSERT_EQ(begin(kCheck), "<success/>");
  runLoop(3.0);  // ten ticks
  EXPECT_EQ(messageCount(), messages);
  runLoop(3.0);
  EXPECT_EQ(statuses(kCheck.status), std::vector<std::string>{statusResult("", "<success/>")});
  // That is 10 running polls and 1 final poll; the second three seconds had room for about nine
  // more if the timer had run on.
  EXPECT_EQ(engineCalls("TWGetprogress").size(), 11u);
  EXPECT_EQ(logged("Check for updates returned SUCCESS"), 1);
}

TEST_F(ProgressOutcomes, ProgressIsSentOnlyWhenStatusOrPercentChanged) {
  // The second download line changes the time left and the download status, but status 2 and
  // percent 10 stay, so nothing is sent; percent 11 sends again. Four polls thus give three
  // messages. A downloadStatus of 1 is shown as Ok and 2 as Stalled. The first installation poll
  // is sent even at 0 percent, so 0 is not taken as already reported.
  const struct {
    const Operation* operation;
    const char* states;
    std::vector<std::string> sent;
  } rows[] = {
      {&kDownload,
       "progress download status=2 percent=10 timeRemaining=90 totalDownload=1000 "
       "downloadRemaining=900 downloadStatus=1\n"
       "progress download status=2 percent=10 timeRemaining=80 downloadStatus=2\n"
       "progress download status=2 percent=11 timeRemaining=70 totalDownload=1000 "
       "downloadRemaining=890 downloadStatus=2 errorCodeText=E7\n"
       "progress download status=22 percent=100\n",
       {statusResult("", "<progress><percentage>10</percentage><timeRemaining>90</timeRemaining>"
                         "<totalDownload>1000</totalDownload><downloadRemaining>900"
                         "</downloadRemaining><status>Ok</status></progress>"),
        statusResult("E7", "<progress><percentage>11</percentage><timeRemaining>70</timeRemaining>"
                           "<totalDownload>1000</totalDownload><downloadRemaining>890"
                           "</downloadRemaining><status>Stalled</status></progress>"),
        statusResult("", "<success/>")}},
      {&kInstall,
       "progress install status=3 percent=0\n"
       "progress install status=3 percent=0\n"
       "progress install status=3 percent=40\n"
       "progress install status=23 percent=100\n",
       {statusResult("", "<progress>0</progress>"), statusResult("", "<progress>40</progress>"),
        statusResult("", "<success/>")}},
  };
  std::string scenario;
  for (const auto& row : rows) scenario += row.states;
  useScenario(scenario);
  startSession();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.operation->method);
    ASSERT_EQ(begin(*row.operation), "<success/>");
    runLoop(5);
    // The whole list can be compared because the two rows have different status names.
    EXPECT_EQ(statuses(row.operation->status), row.sent);
  }
}

TEST_F(ProgressOutcomes, ConflictPausesThePollingUntilResume) {
  // Status 45 with error 19 is the conflict that pauses; with error 20, as in the outcome rows,
  // the same status ends the installation.
  useScenario(
      "progress install status=3 percent=10\n"
      "progress install status=45 error=19 percent=10\n"
      "progress install status=3 percent=60\n"
      "progress install status=23 percent=100\n");
  startSession();
  ASSERT_EQ(begin(kInstall), "<success/>");
  // One second is three ticks, but the conflict on the second one stops the polling at 2.
  runLoop(1);
  EXPECT_EQ(statuses(kInstall.status),
            (std::vector<std::string>{statusResult("", "<progress>10</progress>"),
                                      statusResult("", "<error>ConflictingProcesses</error>")}));
  size_t polls = engineCalls("TWGetprogress").size();
  EXPECT_EQ(polls, 2u);
  // About a hundred ticks would fit in 30 seconds; the count must not move.
  runLoop(30);
  EXPECT_EQ(engineCalls("TWGetprogress").size(), polls);
  // Still held by the paused installation.
  EXPECT_EQ(begin(kDownload), "<error>Another operation running</error>");

  EXPECT_EQ(call("zev_resume"), "<success/>");
  EXPECT_EQ(statuses("zevui_resumeStatus"),
            std::vector<std::string>{statusResult("", "<success/>")});
  // Resume goes on with the same installation: the two remaining lines bring 60 percent and the
  // success, without starting it again.
  runLoop(2);
  std::vector<std::string> sent = statuses(kInstall.status);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[2], statusResult("", "<progress>60</progress>"));
  EXPECT_EQ(sent[3], statusResult("", "<success/>"));
  EXPECT_EQ(logged("InstallUpdates Conflict Process"), 1);
}

}  // namespace
