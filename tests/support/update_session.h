// An update session as the stand-in host plays it, for the tests of the
// update operations: the applet library loaded with dlopen, the stand-in
// engine beside it scripted by a scenario and watched through its call log,
// the main run loop run by hand and the status messages collected by name.
// Unless SessionOptions say otherwise, the session runs on the manual clock
// and the applet logs at the trace level. The session ends with endApplet,
// which also removes the applet's folder in /tmp, and finalizeApplet.
#ifndef ZEV_TESTS_SUPPORT_UPDATE_SESSION_H_
#define ZEV_TESTS_SUPPORT_UPDATE_SESSION_H_

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "applet/message_object.h"
#include "platform/autorelease_pool.h"
#include "tests/support/loaded_applet.h"
#include "tests/support/sandbox.h"
#include "tests/support/scripted_engine.h"

namespace testing_support {

// The manual clock starts here: 2023-11-14 22:13:20 UTC.
inline constexpr unsigned long long kSessionClockStart = 1700000000000ULL;

inline constexpr char kDefaultStartArguments[] = "<zevArgs><locale>en_US</locale></zevArgs>";

enum class SessionClock { kManual, kSystem };

// The lowest level the applet logs at, as a marker file in the logs folder
// sets it; kDefault writes none.
enum class SessionLogLevel { kDefault, kDebug, kTrace };

struct SessionOptions {
  SessionClock clock = SessionClock::kManual;
  SessionLogLevel logLevel = SessionLogLevel::kTrace;
  // An autorelease pool for the applet objects the test itself makes (such
  // as an XMLParser reading an answer), released after the session.
  bool testPool = false;
};

class UpdateSession : public ::testing::Test {
 protected:
  UpdateSession() = default;
  explicit UpdateSession(SessionOptions options) : options_(options) {}

  void SetUp() override {
    watchEngine(sandbox_);
    if (options_.clock == SessionClock::kManual) {
      sandbox_.set("ZEV_CLOCK", "manual:" + std::to_string(kSessionClockStart));
      sandbox_.set("TZ", "UTC");
    } else {
      sandbox_.unset("ZEV_CLOCK");
    }
    // Indexed by SessionLogLevel.
    static const char* const kMarkers[] = {nullptr, "/Nemra.debug", "/Nemra.trace"};
    if (const char* marker = kMarkers[static_cast<int>(options_.logLevel)]) {
      makeFolders(sandbox_.logsFolder());
      ASSERT_TRUE(writeFile(sandbox_.logsFolder() + marker, ""));
    }
    if (options_.testPool) pool_ = platform::autoreleasePoolPush();
  }

  void TearDown() override {
    if (applet_) {
      applet_->call("endApplet");
      applet_->finalize();
    }
    if (pool_) platform::autoreleasePoolPop(pool_);
  }

  // Scenario lines for the engine (engine/scenario.h); before load().
  void useScenario(const std::string& text) { testing_support::useScenario(sandbox_, text); }

  // Loads the library and initialises it with an applet folder beside the
  // engine, or beside the engine that lacks the function `without`.
  void load(const std::string& without = "") { loadFrom(LoadedApplet::appletDir(without)); }

  // The same with any applet folder.
  void loadFrom(const std::string& appletDir) {
    applet_ = std::make_unique<LoadedApplet>();
    ASSERT_TRUE(applet_->ready());
    void* handle = dlopen(ZEV_TEST_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    runLoop_ = reinterpret_cast<void (*)(double)>(dlsym(handle, "runMainRunLoop"));
    dlclose(handle);
    ASSERT_NE(runLoop_, nullptr);
    ASSERT_EQ(applet_->initialize(LoadedApplet::loadData(appletDir).c_str()), 1);
  }

  std::string call(const std::string& method, const std::string& xmlData = "<zevArgs/>") {
    return applet_->call(method, xmlData);
  }

  // load() and a startApplet that must succeed.
  void startSession(const std::string& arguments = kDefaultStartArguments) {
    ASSERT_NO_FATAL_FAILURE(load());
    ASSERT_EQ(call("startApplet", arguments), "<success/>");
  }

  // load(without) and a startApplet without arguments, whatever it answers.
  void start(const std::string& without = "") {
    ASSERT_NO_FATAL_FAILURE(load(without));
    call("startApplet");
  }

  void runLoop(double seconds) { runLoop_(seconds); }

  // The xmlData of every status message of that name, in order. The
  // envelope writes an empty element in its short form; it is read back in
  // the long form that the applet built.
  static std::vector<std::string> statuses(const std::string& name) {
    static const std::string kShort = "<errorCode/>";
    static const std::string kLong = "<errorCode></errorCode>";
    std::vector<std::string> found;
    for (const std::string& text : LoadedApplet::messages()) {
      MessageObject status(text);
      if (status.message != name) continue;
      std::string xmlData = status.xmlData;
      size_t at = xmlData.find(kShort);
      if (at != std::string::npos) xmlData.replace(at, kShort.size(), kLong);
      found.push_back(xmlData);
    }
    return found;
  }

  static size_t messageCount() { return LoadedApplet::messages().size(); }

  // The engine's call log lines of one function.
  std::vector<std::string> engineCalls(const std::string& function) const {
    return linesStartingWith(readFile(callLogPath()), function + " ");
  }

  std::string callLog() const { return readFile(callLogPath()); }
  std::string log() const { return readFile(sandbox_.logsFolder() + "/Nemra.log"); }
  int logged(const std::string& text) const { return occurrences(log(), text); }

  std::string callLogPath() const { return engineCallLogPath(sandbox_); }

  Sandbox sandbox_;
  std::unique_ptr<LoadedApplet> applet_;
  void (*runLoop_)(double) = nullptr;

 private:
  SessionOptions options_;
  void* pool_ = nullptr;
};

// "<result><errorCode>" + code + "</errorCode>" + payload + "</result>".
inline std::string statusResult(const std::string& code, const std::string& payload) {
  return "<result><errorCode>" + code + "</errorCode>" + payload + "</result>";
}

}  // namespace testing_support

#endif  // ZEV_TESTS_SUPPORT_UPDATE_SESSION_H_
