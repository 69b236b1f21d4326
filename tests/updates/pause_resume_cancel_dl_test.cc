// zev_pause, zev_resume, zev_cancel, zev_cancel_download and
// zev_send_cancel_analytics against the scripted engine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/applet_texts.h"
#include "tests/support/long_operation.h"
#include "tests/support/update_session.h"

namespace {

using testing_support::kEngineError;
using testing_support::kMethodNotFound;
using testing_support::kNativeError;
using testing_support::kOneUpdate;
using testing_support::statusResult;
using testing_support::UpdateSession;

// Drives the pause, resume, cancel and cancel analytics methods against a scripted engine and
// checks the direct answer, the status messages sent and the calls the engine recorded. A scenario
// is set before the applet starts, and its lines answer the engine calls in order. Pause and
// resume act on the timer that polls a running operation, so their effect shows after runLoop.
// Cancel instead polls inside its own call until the operation leaves its running states or a
// bound is reached.
constexpr char kPause[] = "zevui_pauseStatus";
constexpr char kResume[] = "zevui_resumeStatus";
constexpr char kDownloads[] = "zevui_downloadUpdatesStatus";

class UserActions : public UpdateSession {
 protected:
  // Counts user actions by code; the tests see 2 for a pause and 3 for a resume. The space after
  // the number keeps action=2 from matching action=20.
  size_t actions(int action) const {
    size_t n = 0;
    for (const std::string& line : engineCalls("TWUserAction"))
      if (line.find(" action=" + std::to_string(action) + " ") != std::string::npos) ++n;
    return n;
  }
  // Operation 2 is the download and 3 the installation, as the cancel rows pair them.
  size_t polls(int operation) const {
    size_t n = 0;
    for (const std::string& line : engineCalls("TWGetprogress"))
      if (line.find("operation=" + std::to_string(operation) + " ") != std::string::npos) ++n;
    return n;
  }
};

TEST_F(UserActions, PauseWithNothingRunningIsRefusedWithoutAskingTheEngine) {
  load();
  EXPECT_EQ(call("zev_pause"), kNativeError);  // before startApplet: no timer
  ASSERT_EQ(call("startApplet", testing_support::kDefaultStartArguments), "<success/>");
  EXPECT_EQ(call("zev_pause"), kNativeError);  // a timer, but idle
  // Both refusals are also sent as status messages, although the engine saw no pause.
  EXPECT_EQ(statuses(kPause), std::vector<std::string>(2, statusResult("", kNativeError)));
  EXPECT_EQ(actions(2), 0u);
  EXPECT_EQ(logged("NO operation is running to pause"), 2);
}

TEST_F(UserActions, PauseHoldsThePollingAndResumeReleasesIt) {
  useScenario("progress download status=2 percent=10\nprogress download status=22\n");
  startSession();
  ASSERT_EQ(call("zev_downloadUpdates", kOneUpdate), "<success/>");
  EXPECT_EQ(call("zev_pause"), "<success/>");
  EXPECT_EQ(call("zev_pause"), "<success/>");
  // The second pause is passed to the engine too, though polling is already held.
  EXPECT_EQ(actions(2), 2u);
  EXPECT_EQ(statuses(kPause), std::vector<std::string>(2, statusResult("", "<success/>")));
  runLoop(5);
  // Five seconds would be enough for both scenario lines; zero polls means that the timer is held
  // and neither line is used up.
  EXPECT_EQ(polls(2), 0u);
  EXPECT_EQ(call("zev_resume"), "<success/>");
  runLoop(1);
  EXPECT_EQ(statuses(kDownloads).size(), 2u);  // progress, then the outcome
  EXPECT_EQ(statuses(kDownloads).back(), statusResult("", "<success/>"));
}

TEST_F(UserActions, RefusedPauseOrResumeCarriesTheEngineCodeAndLeavesTheTimer) {
  // The two refusals are used up in order: the pause gets code 7, the resume code 9. The progress
  // lines are left for the polling.
  useScenario(
      "TWUserAction result=0 error=7\n"
      "TWUserAction result=0 error=9\n"
      "progress download status=2 percent=10\n"
      "progress download status=22\n");
  startSession();
  ASSERT_EQ(call("zev_downloadUpdates", kOneUpdate), "<success/>");
  EXPECT_EQ(call("zev_pause"), statusResult("7", ""));
  EXPECT_EQ(statuses(kPause), std::vector<std::string>{statusResult("7", "")});
  EXPECT_EQ(call("zev_resume"), statusResult("9", ""));
  EXPECT_EQ(statuses(kResume), std::vector<std::string>{statusResult("9", "")});
  EXPECT_EQ(logged("Error occured in pause User Action Error code 7"), 1);
  EXPECT_EQ(logged("Error occured in resume User Action Error code 9"), 1);
  runLoop(1);  // not paused: the download goes on to its end
  EXPECT_EQ(statuses(kDownloads).back(), statusResult("", "<success/>"));
}

TEST_F(UserActions, ResumeAsksTheEngineEvenWithNothingRunning) {
  load();
  EXPECT_EQ(call("zev_resume"), kMethodNotFound);  // before startApplet
  EXPECT_EQ(statuses(kResume), std::vector<std::string>{statusResult("", kMethodNotFound)});
  ASSERT_EQ(call("startApplet", testing_support::kDefaultStartArguments), "<success/>");
  // Unlike pause, resume does not ask whether an operation runs: the engine gets its action 3 and
  // the call succeeds.
  EXPECT_EQ(call("zev_resume"), "<success/>");
  EXPECT_EQ(actions(3), 1u);
  EXPECT_EQ(statuses(kResume).back(), statusResult("", "<success/>"));
}

TEST_F(UserActions, CancelWaitsUntilTheOperationHasLeftItsRunningStates) {
  // The polls column is what the cancel call itself makes. For statuses 3, 45, 47 and 30 it is 4:
  // the first three keep it waiting and 30 ends the wait. A refusal with code 5 returns before any
  // poll, while code 1 is waited out like an accepted cancel.
  const struct {
    const char* label;
    const char* method;
    const char* scenario;
    const char* answer;
    int operation;
    size_t polls;
  } rows[] = {
      {"install already ended", "zev_cancel", "progress install status=23\n", "<success/>", 3, 1},
      {"install running, conflicted, then ended", "zev_cancel",
       "progress install status=3\nprogress install status=45\nprogress install status=47\n"
       "progress install status=30\n",
       "<success/>", 3, 4},
      {"download running three polls", "zev_cancel_download",
       "progress download status=2 times=3\nprogress download status=22\n", "<success/>", 2, 4},
      {"refused with code 1 still waits", "zev_cancel",
       "TWUserAction result=0 error=1\nprogress install status=3\nprogress install status=23\n",
       "<success/>", 3, 2},
      {"refused with code 5", "zev_cancel", "TWUserAction result=0 error=5\n", "<error>5</error>", 3,
       0},
      // A poll's own result is not looked at: the status it left decides.
      {"failed polls in a running state go on", "zev_cancel_download",
       "progress download status=2 result=0 times=3\nprogress download status=22\n", "<success/>",
       2, 4},
      {"failed polls while conflicted go on", "zev_cancel",
       "progress install status=45 result=0 times=2\nprogress install status=30 result=0\n",
       "<success/>", 3, 3},
      {"failing polls that stay running meet the bound", "zev_cancel_download",
       "progress download status=2 result=0\n", kEngineError, 2, 240},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    if (applet_) call("endApplet");  // unloads the engine of the row before
    useScenario(row.scenario);
    startSession();
    ASSERT_EQ(call(row.operation == 3 ? "zev_installUpdates" : "zev_downloadUpdates", kOneUpdate),
              "<success/>");
    size_t before = polls(row.operation);
    // No runLoop came since the start, so the timer has not polled and the difference is the
    // cancel's own work.
    EXPECT_EQ(call(row.method), row.answer);
    EXPECT_EQ(polls(row.operation), before + row.polls);
    // Stopped whatever the engine answered: no tick reaches the operation,
    // and another may start.
    runLoop(3);
    EXPECT_EQ(polls(row.operation), before + row.polls);
    EXPECT_EQ(call("zev_checkForUpdates"), "<success/>");
  }
}

TEST_F(UserActions, CancelWaitIsBounded) {
  const struct {
    // Two polls go to each second of the bound: 3 gives 6, and the default of 240 polls is 120
    // seconds. Zero and text that is no number fall back to the default.
    const char* bound;  // the setting; null for the default
    size_t polls;
  } rows[] = {{"3", 6}, {nullptr, 240}, {"0", 240}, {"soon", 240}};
  // The last progress line keeps answering, so status 45 does not go away. No installation is
  // started here; cancel polls for one all the same.
  useScenario("progress install status=45\n");
  startSession();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.bound ? row.bound : "default");
    if (row.bound)
      sandbox_.set("ZEV_CANCEL_WAIT_SECONDS", row.bound);
    else
      sandbox_.unset("ZEV_CANCEL_WAIT_SECONDS");
    size_t before = polls(3);
    EXPECT_EQ(call("zev_cancel"), kEngineError);
    EXPECT_EQ(polls(3), before + row.polls);
  }
}

TEST_F(UserActions, CancelBeforeStartAppletFindsNoEngine) {
  load();
  EXPECT_EQ(call("zev_cancel"), kMethodNotFound);
  EXPECT_EQ(call("zev_cancel_download"), kMethodNotFound);
  // Unlike pause and resume, a cancel without an engine sends no status message.
  EXPECT_EQ(messageCount(), 0u);
}

TEST_F(UserActions, CancelAnalyticsSucceedWhateverTheEngineAnswers) {
  load();
  EXPECT_EQ(call("zev_send_cancel_analytics"), kMethodNotFound);
  useScenario("TWSendCancelDownloadAnalytics result=0\n");
  ASSERT_EQ(call("startApplet", testing_support::kDefaultStartArguments), "<success/>");
  EXPECT_EQ(call("zev_send_cancel_analytics"), "<success/>");
  EXPECT_EQ(statuses("zevui_DlCancelEventStatus"),
            (std::vector<std::string>{statusResult("", kMethodNotFound),
                                      statusResult("", "<success/>")}));
  // The call before startApplet had no engine to reach, so one call is recorded out of two.
  EXPECT_EQ(engineCalls("TWSendCancelDownloadAnalytics").size(), 1u);
}

}  // namespace
