/*
 * Checks the life of the shared database file: who may create it, with which modes and schema
 * version, how its presence is compared with that of its backup, and how the backup is made. The
 * tests set ZEV_EUID to act as root or as another user, and paths resolve inside a sandbox. Most
 * backup tests first create the database by opening and closing a session, then compare file bytes
 * and folder contents. The last test asks a child process about file locks, since a process cannot
 * see its own through fcntl.
 */
#include "databases/shared_database.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "databases/veski_session.h"
#include "tests/support/db_test_util.h"
#include "tests/support/sandbox.h"

namespace {

using testing_support::pathExists;
using testing_support::readFile;
using testing_support::Sandbox;
using testing_support::writeFile;

// Uses lstat, so a symbolic link shows its own mode and not its target's. A missing file gives 0,
// which matches none of the expected modes. The mask keeps the setuid, setgid and sticky bits, so
// comparing with 0755 also proves that they are clear.
mode_t modeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Keeps hidden names such as ".tmp", so a leftover temporary file is noticed, and drops names that
// start with two dots. The order is that of readdir, which is enough while the tests expect a
// single entry.
std::vector<std::string> entriesOf(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.' || (entry->d_name[1] && entry->d_name[1] != '.')) names.push_back(entry->d_name);
    closedir(dir);
  }
  return names;
}

class SharedDatabase : public ::testing::Test {
 protected:
  void SetUp() override { sandbox.set("ZEV_EUID", "0"); }

  std::string maker() const { return sandbox.appSupport() + "/Tavrin"; }
  std::string database() const { return maker() + "/vesk/vesk.db"; }
  std::string backupFolder() const { return maker() + "/backup"; }
  std::string backup() const { return backupFolder() + "/vesk.db"; }

  // Passing false opens for writing, and such an open creates the folder and the file. The session
  // is closed so that no lock is left on the database.
  void createDatabase() {
    VeskiSession* session = nullptr;
    ASSERT_EQ(veskOpenSession(&session, false), kVeskOK);
    ASSERT_EQ(veskCloseSession(session), kVeskOK);
  }

  Sandbox sandbox;
};

TEST_F(SharedDatabase, NoCreateOpenerAndModTimeAnswerNotFoundWithoutTheFile) {
  // A marker address that must not be dereferenced. It tells an output left untouched apart from
  // one set to null.
  VeskiSession* const sentinel = reinterpret_cast<VeskiSession*>(0x1);
  VeskiSession* session = sentinel;
  EXPECT_EQ(veskOpenSessionNoCreate(&session, false), kVeskErrNotFound);
  EXPECT_EQ(session, sentinel);
  time_t when = 7;
  EXPECT_EQ(veskGetLastModTime(&when), kVeskErrNotFound);
  EXPECT_EQ(when, 7);
  EXPECT_EQ(veskGetLastModTime(nullptr), kVeskErrBadArgument);
  EXPECT_EQ(veskOpenSession(nullptr, false), kVeskErrBadArgument);
  EXPECT_EQ(veskCloseSession(nullptr), kVeskErrBadArgument);
  EXPECT_EQ(veskSessionCommit(nullptr), kVeskErrBadArgument);
  EXPECT_EQ(veskSessionRollback(nullptr), kVeskErrBadArgument);
  EXPECT_EQ(veskOpenSessionNoCreate(nullptr, false), kVeskErrBadArgument);
  // None of the calls above, refused or not found, may create even the outermost folder.
  EXPECT_FALSE(pathExists(maker()));
}

TEST_F(SharedDatabase, FirstReadWriteOpenAsRootCreatesFolderAndFileAtVersion2) {
  createDatabase();
  EXPECT_EQ(modeOf(maker() + "/vesk"), 0755u);
  EXPECT_EQ(modeOf(database()), 0644u);
  // Setting ZEV_EUID does not change the rights of the real process, so ownership is checked only
  // when the tests truly run as root.
  if (geteuid() == 0) {
    struct stat st;
    ASSERT_EQ(stat(database().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, static_cast<gid_t>(ZEV_ADMIN_GID));
  }
  EXPECT_EQ(dbtest::rows(database(), "SELECT value FROM zmr_meta WHERE key = 'schema_version'"),
            std::vector<std::string>{"2"});

  VeskiSession* session = nullptr;
  // With the file in place the opener that creates nothing succeeds too.
  ASSERT_EQ(veskOpenSessionNoCreate(&session, true), kVeskOK);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->kind, 0);
  EXPECT_EQ(veskCloseSession(session), kVeskOK);
  time_t when = 0;
  EXPECT_EQ(veskGetLastModTime(&when), kVeskOK);
  EXPECT_GT(when, 0);
}

TEST_F(SharedDatabase, OpenAsAnotherUserCannotCreateTheFolder) {
  sandbox.set("ZEV_EUID", "1000");
  VeskiSession* session = reinterpret_cast<VeskiSession*>(0x1);
  EXPECT_EQ(veskOpenSession(&session, false), kVeskErrAccessDenied);
  // A failed veskOpenSession sets the session to null, whereas veskOpenSessionNoCreate leaves it
  // as it was when the file is missing.
  EXPECT_EQ(session, nullptr);
  EXPECT_FALSE(pathExists(maker() + "/vesk"));
}

