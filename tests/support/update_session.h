// An update session as the stand-in host plays it, for the tests of the
// update operations: the applet library loaded with dlopen on the manual
// clock, the stand-in engine beside it scripted by a scenario and watched
// through its call log, the main run loop run by hand and the status
// messages collected by name. The applet logs at the trace level. The
// session ends with endApplet, which also removes the applet's folder in
// /tmp, and finalizeApplet.
#ifndef ZEV_TESTS_SUPPORT_UPDATE_SESSION_H_
#define ZEV_TESTS_SUPPORT_UPDATE_SESSION_H_

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "applet/message_object.h"
#include "tests/support/sandbox.h"
#include "tests/support/loaded_applet.h"

namespace testing_support {

// The manual clock starts here: 2023-11-14 22:13:20 UTC.
inline constexpr unsigned long long kSessionClockStart = 1700000000000ULL;

inline constexpr char kDefaultStartArguments[] = "<zevArgs><locale>en_US</locale></zevArgs>";

class UpdateSession : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox_.set("TIDEWELL_CALL_LOG", callLogPath());
    sandbox_.unset("TIDEWELL_SCENARIO");
    sandbox_.set("ZEV_CLOCK", "manual:" + std::to_string(kSessionClockStart));
    sandbox_.set("TZ", "UTC");
    makeFolders(sandbox_.logsFolder());
    ASSERT_TRUE(writeFile(sandbox_.logsFolder() + "/Nemra.trace", ""));
  }

  void TearDown() override {
    if (!applet_) return;
    applet_->call("endApplet");
    applet_->finalize();
  }

  // Scenario lines for the engine (engine/scenario.h); before load().
  void useScenario(const std::string& text) {
    ASSERT_TRUE(writeFile(sandbox_.path("scenario.txt"), text));
    sandbox_.set("TIDEWELL_SCENARIO", sandbox_.path("scenario.txt"));
  }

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
    load();
    ASSERT_EQ(call("startApplet", arguments), "<success/>");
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

  std::string callLogPath() const { return sandbox_.path("calls.log"); }

  Sandbox sandbox_;
  std::unique_ptr<LoadedApplet> applet_;
  void (*runLoop_)(double) = nullptr;
};

// "<result><errorCode>" + code + "</errorCode>" + payload + "</result>".
inline std::string statusResult(const std::string& code, const std::string& payload) {
  return "<result><errorCode>" + code + "</errorCode>" + payload + "</result>";
}

}  // namespace testing_support

#endif  // ZEV_TESTS_SUPPORT_UPDATE_SESSION_H_
