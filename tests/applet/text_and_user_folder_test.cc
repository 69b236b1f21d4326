/*
 * Checks conversion helpers and user folder lookups, which return a bool and hand their answer
 * back through a string. The folder test sets the console user through the environment and
 * compares the answers with homes read from the user database.
 */
#include <unistd.h>

#include <climits>
#include <string>

#include <gtest/gtest.h>

#include "applet/text_utils.h"
#include "applet/user_folder.h"
#include "platform/user.h"
#include "tests/support/sandbox.h"

namespace {

using testing_support::Sandbox;

TEST(TextUtils, NumbersAndTexts) {
  Sandbox sandbox;
  std::string out;
  ASSERT_TRUE(utilIntToString(-5, out));
  EXPECT_EQ(out, "-5");
  ASSERT_TRUE(utilLongToString(0, out));
  EXPECT_EQ(out, "0");
  ASSERT_TRUE(utilLongToString(LONG_MIN, out));
  EXPECT_EQ(out, std::to_string(LONG_MIN));
  ASSERT_TRUE(utilConstCharToString("text", out));
  EXPECT_EQ(out, "text");
  ASSERT_TRUE(utilStringToString("other", out));
  EXPECT_EQ(out, "other");
  EXPECT_FALSE(utilCharToString(nullptr, out));
  // A null source fails and leaves the earlier result in place.
  EXPECT_EQ(out, "other");
}

// The user database decides the homes here (no ZEV_HOME), so that the
// console user's and the effective user's can differ. Paths are only read.
TEST(UserFolder, ConsoleUsersHomeWithoutChangingIdentity) {
  Sandbox sandbox;
  sandbox.unset("ZEV_HOME");
  const uid_t self = geteuid();
  // Picks an account other than the current one: 0 when running as 65534, otherwise 65534.
  const uid_t other = self == 65534 ? 0 : 65534;
  std::string selfHome, otherHome;
  ASSERT_TRUE(platform::homeFolder(self, selfHome));
  ASSERT_TRUE(platform::homeFolder(other, otherHome));
  ASSERT_NE(selfHome, otherHome);
  struct Row {
    std::string consoleUser;
    std::string home;
  } rows[] = {
      {std::to_string(self), selfHome},
      {std::to_string(other), otherHome},
      {"none", selfHome},
  };
  for (const Row& row : rows) {
    sandbox.set("ZEV_CONSOLE_USER", row.consoleUser);
    std::string path, own;
    EXPECT_TRUE(utilGetUserFolderPath(path)) << row.consoleUser;
    // This lookup follows the console user and falls back to the effective user for "none", while
    // utilGetUserFolder stays with the effective user in each row.
    EXPECT_EQ(path, row.home) << row.consoleUser;
    EXPECT_TRUE(utilGetUserFolder(own)) << row.consoleUser;
    EXPECT_EQ(own, selfHome) << row.consoleUser;
    EXPECT_EQ(geteuid(), self) << row.consoleUser;
  }
}

}  // namespace