// Only a backup without its database counts as missing. A database without a backup is fine, and
// so is having neither. The files hold a few letters that are no database, so presence alone
// decides the answer.
TEST_F(SharedDatabase, VerifyIntegrityComparesThePresenceOfDatabaseAndBackup) {
  struct Case {
    const char* name;
    bool database, backup;
    veskiResult expected;
  } cases[] = {
      {"neither", false, false, kVeskOK},
      {"backup only", false, true, kVeskErrMissing},
      {"both", true, true, kVeskOK},
      {"database only", true, false, kVeskOK},
  };
  testing_support::makeFolders(maker() + "/vesk");
  testing_support::makeFolders(backupFolder());
  for (const Case& c : cases) {
    // The result is ignored, since the previous case may not have made the file.
    unlink(database().c_str());
    unlink(backup().c_str());
    if (c.database) {
      ASSERT_TRUE(writeFile(database(), "db"));
    }
    if (c.backup) {
      ASSERT_TRUE(writeFile(backup(), "copy"));
    }
    EXPECT_EQ(veskVerifyIntegrity(), c.expected) << c.name;
  }
  // A folder where the database belongs is no database.
  unlink(database().c_str());
  ASSERT_EQ(mkdir(database().c_str(), 0755), 0);
  ASSERT_TRUE(writeFile(backup(), "copy"));
  EXPECT_EQ(veskVerifyIntegrity(), kVeskErrMissing);
}

TEST_F(SharedDatabase, BackupWithoutDatabaseAnswersNotFoundAndMakesNoFolder) {
  EXPECT_EQ(veskBackup(), kVeskErrNotFound);
  EXPECT_FALSE(pathExists(backupFolder()));
}

TEST_F(SharedDatabase, BackupIsAByteCopyReplacedByEachLaterOne) {
  createDatabase();
  ASSERT_EQ(veskBackup(), kVeskOK);
  // The backup folder is writable for its group, but the copy in it is not.
  EXPECT_EQ(modeOf(backupFolder()), 0775u);
  EXPECT_EQ(modeOf(backup()), 0644u);
  EXPECT_EQ(readFile(backup()), readFile(database()));

  ASSERT_EQ(dbtest::exec(database(), "INSERT INTO trov_payload VALUES ('p', 'f', 'n', '1', 's')"), "");
  const std::string changed = readFile(database());
  // Makes sure the insert really changed the file; otherwise the comparison after the second
  // backup would prove nothing.
  ASSERT_NE(readFile(backup()), changed);
  ASSERT_EQ(veskBackup(), kVeskOK);
  EXPECT_EQ(readFile(backup()), changed);
  // A single entry shows that the copy leaves no temporary file beside it.
  EXPECT_EQ(entriesOf(backupFolder()), std::vector<std::string>{"vesk.db"});
}

TEST_F(SharedDatabase, FailedBackupKeepsTheOldCopy) {
  createDatabase();
  ASSERT_EQ(veskBackup(), kVeskOK);
  const std::string good = readFile(backup());
  // What stands there now cannot be read as a database.
  ASSERT_TRUE(writeFile(database(), std::string(4096, 'x')));
  // The failure must come before the old copy is touched, so the last good backup survives a
  // damaged database.
  EXPECT_EQ(veskBackup(), kVeskErrIO);
  EXPECT_EQ(readFile(backup()), good);
  EXPECT_EQ(entriesOf(backupFolder()), std::vector<std::string>{"vesk.db"});
}

TEST_F(SharedDatabase, BackupAsAnotherUserWithoutBackupFolderFailsItsCopy) {
  createDatabase();
  // The switch comes after createDatabase, which needs root to make the folder.
  sandbox.set("ZEV_EUID", "1000");
  EXPECT_EQ(veskBackup(), kVeskErrIO);
  EXPECT_FALSE(pathExists(backupFolder()));
}

// Whether some process other than the caller holds SQLite's reserved lock
// on the file. Asked of the kernel from a child process: the child's copy
// of SQLite's own lock table would answer for the parent.
bool reservedByAnotherProcess(const std::string& path) {
  // SQLite locks this byte, the one after its pending byte at 0x40000000, when a connection starts
  // to write.
  constexpr off_t kReservedByte = 0x40000001;
  // Record locks are not inherited across fork, so the child sees the parent's lock as another
  // process's. Asking from the parent would find no conflict.
  pid_t child = fork();
  if (child == 0) {
    int fd = open(path.c_str(), O_RDWR);
    struct flock probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = kReservedByte;
    probe.l_len = 1;
    // F_GETLK sets l_type to F_UNLCK when nothing conflicts, so exit code 0 means the byte is
    // locked. _exit skips the exit handlers and buffers copied from the parent.
    _exit(fd >= 0 && fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK ? 0 : 1);
  }
  int status = 0;
  // A failed fork or wait, or a file the child cannot open, also answers false.
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A backup must not drop the locks that this process's sessions hold on the
// database, or another process could write it at the same time.
TEST_F(SharedDatabase, BackupKeepsTheLocksOfThisProcessOnTheDatabase) {
  createDatabase();
  VeskiSession* session = nullptr;
  ASSERT_EQ(veskOpenSession(&session, false), kVeskOK);
  ASSERT_EQ(veski::storeOf(session)->queryNR("INSERT INTO trov_payload VALUES ('p', 'f', 'n', '1', 's')"), kVeskOK);
  // Proves that the probe sees the lock before the backup, so the check afterwards means
  // something.
  ASSERT_TRUE(reservedByAnotherProcess(database()));
  // Under POSIX rules, closing any descriptor of a file drops all record locks the process holds
  // on it. A backup that opened and closed the database file itself would release the session's
  // lock here.
  ASSERT_EQ(veskBackup(), kVeskOK);
  EXPECT_TRUE(reservedByAnotherProcess(database())) << "the backup released the session's write lock";
  // Closing commits the insert, which shows that the session was still able to write after the
  // backup.
  EXPECT_EQ(veskCloseSession(session), kVeskOK);
  EXPECT_EQ(dbtest::rows(database(), "SELECT payloadID FROM trov_payload"), std::vector<std::string>{"p"});
}

}  // namespace
