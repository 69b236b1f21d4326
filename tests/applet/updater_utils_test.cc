// The updater utilities: the state file's folders, the quota arithmetic on
// a fake, the disk-space answer and the notification over a private bus.
#include "applet/updater_utils.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "applet/logger.h"
#include "applet/path_utils.h"
#include "platform/notification_listener.h"
#include "platform/quota.h"
#include "tests/support/sandbox.h"

// POSIX leaves it to the program to declare this. The bus daemon below is started with it.
extern char** environ;

namespace {

using testing_support::pathExists;

class UpdaterUtilsTest : public ::testing::Test {
 protected:
  // Repeated for each test because each has its own sandbox, and the log read back by the tests
  // lies in it.
  void SetUp() override { Logger::getInstance()->initialize(6, "ZEVNative", nullptr); }
  // The fakes are locals of the test bodies, so the pointer to one must not be left for the next
  // test.
  void TearDown() override { platform::setQuotaFake(nullptr); }

  std::string log() const {
    return testing_support::readFile(box.logsFolder() + "/Nemra.log");
  }
  bool logHas(const std::string& text) const { return log().find(text) != std::string::npos; }

  std::string stateFolder() const {
    return box.home() + "/Library/Application Support/Tavrin/OMXUpdater";
  }

  testing_support::Sandbox box;
};

// A path that cannot be read gives 0, which equals none of the expected modes.
mode_t modeOf(const std::string& path) {
  struct stat st;
  // The mask drops the file type and keeps the permission, set-id and sticky bits.
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST_F(UpdaterUtilsTest, StatePathCreatesOnlyTheMissingFolders) {
  // The log front has made Library already; its mode is left alone.
  const std::string library = box.home() + "/Library";
  testing_support::makeFolders(library);
  // Set explicitly because the umask may have narrowed the mode at creation. 0755 also differs
  // from the 0700 given to new folders, so a change would show.
  ASSERT_EQ(chmod(library.c_str(), 0755), 0);
  std::string path;
  ASSERT_TRUE(getUpdaterStateXMLPath(path));
  EXPECT_EQ(path, stateFolder() + "/updaterState.xml");
  EXPECT_FALSE(pathExists(path)) << "the file itself is not made";
  EXPECT_EQ(modeOf(library), 0755u) << "an existing folder is left as it was";
  const char* made[] = {"/Library/Application Support", "/Library/Application Support/Tavrin",
                        "/Library/Application Support/Tavrin/OMXUpdater"};
  for (const char* folder : made) EXPECT_EQ(modeOf(box.home() + folder), 0700u) << folder;

  // All there already: the same answer.
  std::string again;
  ASSERT_TRUE(getUpdaterStateXMLPath(again));
  EXPECT_EQ(again, path);
}

TEST_F(UpdaterUtilsTest, RootHandsTheStateFoldersItMakesToTheHomesOwner) {
  // Giving files to another user takes root's rights.
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  // The two ids differ from each other, so swapping owner and group would be noticed.
  ASSERT_EQ(chown(box.home().c_str(), 4242, 4243), 0);
  // Library is the log front's and stays whoever's it is.
  const std::string library = box.home() + "/Library";
  testing_support::makeFolders(library);
  // Library now belongs to root while the home belongs to 4242. The new folders lie below Library,
  // so their expected owner can only come from the home and not from the parent folder.
  ASSERT_EQ(chown(library.c_str(), 0, 0), 0);
  std::string path;
  ASSERT_TRUE(getUpdaterStateXMLPath(path));
  const char* made[] = {"/Library/Application Support", "/Library/Application Support/Tavrin",
                        "/Library/Application Support/Tavrin/OMXUpdater"};
  for (const char* folder : made) {
    struct stat st;
    ASSERT_EQ(stat((box.home() + folder).c_str(), &st), 0) << folder;
    EXPECT_EQ(st.st_uid, 4242u) << folder;
    EXPECT_EQ(st.st_gid, 4243u) << folder;
  }
  struct stat st;
  ASSERT_EQ(stat(library.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u) << "an existing folder keeps its owner";
}

TEST_F(UpdaterUtilsTest, StatePathFailsAtAFileInTheWay) {
  const std::string blocker = box.home() + "/Library/Application Support";
  testing_support::makeFolders(box.home() + "/Library");
  // A regular file where a folder is needed makes the creation fail partway, after Library.
  ASSERT_TRUE(testing_support::writeFile(blocker, "not a folder"));
  std::string path = "unchanged";
  EXPECT_FALSE(getUpdaterStateXMLPath(path));
  // The caller's string is written on success only.
  EXPECT_EQ(path, "unchanged");
  EXPECT_TRUE(logHas("[FATAL]")) << log();
  EXPECT_TRUE(logHas("Error creating path: " + blocker));
  EXPECT_FALSE(pathExists(blocker + "/Tavrin"));
}

// Marks an output that was not written. 0 would not do, since it is a real answer in several rows.
constexpr uint64_t kUntouched = 77;

TEST_F(UpdaterUtilsTest, QuotaArithmetic) {
  // Each row feeds the fake one state answer and one record answer, as pairs of return value and
  // errno, and gives the expected status, bytes and log text.
  const struct Row {
    const char* name;
    const char* euid;
    platform::QuotaCall state;
    int enabled;
    platform::QuotaCall record;
    platform::UserQuota quota;  // hard, soft, in use
    // 1 means a quota applies, 0 that none does, and -1 that a query failed.
    int status;
    // The limit minus the use, with a soft limit taking precedence over the hard one: 500 - 100 =
    // 400. Use above the limit gives 0, since 1000 - 5000 would wrap round in an unsigned number.
    // Root's row leaves the value untouched.
    uint64_t bytesLeft;
    const char* line;  // expected in the log; "" for a silent call
  } rows[] = {
      {"root", "0", {0, 0}, 1, {0, 0}, {1000, 0, 10}, 0, kUntouched, ""},
      {"no support ENOTSUP", "1000", {-1, ENOTSUP}, 0, {0, 0}, {}, 0, 0, ""},
      {"no support ENOSYS", "1000", {-1, ENOSYS}, 0, {0, 0}, {}, 0, 0, ""},
      {"no support EOPNOTSUPP", "1000", {-1, EOPNOTSUPP}, 0, {0, 0}, {}, 0, 0, ""},
      {"state fails", "1000", {-1, EIO}, 0, {0, 0}, {}, -1, 0,
       "Error util_GetQuotaSize got global errorno (5). error msg -- Input/output error"},
      {"quotas off", "1000", {0, 0}, 0, {0, 0}, {1000, 0, 10}, 0, 0, ""},
      {"record fails", "1000", {0, 0}, 1, {-1, EACCES}, {}, -1, 0,
       "Error util_GetQuotaSize got error (-1) while querying quota information."},
      {"hard limit only", "1000", {0, 0}, 1, {0, 0}, {1000, 0, 400}, 1, 600,
       "isQutoaEnabled 1 userID 1000 "},
      {"at the limit", "1000", {0, 0}, 1, {0, 0}, {1000, 0, 1000}, 1, 0, ""},
      {"over the limit", "1000", {0, 0}, 1, {0, 0}, {1000, 0, 5000}, 1, 0, ""},
      {"soft limit first", "1000", {0, 0}, 1, {0, 0}, {1000, 500, 100}, 1, 400, ""},
      {"no limit", "1000", {0, 0}, 1, {0, 0}, {0, 0, 100}, 0, 0,
       "Note there is Quota on system and not configured or zero quotaLimit specified for this "
       "user. Treating as quota not enabled."},
  };
  for (const Row& row : rows) {
    box.set("ZEV_EUID", row.euid);
    platform::QuotaFake fake;
    fake.stateCall = row.state;
    fake.enabled = row.enabled;
    fake.recordCall = row.record;
    fake.quota = row.quota;
    platform::setQuotaFake(&fake);
    // The log grows over all rows, so the checks look only at what this call added.
    const std::string before = log();
    uint64_t bytes = kUntouched;
    EXPECT_EQ(util_GetQuotaSize(box.root(), bytes), row.status) << row.name;
    EXPECT_EQ(bytes, row.bytesLeft) << row.name;
    const std::string added = log().substr(before.size());
    if (row.line[0]) {
      EXPECT_NE(added.find(row.line), std::string::npos) << row.name << "\n" << added;
    }
    // A fatal line must appear exactly when the status is -1.
    EXPECT_EQ(added.find("[FATAL]") != std::string::npos, row.status == -1) << row.name;
    // For root, and after a failed state call, the user's record must not be asked for.
    if (std::string(row.euid) == "0" || row.state.error != 0) {
      EXPECT_EQ(fake.recordQueries, 0) << row.name;
    }
    // A system without quota support is an ordinary case and logs nothing. On Linux EOPNOTSUPP has
    // the same value as ENOTSUP, so its row is covered here too.
    if (row.state.error == ENOTSUP || row.state.error == ENOSYS) {
      EXPECT_EQ(added, "") << row.name;
    }
    if (fake.recordQueries) {
      // The record must be that of the effective user set through the environment, not of the
      // account running the test.
      EXPECT_EQ(fake.lastUid, 1000u) << row.name;
    }
    // Root is answered before the first query, everyone else after exactly one state query.
    EXPECT_EQ(fake.stateQueries, std::string(row.euid) == "0" ? 0 : 1) << row.name;
  }
}

TEST_F(UpdaterUtilsTest, DiskSpaceIsTheQuotaLeftElseTheFreeSpace) {
  std::string volume;
  // The volume of an existing folder serves as the expected value for a path below it that does
  // not exist yet.
  ASSERT_TRUE(util_getVolumePath(box.root(), volume));
  const struct Row {
    const char* name;
    const char* euid;
    platform::QuotaCall state;
    int enabled;
    // When a quota applies, its remainder is the answer even where it exceeds the free space: 1 <<
    // 50 gives 1125899906842624 although the fake has 1073741824 bytes free. A failed quota query
    // gives no answer at all and does not fall back to the free space.
    platform::UserQuota quota;
    bool freeSucceeds;
    bool answered;
    const char* text;  // the answer, or the untouched out string
    const char* line;
  } rows[] = {
      {"quota", "1000", {0, 0}, 1, {1000, 0, 400}, true, true, "600", "availableQuotaSize ... 600"},
      {"quota spent", "1000", {0, 0}, 1, {1000, 0, 4000}, true, true, "0", ""},
      {"quota above free space", "1000", {0, 0}, 1, {1ull << 50, 0, 0}, true, true,
       "1125899906842624", ""},
      {"no quota", "1000", {0, 0}, 0, {}, true, true, "1073741824",
       "freeDiskSpace ... 1073741824"},
      {"root", "0", {-1, EIO}, 1, {}, true, true, "1073741824", ""},
      {"quota error", "1000", {-1, EIO}, 0, {}, true, false, "unchanged",
       "Error util_GetQuotaSize got error."},
      {"no free space known", "1000", {0, 0}, 0, {}, false, false, "unchanged",
       "Error getting the free disk space of "},
  };
  for (const Row& row : rows) {
    box.set("ZEV_EUID", row.euid);
    platform::QuotaFake fake;
    fake.stateCall = row.state;
    fake.enabled = row.enabled;
    fake.quota = row.quota;
    fake.freeSucceeds = row.freeSucceeds;
    // 1 GiB, unlike any quota figure in the rows, so the text shows which source answered.
    fake.freeBytes = 1073741824;
    fake.freeError = EIO;
    platform::setQuotaFake(&fake);
    std::string out = "unchanged";
    EXPECT_EQ(utilGetDiskSpace(box.path("not/yet/made"), out), row.answered) << row.name;
    EXPECT_EQ(out, row.text) << row.name;
    // The free space or quota must be asked for on the volume found above, although the path
    // itself has not been made.
    EXPECT_EQ(fake.lastPath, volume) << row.name;
    if (row.line[0]) {
      EXPECT_TRUE(logHas(row.line)) << row.name;
    }
  }
  platform::setQuotaFake(nullptr);
  std::string out = "unchanged";
  // A relative path already fails at finding the volume, so no space is queried.
  EXPECT_FALSE(utilGetDiskSpace("relative/path", out));
  EXPECT_EQ(out, "unchanged");
  EXPECT_TRUE(logHas("Error util_getVolumePath failed to get the volume path."));
}

TEST_F(UpdaterUtilsTest, DiskSpaceOfThisMachineIsADecimalNumber) {
  std::string out;
  ASSERT_TRUE(utilGetDiskSpace(box.root(), out));
  ASSERT_FALSE(out.empty());
  // The amount depends on the machine, so only the form is checked: no sign, unit or separator.
  EXPECT_EQ(out.find_first_not_of("0123456789"), std::string::npos) << out;
}

// A session bus of the test's own, stopped at the end.
class PrivateSessionBus {
 public:
  // Any failure leaves the address empty, and the caller tests for that.
  explicit PrivateSessionBus(const std::string& socket) {
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the daemon. The copy made onto its standard output
    // does not inherit the flag and stays open.
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    const std::string listen = "--address=unix:path=" + socket;
    char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>("--session"),
                    const_cast<char*>(listen.c_str()), const_cast<char*>("--print-address"),
                    const_cast<char*>("--nofork"), nullptr};
    // posix_spawnp may leave anything in pid when it fails, so it is reset for the destructor's
    // check.
    if (posix_spawnp(&pid, "dbus-daemon", &actions, nullptr, argv, environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // With this end still open here, a daemon that died would not show as end of file, and the
    // loop below would sit out its full wait.
    close(fds[1]);
    // The daemon prints its address once it listens.
    struct pollfd wait = {fds[0], POLLIN, 0};
    char c;
    // Reads a byte at a time up to the newline, waiting at most ten seconds for each. End of file,
    // an error or the timeout also ends the loop.
    while (pid > 0 && poll(&wait, 1, 10000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n')
      address += c;
    close(fds[0]);
  }
  ~PrivateSessionBus() {
    // Without the check, a pid of -1 would send the signal to every process the user may signal.
    if (pid > 0) {
      kill(pid, SIGTERM);
      // Reaps the daemon, so that no zombie is left and its socket is no longer served when the
      // sandbox goes.
      waitpid(pid, nullptr, 0);
    }
  }
  // Two copies would both stop the same process id.
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  std::string address;

 private:
  pid_t pid = -1;
};

TEST_F(UpdaterUtilsTest, NotificationArrivesOnTheSessionBus) {
  PrivateSessionBus bus(box.path("bus"));
  if (bus.address.empty()) GTEST_SKIP() << "dbus-daemon could not be started";
  box.set("DBUS_SESSION_BUS_ADDRESS", bus.address);
  // Both overrides are cleared so that the first notification shows the default names.
  box.unset("ZEV_UPDATE_NOTIFIER_ID");
  box.unset("ZEV_UPDATE_UI_NOTIFICATION");

  platform::NotificationListener listener;
  std::string error;
  // The listener must be on the bus before anything is sent, or it would miss the notification.
  ASSERT_TRUE(listener.open(error)) << error;

  sendUpdateUINotification();
  std::string name, object;
  ASSERT_TRUE(listener.next(10000, name, object));
  EXPECT_EQ(object, "com.tavrin.omxupdater.notifier");
  EXPECT_EQ(name, "com.tavrin.omxupdater.notifier.updateUI");
  EXPECT_TRUE(logHas("Sending Notification to update Notifier"));

  // Overriding the id changes the object and also the name, which is built as the id plus
  // ".updateUI".
  box.set("ZEV_UPDATE_NOTIFIER_ID", "org.example.notifier");
  sendUpdateUINotification();
  ASSERT_TRUE(listener.next(10000, name, object));
  EXPECT_EQ(object, "org.example.notifier");
  EXPECT_EQ(name, "org.example.notifier.updateUI");

  // An explicit notification name replaces the built one, while the object still comes from the id
  // set before.
  box.set("ZEV_UPDATE_UI_NOTIFICATION", "org.example.notifier.refresh");
  sendUpdateUINotification();
  ASSERT_TRUE(listener.next(10000, name, object));
  EXPECT_EQ(object, "org.example.notifier");
  EXPECT_EQ(name, "org.example.notifier.refresh");
}

TEST_F(UpdaterUtilsTest, NoSessionBusCostsOnlyADebugLine) {
  // Nothing listens at this socket, so connecting fails. The attempt is still logged first, and
  // the failure must not reach the error levels.
  box.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + box.path("no-bus-here"));
  sendUpdateUINotification();
  EXPECT_TRUE(logHas("Sending Notification to update Notifier"));
  EXPECT_TRUE(logHas("Notification to update Notifier not sent: "));
  EXPECT_FALSE(logHas("[FATAL]"));
  EXPECT_FALSE(logHas("[ERROR]"));
}

}  // namespace
