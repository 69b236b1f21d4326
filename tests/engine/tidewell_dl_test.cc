// The stand-in engine as the applet sees it: loaded with dlopen, driven
// through its exported functions, observed through its call log.
#include <dlfcn.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#ifndef __SANITIZE_ADDRESS__
#include <malloc.h>
#endif

#include "tests/support/sandbox.h"
#include "tests/support/scripted_engine.h"
#include "updates/tidewell.h"

#ifdef __SANITIZE_ADDRESS__
// The sanitizer's runtime has it; GCC ships no header that declares it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

// Loads the scripted engine with dlopen for each test, drives it through function pointers looked
// up by name, and checks both what the calls return and what the engine writes to its call log. A
// test first puts a scenario text in the sandbox, if it needs one, then calls load(), then fetches
// functions with fn(). Without a scenario the engine plays its built-in default session. The log
// is read back from a file, so a test that checks the closing line has to unload the engine first.
const std::string kEngine = testing_support::enginePath();

// Bytes of the heap in use (freed memory held back by the sanitizer does
// not count).
size_t heapInUse() {
#ifdef __SANITIZE_ADDRESS__
  return __sanitizer_get_current_allocated_bytes();
#else
  // Ordinary blocks and blocks that malloc maps separately are counted in two different fields.
  // Large texts may end up in the second, so both are added; with one of them alone, growth could
  // go unseen.
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

// Shared ground for the engine tests: one sandbox, one log path and at most one loaded engine per
// test. GoogleTest builds a new fixture object for each test, so handle_ starts out null and no
// scenario carries over.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::watchEngine(sandbox_);
    logPath_ = testing_support::engineCallLogPath(sandbox_);
  }
  void TearDown() override {
    // A test may have called unload() already, or never load(). In both cases handle_ is null and
    // there is nothing left to close.
    if (handle_) dlclose(handle_);
  }

  // Call this before load(): the tests rely on the scenario being in place when the engine comes
  // up, and they do not change it afterwards.
  void useScenario(const std::string& text) { testing_support::useScenario(sandbox_, text); }

  void load() {
    // RTLD_NOW makes an engine with unresolved symbols fail here rather than in the middle of a
    // test. RTLD_LOCAL keeps its exports out of the global symbol scope, so they are reached
    // through dlsym on this handle.
    handle_ = dlopen(kEngine.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
  }

  // Unloads the engine for good, so that its end-of-life line is written.
  void unload() {
    ASSERT_EQ(dlclose(handle_), 0);
    // Cleared so that TearDown does not close the same handle a second time.
    handle_ = nullptr;
  }

  // Fn must be the function pointer type that belongs to name. dlsym returns an untyped pointer,
  // so the compiler cannot notice a mismatch between the two.
  template <typename Fn>
  Fn fn(const char* name) {
    void* symbol = dlsym(handle_, name);
    EXPECT_NE(symbol, nullptr) << name;
    return reinterpret_cast<Fn>(symbol);
  }

  // Reads the file afresh on each call, so the result is a snapshot of the log up to that moment.
  // getline drops the line ends, and a newline at the end of the file adds no empty last element.
  std::vector<std::string> logLines() const {
    std::vector<std::string> lines;
    std::istringstream in(testing_support::readFile(logPath_));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // The log lines that start with prefix.
  std::vector<std::string> logLines(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const std::string& l : logLines()) {
      // A line shorter than the prefix compares as different, so it needs no length check of its
      // own. Callers end a prefix with a space to match a whole word: "TWTerminate " would not
      // match a longer function name.
      if (l.compare(0, prefix.size(), prefix) == 0) found.push_back(l);
    }
    return found;
  }

  testing_support::Sandbox sandbox_;
  std::string logPath_;
  void* handle_ = nullptr;
};

struct Outcome {
  int result;
  int errorCode;
};

