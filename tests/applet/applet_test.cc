// The method map and dispatcher of the applet base.
#include "applet/applet.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/autorelease_pool.h"
#include "tests/support/applet_texts.h"
#include "tests/support/sandbox.h"

namespace {

using testing_support::kNotFound;

// Turns an answer into a string and frees it, so the pointer must not be used afterwards. Null
// becomes "<null>", which keeps a missing answer apart from an empty one.
std::string take(char* answer) {
  std::string text = answer ? answer : "<null>";
  std::free(answer);
  return text;
}

char* answerFirst(MessageObject*) { return allocateResultString("first"); }
char* answerSecond(MessageObject*) { return allocateResultString("second"); }
char* answerNull(MessageObject*) { return nullptr; }

// Starts at -1, so a handler that never ran cannot leave a depth that looks like one pool more
// than before.
int gDepthInHandler = -1;
char* recordPoolDepth(MessageObject*) {
  gDepthInHandler = platform::autoreleasePoolDepth();
  return allocateResultString("<success/>");
}

class AppletDispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    Logger::getInstance()->initialize(4, "ZEVNative", nullptr);
    applet_.name = "ZEVNative";
  }

  // The message lives only for this call. The answer passes to the caller, who must free it,
  // usually through take().
  char* run(const char* method) {
    MessageObject message;
    message.message = method;
    return applet_.executeMethodWithMessage(&message);
  }

  std::string log() const {
    return testing_support::readFile(sandbox_.logsFolder() + "/Nemra.log");
  }

  testing_support::Sandbox sandbox_;
  Applet applet_;
};

TEST_F(AppletDispatch, SecondRegistrationOfANameAnswers) {
  EXPECT_TRUE(applet_.registerMethod("startApplet", answerFirst));
  EXPECT_TRUE(applet_.registerMethod("startApplet", answerSecond));
  // One entry is left, so the second handler replaced the first instead of standing beside it.
  EXPECT_EQ(applet_.methodMap.size(), 1u);
  EXPECT_EQ(take(run("startApplet")), "second");
}

TEST_F(AppletDispatch, NamesNotRegisteredAreAnsweredNotFoundWithAFatalLine) {
  applet_.registerMethod("startApplet", answerFirst);
  // Names must match exactly: another case, a trailing blank or an empty name finds nothing,
  // although "startApplet" is registered.
  const char* rows[] = {"zev_unknown", "startapplet", "STARTAPPLET", "startApplet ", ""};
  for (const char* name : rows) {
    EXPECT_EQ(take(run(name)), kNotFound) << "name '" << name << "'";
    std::string line = std::string("executeMethodWithMessage with ") + name +
                       ". NO method found with this name.";
    EXPECT_NE(log().find(line), std::string::npos) << "name '" << name << "'";
  }
  // A null message gets the same answer as an unknown name, and the registered method still works
  // after all these misses.
  EXPECT_EQ(take(applet_.executeMethodWithMessage(nullptr)), kNotFound);
  EXPECT_EQ(take(run("startApplet")), "first");
}

TEST_F(AppletDispatch, HandlerAnswerIsHandedBackUnchanged) {
  applet_.registerMethod("nothing", answerNull);
  // Compared without take(), which would turn the null into text. There is nothing to free.
  EXPECT_EQ(run("nothing"), nullptr);
}

TEST_F(AppletDispatch, HandlerRunsInsideAPoolThatIsReleasedAfterIt) {
  applet_.registerMethod("zev_pool", recordPoolDepth);
  int before = platform::autoreleasePoolDepth();
  EXPECT_EQ(take(run("zev_pool")), "<success/>");
  // Exactly one pool is opened around the handler, and the depth is back at its old value once the
  // call returns.
  EXPECT_EQ(gDepthInHandler, before + 1);
  EXPECT_EQ(platform::autoreleasePoolDepth(), before);
}

TEST_F(AppletDispatch, NullNameOrHandlerIsNotRegistered) {
  EXPECT_FALSE(applet_.registerMethod(nullptr, answerFirst));
  EXPECT_FALSE(applet_.registerMethod("zev_x", nullptr));
  EXPECT_TRUE(applet_.methodMap.empty());
  EXPECT_EQ(take(run("zev_x")), kNotFound);
}

TEST(AllocateResultString, CopiesTheTextWithItsEnd) {
  const char text[] = "<result>a&amp;b</result>";
  char* copy = allocateResultString(text);
  ASSERT_NE(copy, nullptr);
  // The caller frees the result, so it must be memory of its own and not the argument handed back.
  EXPECT_NE(copy, text);
  EXPECT_EQ(std::strcmp(copy, text), 0);
  std::free(copy);
  // An empty text still gives a copy that can be freed; only null gives null.
  EXPECT_EQ(take(allocateResultString("")), "");
  EXPECT_EQ(allocateResultString(nullptr), nullptr);
}

}  // namespace
