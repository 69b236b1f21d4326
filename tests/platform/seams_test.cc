/*
 * Drives the platform functions through ZEV_* environment variables and checks what they answer.
 * Each test first builds a Sandbox, which points those variables at a temporary folder tree and
 * puts the old values back when it goes out of scope. A test then changes a variable through the
 * box and calls the platform function again in the same process, so a changed setting has to take
 * effect at once.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/folders.h"
#include "platform/os_version.h"
#include "platform/settings.h"
#include "platform/user.h"
#include "tests/support/sandbox.h"

using testing_support::Sandbox;

TEST(Seams, HomeAndFoldersFollowTheSettings) {
  Sandbox box;
  std::string home;
  ASSERT_TRUE(platform::consoleUserHome(home));
  EXPECT_EQ(home, box.home());
  std::string folder;
  ASSERT_TRUE(platform::localApplicationSupportFolder(folder));
  EXPECT_EQ(folder, box.appSupport());
  ASSERT_TRUE(platform::localApplicationsFolder(folder));
  EXPECT_EQ(folder, box.applications());
  // The folder named here was not created, so the lookup must fail and also leave the caller's
  // string as it was.
  box.set("ZEV_APP_SUPPORT_DIR", box.path("missing"));
  folder = "unchanged";
  EXPECT_FALSE(platform::localApplicationSupportFolder(folder));
  EXPECT_EQ(folder, "unchanged");
}

TEST(Seams, ConsoleUserSetting) {
  Sandbox box;
  uid_t uid = 12345;
  box.set("ZEV_CONSOLE_USER", "none");
  EXPECT_FALSE(platform::consoleUser(uid));
  box.set("ZEV_CONSOLE_USER", "root");
  ASSERT_TRUE(platform::consoleUser(uid));
  EXPECT_EQ(uid, 0u);
  box.set("ZEV_CONSOLE_USER", "4242");
  ASSERT_TRUE(platform::consoleUser(uid));
  EXPECT_EQ(uid, 4242u);
}

// With ZEV_HOME gone the answer has to come from the system's user entry for uid 0, whose home is
// expected to be /root.
TEST(Seams, HomeFromUserDatabaseWithoutOverride) {
  Sandbox box;
  box.unset("ZEV_HOME");
  std::string home;
  ASSERT_TRUE(platform::homeFolder(0, home));
  EXPECT_EQ(home, "/root");
}

TEST(Seams, OsVersionPartsStopAtFirstUnknown) {
  Sandbox box;
  long major = -1, minor = -1, patch = -1;
  EXPECT_FALSE(platform::osVersion(major, minor, patch));
  box.set("ZEV_OS_VERSION", "10.6.8");
  ASSERT_TRUE(platform::osVersion(major, minor, patch));
  EXPECT_EQ(major, 10);
  EXPECT_EQ(minor, 6);
  EXPECT_EQ(patch, 8);
  // Reset so that the 8 left from the full version cannot pass for an answer: "10.7" fills major
  // and minor, returns false and leaves patch at -1.
  major = minor = patch = -1;
  box.set("ZEV_OS_VERSION", "10.7");
  EXPECT_FALSE(platform::osVersion(major, minor, patch));
  EXPECT_EQ(major, 10);
  EXPECT_EQ(minor, 7);
  EXPECT_EQ(patch, -1);
}

// Wall and monotonic time share one manual value, and a sleep moves it without waiting: 1000, then
// 1500 after the sleep, then 1750 after the advance.
TEST(Seams, ManualClockMovesOnlyWhenAdvancedOrSlept) {
  Sandbox box;
  platform::useManualClock(1000);
  EXPECT_EQ(platform::wallClockMillis(), 1000u);
  platform::sleepMillis(500);
  EXPECT_EQ(platform::monotonicMillis(), 1500u);
  platform::advanceClock(250);
  EXPECT_EQ(platform::wallClockMillis(), 1750u);
  platform::useSystemClock();
  EXPECT_GT(platform::wallClockMillis(), 1700000000000u);
}

// The setting still says 5000 after the sleep, so reading 6000 shows that a later read does not
// start the clock over.
TEST(Seams, ManualClockFromSetting) {
  Sandbox box;
  box.set("ZEV_CLOCK", "manual:5000");
  EXPECT_TRUE(platform::clockIsManual());
  EXPECT_EQ(platform::wallClockMillis(), 5000u);
  platform::sleepMillis(1000);
  EXPECT_EQ(platform::wallClockMillis(), 6000u);
}

// The watched setting answers what a search of the environment answers after
// every kind of change, the ones that bring back an earlier entry included.
TEST(Seams, WatchedSettingFollowsEveryChangeOfTheEnvironment) {
  Sandbox box;
  const char* const kName = "ZEV_TEST_WATCHED";
  // putenv places this very array in the environment instead of a copy, so it must be writable and
  // outlive the test body, hence static.
  static char planted[] = "ZEV_TEST_WATCHED=planted";
  std::vector<std::string> padding;
  for (int i = 0; i < 150; ++i) padding.push_back("ZEV_TEST_PAD" + std::to_string(i));
  struct Step {
    const char* what;
    std::function<void()> change;
  };
  // The steps build on one another and must run in this order. The first goes through the box, so
  // the box has noted the variable's original state before putenv changes it directly. Index 17 is
  // the first character after "ZEV_TEST_WATCHED=", so that step alters the value while the
  // environment's pointer stays the same.
  const Step steps[] = {
      {"unset", [&] { box.unset(kName); }},
      {"set", [&] { box.set(kName, "a"); }},
      {"changed", [&] { box.set(kName, "b"); }},
      {"back to an earlier value", [&] { box.set(kName, "a"); }},
      {"another added", [&] { box.set("ZEV_TEST_OTHER", "x"); }},
      {"another removed", [&] { box.unset("ZEV_TEST_OTHER"); }},
      {"removed", [&] { box.unset(kName); }},
      {"removed again", [&] { box.unset(kName); }},
      {"put", [&] { putenv(planted); }},
      {"put text changed in place", [&] { planted[17] = 'P'; }},
      {"set over put", [&] { box.set(kName, "c"); }},
      {"more entries than kept", [&] { for (const std::string& name : padding) box.set(name, "1"); }},
      {"changed among many", [&] { box.set(kName, "d"); }},
      {"fewer again", [&] { for (const std::string& name : padding) box.unset(name); }},
      {"changed after", [&] { box.set(kName, "e"); }},
  };
  platform::WatchedSetting watched{};
  for (const Step& step : steps) {
    step.change();
    // The first read follows a change and the second follows none, so both a fresh and a repeated
    // answer are compared with the plain lookup.
    for (int read = 0; read < 2; ++read) {
      const char* expected = platform::setting(kName);
      const char* value = platform::watchedSetting(watched, kName);
      ASSERT_EQ(expected == nullptr, value == nullptr) << step.what;
      if (expected) {
        EXPECT_STREQ(value, expected) << step.what;
      }
    }
  }
  box.unset(kName);
}

// The box clears ZEV_EUID, so the first answer must be the process's real effective uid.
TEST(Seams, EffectiveUidSetting) {
  Sandbox box;
  EXPECT_EQ(platform::effectiveUid(), geteuid());
  box.set("ZEV_EUID", "501");
  EXPECT_EQ(platform::effectiveUid(), 501u);
}

TEST(Seams, FoldersInAnotherUsersHomeNeverFollowALink) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  Sandbox box;
  const uid_t nobody = 65534;
  ASSERT_EQ(chown(box.home().c_str(), nobody, nobody), 0);
  const std::string made = box.home() + "/Library";
  ASSERT_TRUE(platform::makeFolderInHome(made, box.home(), 0700));
  uid_t uid = 0;
  gid_t gid = 0;
  ASSERT_TRUE(platform::ownerOf(made, uid, gid));
  EXPECT_EQ(uid, nobody) << "a folder root makes goes to the home's owner";
  EXPECT_TRUE(platform::makeFolderInHome(made, box.home(), 0700)) << "an existing folder is accepted";

  const std::string elsewhere = box.path("elsewhere");
  // The link's target is a real folder, so the refusal below is due to the link and not to a
  // missing target.
  testing_support::makeFolders(elsewhere);
  const std::string link = box.home() + "/Linked";
  ASSERT_EQ(symlink(elsewhere.c_str(), link.c_str()), 0);
  EXPECT_FALSE(platform::makeFolderInHome(link, box.home(), 0700)) << "root follows no link of the user's";
  // Same link, same call: only the home's owner changes, and that alone turns the refusal into
  // acceptance.
  ASSERT_EQ(chown(box.home().c_str(), 0, 0), 0);
  EXPECT_TRUE(platform::makeFolderInHome(link, box.home(), 0700)) << "in its own home a link is the owner's choice";
}