TEST_F(EngineTest, AnswersFromTheQueueAndRepeatsTheLastAnswer) {
  useScenario(
      "# refused twice, then accepted\n"
      "TWCheckForUpdates result=0 error=14 times=2\n"
      "TWCheckForUpdates result=1 error=12\n"
      "TWCheckForUpdates result=0 error=keep\n");
  load();
  auto check = fn<TWCheckForUpdatesFn>("TWCheckForUpdates");
  // times=2 makes the first line answer calls 0 and 1, and the second line answers call 2. The
  // last line then answers call 3 and, with the queue used up, call 4 as well. Its error=keep
  // leaves the caller's -1 in place.
  const Outcome expected[] = {{0, 14}, {0, 14}, {1, 12}, {0, -1}, {0, -1}};
  for (size_t i = 0; i < sizeof expected / sizeof expected[0]; ++i) {
    // Set anew for each call; otherwise error=keep could not be told from a repeat of the previous
    // call's 12.
    int errorCode = -1;
    EXPECT_EQ(check(&errorCode), expected[i].result) << "call " << i;
    EXPECT_EQ(errorCode, expected[i].errorCode) << "call " << i;
  }
}

TEST_F(EngineTest, FunctionsTheScenarioLeavesOutKeepTheDefault) {
  useScenario("TWGetAvailableUpdateStatus result=0 error=36\n");
  load();
  int errorCode = -1;
  char* text = nullptr;
  EXPECT_EQ(fn<TWGetAvailableUpdateStatusFn>("TWGetAvailableUpdateStatus")(&errorCode, &text), 0);
  EXPECT_EQ(errorCode, 36);
  EXPECT_EQ(text, nullptr);

  // text is still null from the refused call above, so a non-null pointer below must come from
  // this call.
  errorCode = -1;
  EXPECT_NE(fn<TWGetInstalledChannelsFn>("TWGetInstalledChannels")(&errorCode, &text), 0);
  EXPECT_EQ(errorCode, 0);
  ASSERT_NE(text, nullptr);
  EXPECT_NE(std::strstr(text, "<channels>"), nullptr) << text;
  EXPECT_NE(fn<TWFreeFn>("TWFree")(text), 0);
}

TEST_F(EngineTest, ProgressHandsOutOneScriptedStatePerPoll) {
  // The five lines of text below make four states. The second one has times=2 and fills rows 1 and
  // 2, the third fills row 3, and the last one fills row 4 and repeats for row 5. The quoted
  // errorString shows that spaces and markup characters come through unchanged.
  useScenario(
      "progress download status=2 percent=10 timeRemaining=90 totalDownload=1000 "
      "downloadRemaining=900 downloadStatus=1\n"
      "progress download status=2 percent=40 downloadStatus=2 errorCodeText=E7 times=2\n"
      "progress download status=5 error=220 errorString=\"a&b <c>\"\n"
      "progress download result=0 error=keep\n");
  load();
  auto poll = fn<TWGetprogressFn>("TWGetprogress");
  struct Row {
    int result, status, errorCode, percent, timeRemaining, downloadStatus;
    const char* errorCodeText;
    const char* errorString;
  };
  const Row rows[] = {
      {1, 2, 0, 10, 90, 1, nullptr, nullptr}, {1, 2, 0, 40, 0, 2, "E7", nullptr},
      {1, 2, 0, 40, 0, 2, "E7", nullptr},     {1, 5, 220, 0, 0, 0, nullptr, "a&b <c>"},
      {0, 0, 0, 0, 0, 0, nullptr, nullptr},   {0, 0, 0, 0, 0, 0, nullptr, nullptr},
  };
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    const Row& r = rows[i];
    // Everything starts at zero or null, so a field that a state does not mention reads as zero in
    // the table. For example, row 3 gives no percent and expects 0, not the 40 of the poll before
    // it. EXPECT_STREQ accepts two null pointers as equal.
    int status = 0, errorCode = 0, percent = 0, reserved = 0;
    ProgressInfo info{};
    EXPECT_EQ(poll(TWOperationDownload, &status, &errorCode, &percent, &reserved, &info), r.result)
        << "poll " << i;
    EXPECT_EQ(status, r.status) << "poll " << i;
    EXPECT_EQ(errorCode, r.errorCode) << "poll " << i;
    EXPECT_EQ(percent, r.percent) << "poll " << i;
    EXPECT_EQ(info.timeRemaining, r.timeRemaining) << "poll " << i;
    EXPECT_EQ(info.downloadStatus, r.downloadStatus) << "poll " << i;
    EXPECT_STREQ(info.errorCodeText, r.errorCodeText) << "poll " << i;
    EXPECT_STREQ(info.errorString, r.errorString) << "poll " << i;
  }
  int status = 0, errorCode = 0, percent = 0, reserved = 0;
  ProgressInfo info{};
  // 7 is none of the operation numbers used in these tests, and the poll is expected to refuse it
  // with 0.
  EXPECT_EQ(poll(7, &status, &errorCode, &percent, &reserved, &info), 0);
}

// Polls an operation until it leaves its running status; the states seen.
std::vector<int> pollUntilDone(TWGetprogressFn poll, int operation, int running,
                               std::vector<int>& percents) {
  std::vector<int> statuses;
  // The cap keeps an operation that never finishes from hanging the test. After 50 polls the last
  // status is still the running one, and the caller's comparison with the done status fails.
  for (int i = 0; i < 50; ++i) {
    int status = 0, errorCode = 0, percent = 0, reserved = 0;
    ProgressInfo info{};
    EXPECT_NE(poll(operation, &status, &errorCode, &percent, &reserved, &info), 0);
    EXPECT_EQ(errorCode, 0);
    statuses.push_back(status);
    percents.push_back(percent);
    if (status != running) break;
  }
  return statuses;
}

TEST_F(EngineTest, DefaultScenarioPlaysASuccessfulSession) {
  load();
  int errorCode = -1;
  EXPECT_NE(fn<TWInitializeFn>("TWInitialize")(&errorCode, "/u", "/s", nullptr, nullptr, "9.0", 1, "en_US"), 0);
  EXPECT_EQ(errorCode, 0);

  char* updates = nullptr;
  errorCode = -1;
  ASSERT_NE(fn<TWGetAvailableUpdateStatusFn>("TWGetAvailableUpdateStatus")(&errorCode, &updates), 0);
  ASSERT_NE(updates, nullptr);
  // Copied before TWFree, because the searches below run after the engine has taken its text back.
  std::string text = updates;
  EXPECT_EQ(fn<TWFreeFn>("TWFree")(updates), 1);
  // Looks for exactly two entries: the third search, which starts behind the second hit, must find
  // nothing. If the first search fails, npos + 1 wraps to 0, so the second one just starts over
  // and fails too.
  size_t first = text.find("<refid>"), second = text.find("<refid>", first + 1);
  EXPECT_NE(first, std::string::npos);
  EXPECT_NE(second, std::string::npos) << "two updates expected: " << text;
  EXPECT_EQ(text.find("<refid>", second + 1), std::string::npos);

  auto poll = fn<TWGetprogressFn>("TWGetprogress");
  // One row per phase of a session, with its status while running and when done. Exactly one of
  // plainStart and listStart is set: the check takes just an error code, while download and
  // install also take a list of ids and flags, and are looked up by name when their turn comes.
  struct Operation {
    int number, running, done;
    TWCheckForUpdatesFn plainStart;
    const char* listStart;
  };
  const Operation ops[] = {{TWOperationCheck, 1, 21, fn<TWCheckForUpdatesFn>("TWCheckForUpdates"), nullptr},
                           {TWOperationDownload, 2, 22, nullptr, "TWDownloadUpdates"},
                           {TWOperationInstall, 3, 23, nullptr, "TWInstallUpdates"}};
  // The list carries no length; the null pointer marks its end.
  const char* refIds[] = {"TVRCORE-9.0.1-UPD", "TVRHELP-9.0.2-UPD", nullptr};
  for (const Operation& op : ops) {
    errorCode = -1;
    int started = op.plainStart ? op.plainStart(&errorCode)
                                : fn<TWDownloadUpdatesFn>(op.listStart)(&errorCode, refIds, 0);
    EXPECT_NE(started, 0) << "operation " << op.number;
    EXPECT_EQ(errorCode, 0) << "operation " << op.number;
    std::vector<int> percents;
    std::vector<int> statuses = pollUntilDone(poll, op.number, op.running, percents);
    // Four statuses mean at least three polls in the running state before the one that reports
    // done, since pollUntilDone stops at the first status that is not running.
    EXPECT_GE(statuses.size(), 4u) << "operation " << op.number << " progresses over several polls";
    EXPECT_EQ(statuses.back(), op.done) << "operation " << op.number;
    EXPECT_EQ(percents.back(), 100) << "operation " << op.number;
    for (size_t i = 1; i < percents.size(); ++i) EXPECT_GE(percents[i], percents[i - 1]);
  }
  EXPECT_NE(fn<TWTerminateFn>("TWTerminate")(), 0);
}

TEST_F(EngineTest, CallLogRecordsEveryCallWithItsArguments) {
  load();
  int errorCode = -1;
  fn<TWInitializeFn>("TWInitialize")(&errorCode, "/apps/ZEV/Orvane (Updater)", "/s", "<Updates/>",
                                     "/m/x.xml", "9.0", 5, nullptr);
  // The second id contains quotes, which the log has to escape to keep its list readable: B "2" is
  // expected as "B \"2\"".
  const char* refIds[] = {"A-1", "B \"2\"", nullptr};
  errorCode = -1;
  fn<TWInstallUpdatesFn>("TWInstallUpdates")(&errorCode, refIds, 0);
  errorCode = -1;
  fn<TWUserActionFn>("TWUserAction")(&errorCode, TWActionPause);
  errorCode = -1;
  fn<TWSetViewedUpdatesFn>("TWSetViewedUpdates")(&errorCode, nullptr, 1);
  // The inputs differ from what the engine answers, so the log line shows both sides: percent=40
  // stands before the arrow and percent=0 after it.
  int status = 3, percent = 40, reserved = 0;
  errorCode = 0;
  ProgressInfo info{};
  fn<TWGetprogressFn>("TWGetprogress")(TWOperationInstall, &status, &errorCode, &percent, &reserved, &info);

  const std::vector<std::string> expected = {
      "scenario default",
      "TWInitialize errorCode=-1 updaterAppPath=\"/apps/ZEV/Orvane (Updater)\" setupPath=\"/s\" "
      "updateListXML=\"<Updates/>\" manifestPath=\"/m/x.xml\" allPackagesVersion=\"9.0\" "
      "launchMode=5 locale=null -> 1 errorCode=0",
      "TWInstallUpdates errorCode=-1 updateRefIds=[\"A-1\",\"B \\\"2\\\"\"] flags=0 -> 1 errorCode=0",
      "TWUserAction errorCode=-1 action=2 -> 1 errorCode=0",
      "TWSetViewedUpdates errorCode=-1 updateRefId=null isViewed=1 -> 1 errorCode=0",
      "TWGetprogress operation=3 status=3 errorCode=0 percent=40 reserved=0 info=set -> 1 status=3 "
      "errorCode=0 percent=0 timeRemaining=0 totalDownload=0 downloadRemaining=0 downloadStatus=0",
  };
  // Compares the whole log, so a missing, extra or reordered line fails as well as a wrong one.
  // With no scenario set, the first line reads "scenario default".
  EXPECT_EQ(logLines(), expected);
}

TEST_F(EngineTest, TracksEveryTextSoMissingAndDoubleReleasesShow) {
  load();
  auto get = fn<TWGetUserPreferencesFn>("TWGetUserPreferences");
  auto twFree = fn<TWFreeFn>("TWFree");
  char* first = nullptr;
  char* second = nullptr;
  int errorCode = -1;
  ASSERT_NE(get(&errorCode, &first), 0);
  errorCode = -1;
  ASSERT_NE(get(&errorCode, &second), 0);
  // Both texts are held at the same time, so they must have different addresses. That lets the log
  // name them #1 and #2 without doubt.
  ASSERT_NE(first, second);

  // The address of a local variable is a pointer the engine never handed out. It must be refused
  // and logged as such, unlike the second release of first, which the log calls a double free.
  int stranger = 0;
  EXPECT_EQ(twFree(first), 1);
  EXPECT_EQ(twFree(first), 0);
  EXPECT_EQ(twFree(&stranger), 0);
  EXPECT_EQ(twFree(nullptr), 1);
  EXPECT_NE(fn<TWTerminateFn>("TWTerminate")(), 0);
  // Must come before the log is read: the last expected line, about #2 still being outstanding, is
  // written when the engine is unloaded.
  unload();

  const std::vector<std::string> expected = {
      "TWGetUserPreferences errorCode=-1 text=unset -> 1 errorCode=0 text=#1",
      "TWGetUserPreferences errorCode=-1 text=unset -> 1 errorCode=0 text=#2",
      "TWFree text=#1 -> 1",
      "TWFree text=#1 -> 0 fault=double-free",
      "TWFree text=unknown -> 0 fault=not-handed-out",
      "TWFree text=null -> 1",
      "TWTerminate -> 1 outstanding=[#2]",
      "unload outstanding #2",
  };
  std::vector<std::string> lines = logLines();
  lines.erase(lines.begin());  // the scenario line
  EXPECT_EQ(lines, expected);
}

// A long session hands out and releases text after text: the engine keeps
// what its call log needs, not every text it ever handed out.
TEST_F(EngineTest, ReleasedTextsDoNotPileUp) {
  constexpr size_t kTextSize = 32768;
  constexpr int kTexts = 2000;
  useScenario("TWGetUserPreferences text=" + std::string(kTextSize, 'p') + "\n");
  load();
  auto get = fn<TWGetUserPreferencesFn>("TWGetUserPreferences");
  auto twFree = fn<TWFreeFn>("TWFree");
  size_t before = 0;
  for (int i = 0; i < kTexts; ++i) {
    char* text = nullptr;
    int errorCode = -1;
    ASSERT_NE(get(&errorCode, &text), 0);
    ASSERT_EQ(twFree(text), 1);
    // The baseline is taken after the first round, so what the engine allocates once, such as its
    // copy of the scenario text, does not count as growth.
    if (i == 0) before = heapInUse();
  }
  const size_t after = heapInUse();
  // Keeping every text would add about 2000 * 32768 = 65,536,000 bytes, while the limit is 100 *
  // 32768 = 3,276,800. The comparison comes first because the sizes are unsigned: a heap that
  // shrank would otherwise wrap to a huge number.
  EXPECT_LT(after > before ? after - before : 0, 100 * kTextSize) << before << " bytes, then " << after;
  EXPECT_NE(fn<TWTerminateFn>("TWTerminate")(), 0);
  EXPECT_EQ(logLines("TWTerminate "), std::vector<std::string>{"TWTerminate -> 1 outstanding=[none]"});
}

// The callback is a plain function pointer and cannot carry a test object with it, so it leaves
// its findings in globals. One test uses them, which is why a count of exactly 1 can be expected
// without a reset.
int gAlerts = 0;
std::string gAlertLanguage;

int chooseThree(const char* displayLang, const char*, const char*, int* choice) {
  ++gAlerts;
  // A std::string must not be assigned from a null pointer, so a missing language is recorded as
  // empty.
  gAlertLanguage = displayLang ? displayLang : "";
  *choice = 3;
  return 0;
}

TEST_F(EngineTest, CallsTheRegisteredAlertCallbackWhenTheScenarioAsks) {
  useScenario("TWInstallUpdates result=1 error=0 alert=fr_FR\n");
  load();
  EXPECT_NE(fn<RegisterAlertUIFn>("RegisterAlertUI")(chooseThree), 0);
  int errorCode = -1;
  const char* none[] = {nullptr};
  EXPECT_NE(fn<TWInstallUpdatesFn>("TWInstallUpdates")(&errorCode, none, 0), 0);
  EXPECT_EQ(gAlerts, 1);
  EXPECT_EQ(gAlertLanguage, "fr_FR");
  EXPECT_EQ(logLines("alert "), std::vector<std::string>{"alert displayLang=\"fr_FR\" -> 0 choice=3"});
}

TEST_F(EngineTest, ReportsBadScenarioLinesAndPlaysTheGoodOnes) {
  useScenario(
      "TWFrobnicate result=1\n"
      "TWTerminate result=zero\n"
      "TWTerminate colour=blue\n"
      "TWInitialize text=\"unclosed\n"
      "progress upload status=1\n"
      "  # a comment that isn't \"closed\n"
      "TWTerminate result=2\n");
  load();
  EXPECT_EQ(fn<TWTerminateFn>("TWTerminate")(), 2);
  const std::vector<std::string> errors = logLines("scenario error: ");
  ASSERT_EQ(errors.size(), 5u);
  const char* lineNumbers[] = {"line 1:", "line 2:", "line 3:", "line 4:", "line 5:"};
  for (size_t i = 0; i < errors.size(); ++i) EXPECT_NE(errors[i].find(lineNumbers[i]), std::string::npos) << errors[i];
}

TEST_F(EngineTest, UnreadableScenarioFallsBackToTheDefault) {
  sandbox_.set("TIDEWELL_SCENARIO", sandbox_.path("missing.txt"));
  load();
  int errorCode = -1;
  EXPECT_NE(fn<TWCheckForUpdatesFn>("TWCheckForUpdates")(&errorCode), 0);
  EXPECT_EQ(errorCode, 0);
  EXPECT_EQ(logLines("scenario error: ").size(), 1u);
}

TEST_F(EngineTest, KeepsProxyCredentialsWithoutLoggingThePassword) {
  load();
  auto set = fn<TWSetProxyInfoFn>("TWSetProxyInfo");
  auto get = fn<TWGetProxyInfoFn>("TWGetProxyInfo");
  EXPECT_NE(set("proxyuser", "s3cret!", 1), 0);
  char* user = nullptr;
  char* password = nullptr;
  ASSERT_NE(get(&user, &password), 0);
  EXPECT_STREQ(user, "proxyuser");
  EXPECT_STREQ(password, "s3cret!");
  // Searches the whole log, including the lines for both the set and the get call.
  EXPECT_EQ(testing_support::readFile(logPath_).find("s3cret"), std::string::npos);
  // The credentials are the engine's: no text was handed out for TWFree.
  EXPECT_EQ(fn<TWFreeFn>("TWFree")(user), 0);
}

TEST_F(EngineTest, ScriptedTextsMayBeEmptyOrNull) {
  useScenario(
      "TWGetProxyInfo result=1 text=\"\" null=text2\n"
      "TWGetUpdateInstallConflictInfo result=1 error=0\n");
  load();
  char* user = nullptr;
  char* password = reinterpret_cast<char*>(&user);  // not preset: the engine must write it
  // One scenario line fills two texts: text="" makes the user an empty string, while null=text2
  // makes the password a null pointer. The two must stay distinguishable for the caller.
  ASSERT_NE(fn<TWGetProxyInfoFn>("TWGetProxyInfo")(&user, &password), 0);
  EXPECT_STREQ(user, "");
  EXPECT_EQ(password, nullptr);

  int errorCode = -1;
  char* conflicts = nullptr;
  EXPECT_NE(fn<TWGetUpdateInstallConflictInfoFn>("TWGetUpdateInstallConflictInfo")(&errorCode, &conflicts), 0);
  EXPECT_EQ(errorCode, 0);
  EXPECT_EQ(conflicts, nullptr);
}

}  // namespace
