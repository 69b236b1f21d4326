/*
 * Runs the path, folder, copy and file-reading functions against real files and checks what
 * reaches the disk as well as what they return. Tests that touch the disk each get their own
 * Sandbox, and pure path rules are checked from tables of inputs and expected results. The
 * VeskiFolders tests change owners and modes, so they are skipped unless run as root. Where a
 * second process matters, a test forks a child that reports through its exit status alone, because
 * a gtest failure recorded in the child would never reach the parent. SQLite connections held open
 * during a call show how locking and copying affect each other.
 */
#include "databases/veski_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "databases/database_backup.h"
#include "databases/veski_result.h"
#include "tests/support/db_test_util.h"
#include "tests/support/sandbox.h"

namespace {

using testing_support::Sandbox;
using testing_support::makeFolders;
using testing_support::readFile;
using testing_support::writeFile;

// Uses lstat, so a link reports its own mode and not its target's. The mask 07777 keeps the sticky
// bit, which the 01777 checks need. A path that can't be read gives 0, which matches none of the
// modes expected below.
mode_t modeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Slashes at the joint collapse to one, and an empty component leaves the base as it is. The long
// cases sit on each side of the limit: 1000 + 1 slash + 24 = 1025 characters is accepted, while
// 1026 is refused.
TEST(VeskiPaths, AppendJoinsWithOneSlashWithinTheLimit) {
  struct Case {
    std::string base, component;
    bool ok;
    std::string out;
  } cases[] = {
      {"/a/", "//b", true, "/a/b"},
      {"/a", "b", true, "/a/b"},
      {"", "b", true, "/b"},
      {"/a", "", true, "/a"},
      {"/a", "///", true, "/a/"},
      {std::string(1000, 'x'), std::string(25, 'y'), false, "unchanged"},
      {std::string(1000, 'x'), std::string(24, 'y'), true, std::string(1000, 'x') + "/" + std::string(24, 'y')},
  };
  for (const Case& c : cases) {
    // The starting text shows two things: a refused join must leave the output untouched, and a
    // successful one must replace it and not append to it.
    std::string out = "unchanged";
    EXPECT_EQ(veskiPathAppend(c.base, c.component, out), c.ok) << c.base.substr(0, 8) << " + " << c.component;
    EXPECT_EQ(out, c.out) << c.base.substr(0, 8) << " + " << c.component;
  }
}

// Trailing and repeated slashes don't count as components, so "a/b//" splits into "a" and "b". A
// path without a slash has the parent ".", the root is its own parent and name, and an empty path
// gives "." for both.
TEST(VeskiPaths, ParentAndBasenameHaveTheirPosixMeaning) {
  struct Case {
    const char* path;
    const char* parent;
    const char* name;
  } cases[] = {
      {"/usr/lib", "/usr", "lib"}, {"/usr/", "/", "usr"}, {"usr", ".", "usr"},  {"/", "/", "/"},
      {"", ".", "."},              {"a/b//", "a", "b"},   {"//x", "/", "x"},    {"a//b", "a", "b"},
  };
  for (const Case& c : cases) {
    std::string parent, name;
    ASSERT_TRUE(veskiPathParent(c.path, parent));
    ASSERT_TRUE(veskiPathBasename(c.path, name));
    EXPECT_EQ(parent, c.parent) << "dirname of '" << c.path << "'";
    EXPECT_EQ(name, c.name) << "basename of '" << c.path << "'";
  }
}

TEST(VeskiPaths, MakerFolderAndKnownFolders) {
  Sandbox box;
  std::string db = "unchanged";
  ASSERT_TRUE(veskiDbPath(db));
  EXPECT_EQ(db, box.appSupport() + "/Tavrin");
  EXPECT_EQ(veskiGetFolder(kVeskiFolderAppSupport), box.appSupport() + "/Tavrin");
  EXPECT_EQ(veskiGetFolder(kVeskiFolderApplications), box.applications() + "/Tavrin");
  // A value the function has no folder for gives an empty string, so callers must test for that
  // before they build a path on the result.
  EXPECT_EQ(veskiGetFolder(static_cast<veskiKnownForder>(5)), "");

  // The setting now names a folder that was never created. The lookup has to fail and leave its
  // output alone.
  box.set("ZEV_APP_SUPPORT_DIR", box.path("missing"));
  db = "unchanged";
  EXPECT_FALSE(veskiDbPath(db));
  EXPECT_EQ(db, "unchanged");
  // Joining onto an empty base gives a path at the root, as "" + "b" gives "/b" above. A failed
  // lookup must therefore end in an empty string and not go on to the join.
  EXPECT_EQ(veskiGetFolder(kVeskiFolderAppSupport), "") << "never the maker folder at the root";
}

// A link counts as an existing path even when its target is gone, but as neither a file nor a
// folder, whatever it points to. Code that needs a real file must therefore ask veskiFileExists
// and not just veskiPathExists.
TEST(VeskiPaths, ExistenceTestsDoNotFollowLinks) {
  Sandbox box;
  writeFile(box.path("file"), "x");
  ASSERT_EQ(symlink(box.path("file").c_str(), box.path("link").c_str()), 0);
  ASSERT_EQ(symlink(box.path("nowhere").c_str(), box.path("dangling").c_str()), 0);
  struct Case {
    const char* name;
    bool path, file, folder;
  } cases[] = {
      {"file", true, true, false},       {"link", true, false, false}, {"dangling", true, false, false},
      {"home", true, false, true},       {"nothing", false, false, false},
  };
  for (const Case& c : cases) {
    std::string p = box.path(c.name);
    EXPECT_EQ(veskiPathExists(p), c.path) << c.name;
    EXPECT_EQ(veskiFileExists(p), c.file) << c.name;
    EXPECT_EQ(veskiDirectoryExists(p), c.folder) << c.name;
  }
  // 0 is the answer for a missing path, so a caller can't take it as a real time.
  EXPECT_EQ(veskiGetFileModTime(box.path("nothing")), 0);
  EXPECT_GT(veskiGetFileModTime(box.path("file")), 0);
}

// A skip in SetUp keeps the test body from running. The sandbox is a member and is built before
// SetUp, so it exists even for a skipped test.
class VeskiFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "folder creation needs root";
  }
  Sandbox box;
};

TEST_F(VeskiFolders, CreatePathMakesMissingParentsWithMode0775) {
  // With this mask a plain mkdir asking for 0775 would end with 0755, so the 0775 expected below
  // shows that the mask doesn't decide the result. The mask belongs to the whole process and is
  // put back before any check runs.
  const mode_t old = umask(022);
  EXPECT_EQ(veskiCreatePath(box.path("a/b/c")), kVeskOK);
  umask(old);
  for (const char* folder : {"a", "a/b", "a/b/c"}) EXPECT_EQ(modeOf(box.path(folder)), 0775u) << folder;
  EXPECT_EQ(veskiCreatePath(box.path("a/b")), kVeskOK) << "an existing folder";
  EXPECT_EQ(veskiCreateDirectory(box.path("a/b")), kVeskOK);
}

TEST_F(VeskiFolders, SomethingElseInTheWayIsAnIOError) {
  // A regular file stands first where a parent folder is needed, then where the last folder itself
  // should be. Both are errors, unlike a folder that already exists, which is a success.
  writeFile(box.path("file"), "x");
  EXPECT_EQ(veskiCreatePath(box.path("file/sub")), kVeskErrIO);
  EXPECT_EQ(veskiCreatePath(box.path("file")), kVeskErrIO);
  EXPECT_EQ(veskiCreateDirectory(box.path("file")), kVeskErrIO);
  EXPECT_FALSE(veskiPathExists(box.path("file/sub")));
}

TEST_F(VeskiFolders, NonRootIsRefusedBySetting) {
  // The setting takes the place of the real user id, so the refusal can be tested while the
  // process is still root.
  box.set("ZEV_EUID", "501");
  EXPECT_EQ(veskiCreatePath(box.path("x/y")), kVeskErrAccessDenied);
  EXPECT_EQ(veskiCreateDirectory(box.path("x")), kVeskErrAccessDenied);
  EXPECT_FALSE(veskiPathExists(box.path("x")));
  // The folder is made by the test helper because the function under test would refuse. Success
  // here means that existence is looked at before rights.
  makeFolders(box.path("there"));
  EXPECT_EQ(veskiCreatePath(box.path("there")), kVeskOK) << "an existing folder needs no rights";
}

TEST_F(VeskiFolders, NonRootIsRefusedForReal) {
  std::string target = box.path("open/sub");
  makeFolders(box.path("open"));
  // Opening the folder to everyone keeps its own mode from being the reason for the refusal.
  chmod(box.path("open").c_str(), 0777);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // An override left in the environment would answer in place of the real user id, which is what
    // this test is about.
    unsetenv("ZEV_EUID");
    // The group has to change first, since a process that has given up root may no longer change
    // it. Exit code 3 keeps a failed setup apart from a wrong result, which is 1. _exit skips the
    // exit handlers and buffered output inherited from the parent.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    _exit(veskiCreateDirectory(target) == kVeskErrAccessDenied && !veskiPathExists(target) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A shared database needs a writable folder as well as a writable file, because SQLite creates its
// journal beside the database. The sticky bit in 01777 lets everyone add files there but not
// delete those of others.
TEST_F(VeskiFolders, DbAccessSetsOwnersAndModes) {
  struct Case {
    bool shared;
    mode_t folder, file;
  } cases[] = {{false, 0755, 0644}, {true, 01777, 0666}};
  for (const Case& c : cases) {
    std::string folder = box.path(c.shared ? "shared" : "normal");
    makeFolders(folder);
    writeFile(folder + "/db.db", "x");
    // Starting from another owner makes the later check for root and the admin group prove that
    // the call changed them.
    chown(folder.c_str(), 1, 1);
    EXPECT_EQ(veskiSetDbAccess(folder, "db.db", c.shared), kVeskOK);
    EXPECT_EQ(modeOf(folder), c.folder) << "shared " << c.shared;
    EXPECT_EQ(modeOf(folder + "/db.db"), c.file) << "shared " << c.shared;
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, static_cast<gid_t>(ZEV_ADMIN_GID));
  }
  // The folder is left from the first pass of the loop. A database that doesn't exist yet is no
  // error.
  EXPECT_EQ(veskiSetDbAccess(box.path("normal"), "missing.db", false), kVeskOK);
}

// Entries already as wanted are left as they are; any other start, wrong
// mode, wrong owner or both, ends the same.
TEST_F(VeskiFolders, DbAccessEndsTheSameFromEveryStart) {
  struct Start {
    const char* name;
    bool rightModes;
    bool rightOwner;
  } starts[] = {{"already right", true, true},
                {"wrong modes", false, true},
                {"wrong owner", true, false},
                {"both wrong", false, false}};
  for (bool shared : {false, true}) {
    const mode_t folderMode = shared ? 01777 : 0755, fileMode = shared ? 0666 : 0644;
    for (const Start& start : starts) {
      // The suffix gives each pass its own folders, so the shared pass doesn't start from what the
      // first one left.
      const std::string folder = box.path(std::string(start.name) + (shared ? " shared" : ""));
      const std::string file = folder + "/db.db";
      makeFolders(folder);
      writeFile(file, "x");
      for (const std::string& path : {folder, file}) {
        const mode_t right = path == folder ? folderMode : fileMode;
        // 0700 differs from all four wanted modes, so it is a wrong start for folder and file
        // alike, shared or not.
        ASSERT_EQ(chmod(path.c_str(), start.rightModes ? right : 0700), 0);
        ASSERT_EQ(chown(path.c_str(), start.rightOwner ? 0 : 1, start.rightOwner ? ZEV_ADMIN_GID : 1), 0);
      }
      EXPECT_EQ(veskiSetDbAccess(folder, "db.db", shared), kVeskOK);
      for (const std::string& path : {folder, file}) {
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, path == folder ? folderMode : fileMode) << start.name << " " << path;
        EXPECT_EQ(st.st_uid, 0u) << start.name << " " << path;
        EXPECT_EQ(st.st_gid, static_cast<gid_t>(ZEV_ADMIN_GID)) << start.name << " " << path;
      }
    }
  }
}

// In a folder that everyone may write to, the database name can turn out to be a link to some
// other file. Following it would give that file mode 0666 and a new owner. The call still succeeds
// and sets the folder's mode.
TEST_F(VeskiFolders, DbAccessLeavesAPlantedLinkAndItsTargetAlone) {
  std::string folder = box.path("cache");
  makeFolders(folder);
  writeFile(box.path("victim"), "secret");
  chmod(box.path("victim").c_str(), 0600);
  chown(box.path("victim").c_str(), 1, 1);
  ASSERT_EQ(symlink(box.path("victim").c_str(), (folder + "/cache.db").c_str()), 0);
  EXPECT_EQ(veskiSetDbAccess(folder, "cache.db", true), kVeskOK);
  struct stat st;
  ASSERT_EQ(stat(box.path("victim").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, 1u);
  EXPECT_EQ(modeOf(folder), 01777u);
}

// Closing any descriptor of a file drops every POSIX lock this process holds
// on it, so setting the access of a database that one of our connections is
// writing must not hand its lock to other processes.
TEST(VeskiDbAccess, KeepsTheLocksOfThisProcesssConnections) {
  Sandbox box;
  const std::string db = box.path("t.db");
  ASSERT_EQ(dbtest::exec(db, "CREATE TABLE t (x)"), "");
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &writer), SQLITE_OK);
  // BEGIN IMMEDIATE takes the reserved lock at once, without waiting for a first write, and the
  // connection holds it until the ROLLBACK at the end.
  ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  for (bool shared : {false, true}) {
    EXPECT_EQ(veskiSetDbAccess(box.root(), "t.db", shared), kVeskOK);
    EXPECT_EQ(modeOf(db), shared ? 0666u : 0644u);
    // Only another process can test the lock: POSIX locks never conflict within their own process,
    // and a forked child doesn't inherit them.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // SQLite's reserved lock: the byte after its pending byte.
      int fd = open(db.c_str(), O_RDWR);
      struct flock lock = {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      lock.l_start = 0x40000001;
      lock.l_len = 1;
      // F_SETLK fails at once when the byte is locked, and that failure is the good result, exit
      // code 0. Checking fd as well keeps a failed open from passing for a held lock.
      _exit(fd >= 0 && fcntl(fd, F_SETLK, &lock) != 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another process took the write lock";
  }
  sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(writer);
}

TEST(VeskiCopies, CopyWithProgressReportsEachChunkAndEndsWith0644) {
  Sandbox box;
  // Being static, the list can be used by a lambda that captures nothing. It also outlives the
  // test, so it is cleared before use.
  static std::vector<double> calls;
  calls.clear();
  writeFile(box.path("src"), std::string(40000, 'a'));
  // The source gets a narrower mode than the 0644 expected of the copy, which shows that the mode
  // isn't taken from the source.
  chmod(box.path("src").c_str(), 0600);
  auto record = [](double percent) {
    calls.push_back(percent);
    return 0;
  };
  ASSERT_EQ(veskiCopyFileWithProgress(box.path("src"), box.path("dst"), record), 0);
  EXPECT_EQ(readFile(box.path("dst")), std::string(40000, 'a'));
  EXPECT_EQ(modeOf(box.path("dst")), 0644u);
  // 40000 bytes go in chunks of 16384, 16384 and 7232, so the callback sees 40.96, 81.92 and 100
  // percent.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_DOUBLE_EQ(calls[0], 16384 * 100.0 / 40000);
  EXPECT_DOUBLE_EQ(calls[2], 100.0);

  calls.clear();
  // An empty source has no chunk to report, so the callback never runs, yet the destination is
  // still created.
  writeFile(box.path("empty"), "");
  EXPECT_EQ(veskiCopyFileWithProgress(box.path("empty"), box.path("dst2"), record), 0);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(readFile(box.path("dst2")), "");
}

TEST(VeskiCopies, AStoppedOrFailedCopyLeavesTheOldDestinationWhole) {
  Sandbox box;
  writeFile(box.path("src"), std::string(40000, 'n'));
  // A nonzero return from the callback stops the copy, here after the first chunk of three. The
  // result is then 2, while 1 means that the copy failed and 0 that it finished.
  auto stop = [](double) { return 1; };
  EXPECT_EQ(veskiCopyFileWithProgress(box.path("src"), box.path("fresh"), stop), 2);
  EXPECT_FALSE(veskiPathExists(box.path("fresh")));

  writeFile(box.path("old"), "old content");
  EXPECT_EQ(veskiCopyFileWithProgress(box.path("src"), box.path("old"), stop), 2);
  EXPECT_EQ(readFile(box.path("old")), "old content");
  EXPECT_EQ(veskiCopyFileWithProgress(box.path("missing"), box.path("old"), stop), 1);
  EXPECT_EQ(readFile(box.path("old")), "old content");

  std::vector<std::string> files;
  veskiFolderGetFiles(box.root(), files, false);
  // The list holds full paths, so the leading slash ties the match to the start of a file name.
  for (const std::string& f : files) EXPECT_EQ(f.find("/.old."), std::string::npos) << "temporary left: " << f;
}

TEST(VeskiCopies, ACopyOntoItselfIsRefusedAndKeepsTheFile) {
  Sandbox box;
  writeFile(box.path("same"), "keep me");
  // A hard link is a second name for the same file. Comparing the two paths as text would miss it,
  // so the refusal has to rest on the identity of the file.
  ASSERT_EQ(link(box.path("same").c_str(), box.path("hard").c_str()), 0);
  auto go = [](double) { return 0; };
  EXPECT_EQ(veskiCopyFileWithProgress(box.path("same"), box.path("same"), go), 1);
  EXPECT_EQ(veskiCopyFileWithProgress(box.path("same"), box.path("hard"), go), 1);
  EXPECT_FALSE(veskiCopyDatabaseFile(box.path("same"), box.path("same")));
  EXPECT_EQ(readFile(box.path("same")), "keep me");
}

// Follows links and gives 0 on failure. The inode tells a file left in place from one replaced by
// an identical copy, which reading the rows can't show.
ino_t inodeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Renaming a copy over the database itself would leave every open
// connection on a deleted file: the copy is refused and the file stays.
TEST(VeskiCopies, ADatabaseCopiedOrBackedUpOntoItselfKeepsItsInode) {
  Sandbox box;
  std::string maker;
  ASSERT_TRUE(veskiDbPath(maker));
  makeFolders(maker + "/vesk");
  const std::string db = maker + "/vesk/vesk.db";
  ASSERT_EQ(dbtest::exec(db, "CREATE TABLE t (x); INSERT INTO t VALUES ('kept');"), "");
  ASSERT_EQ(link(db.c_str(), box.path("hard.db").c_str()), 0);
  const ino_t inode = inodeOf(db);
  auto go = [](double) { return 0; };
  auto unchanged = [&] {
    EXPECT_EQ(inodeOf(db), inode);
    EXPECT_EQ(dbtest::rows(db, "SELECT x FROM t"), (std::vector<std::string>{"kept"}));
  };
  EXPECT_FALSE(veskiCopyDatabaseFile(db, db));
  unchanged();
  EXPECT_FALSE(veskiCopyDatabaseFile(db, box.path("hard.db")));
  unchanged();
  EXPECT_EQ(veskiCopyFileWithProgress(db, db, go), 1);
  unchanged();
  EXPECT_EQ(veskiCopyFileWithProgress(db, box.path("hard.db"), go), 1);
  unchanged();

  // A backup folder that links to the database folder.
  ASSERT_EQ(symlink((maker + "/vesk").c_str(), (maker + "/backup").c_str()), 0);
  // The source and backup paths differ as text but meet in one file through the linked folder, so
  // this has to be caught as well.
  EXPECT_EQ(veski::backupDatabase("vesk.db"), kVeskErrIO);
  unchanged();
}

TEST(VeskiCopies, DatabaseCopyIsAWholeDatabaseAndNeedsTheFolder) {
  Sandbox box;
  std::string db = box.path("vesk.db");
  ASSERT_EQ(dbtest::exec(db, "CREATE TABLE t (x); INSERT INTO t VALUES ('one'), ('two');"), "");
  // The copy doesn't create a missing destination folder.
  EXPECT_FALSE(veskiCopyDatabaseFile(db, box.path("missing/backup.db")));
  // The old content isn't a database at all, so the rows read back below can only come from a full
  // replacement.
  writeFile(box.path("backup.db"), "stale");
  ASSERT_TRUE(veskiCopyDatabaseFile(db, box.path("backup.db")));
  EXPECT_EQ(dbtest::rows(box.path("backup.db"), "SELECT x FROM t ORDER BY x"),
            (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(modeOf(box.path("backup.db")), 0644u);

  // While another process writes, the copy waits for the lock and then fails
  // rather than copy a half-written file.
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &writer), SQLITE_OK);
  // An exclusive transaction keeps readers out too, not just writers, so the copy can't get the
  // read access it needs while the third row is uncommitted.
  ASSERT_EQ(sqlite3_exec(writer, "BEGIN EXCLUSIVE; INSERT INTO t VALUES ('three');", nullptr, nullptr, nullptr),
            SQLITE_OK);
  EXPECT_FALSE(veskiCopyDatabaseFile(db, box.path("backup.db")));
  sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(writer);
  // Two rows, though the source now has three: the failed copy left the earlier backup as it was.
  EXPECT_EQ(dbtest::rows(box.path("backup.db"), "SELECT count(*) FROM t"), (std::vector<std::string>{"2"}));
}

TEST(VeskiFileContents, LoadsWholeFilesAndListsEveryFileBelowAFolder) {
  Sandbox box;
  // The vector starts with content so that the check below shows loading replaces it and doesn't
  // append.
  std::vector<uint8_t> bytes = {1, 2};
  std::vector<char> chars;
  // The explicit length keeps the zero byte and what follows it. Without it the string would end
  // after "a".
  writeFile(box.path("data"), std::string("a\0b", 3));
  ASSERT_TRUE(veskiLoadFileContents(box.path("data"), bytes));
  EXPECT_EQ(bytes, (std::vector<uint8_t>{'a', 0, 'b'}));
  ASSERT_TRUE(veskiLoadFileContent(box.path("data"), chars));
  EXPECT_EQ(std::string(chars.begin(), chars.end()), std::string("a\0b", 3));
  writeFile(box.path("zero"), "");
  // An empty file is a success with no bytes, and only the return value tells it from a missing
  // file.
  EXPECT_TRUE(veskiLoadFileContents(box.path("zero"), bytes));
  EXPECT_TRUE(bytes.empty());
  EXPECT_FALSE(veskiLoadFileContents(box.path("missing"), bytes));

  std::vector<std::string> files;
  // With true as the last argument, a missing folder counts as success with nothing in the list.
  EXPECT_TRUE(veskiFolderGetFiles(box.path("missing"), files, true));
  EXPECT_TRUE(files.empty());
  makeFolders(box.path("tree/sub/deeper"));
  writeFile(box.path("tree/.hidden"), "");
  writeFile(box.path("tree/top"), "");
  writeFile(box.path("tree/sub/deeper/leaf"), "");
  // The link to a folder is listed as an entry and not entered; otherwise the leaf would show up a
  // second time below tree/link. Real folders are searched but not listed themselves.
  symlink(box.path("tree/sub").c_str(), box.path("tree/link").c_str());
  EXPECT_TRUE(veskiFolderGetFiles(box.path("tree"), files, false));
  // Directory entries come in no fixed order, so the list is sorted before it is compared.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{box.path("tree/.hidden"), box.path("tree/link"),
                                             box.path("tree/sub/deeper/leaf"), box.path("tree/top")}));

  FILE* f = openFile(box.path("data"));
  ASSERT_NE(f, nullptr);
  fclose(f);
  EXPECT_EQ(openFile(box.path("missing")), nullptr);
}

// Equal last components are dropped from both paths until they differ: "/a/b/c" and "/b/c" lose
// "c" and then "b", leaving "/a" and "/". A first path that is already the stop path stays whole,
// even when the last names match, as with "/Applications".
TEST(VeskiPaths, EliminatesMatchingTrailingComponents) {
  struct Case {
    const char* a;
    const char* b;
    const char* stop;
    const char* outA;
    const char* outB;
  } cases[] = {
      {"/Applications/Old/Suite/Tool", "/Volumes/Disk/New/Suite/Tool", "/Applications", "/Applications/Old",
       "/Volumes/Disk/New"},
      {"/x/y", "/x/y", "/x", "/", "/"},
      {"/Applications", "/Volumes/Applications", "/Applications", "/Applications", "/Volumes/Applications"},
      {"/a/b/c", "/b/c", "/", "/a", "/"},
      {"[INSTALLDIR]/Suite/Tool", "/opt/Vendor/Suite/Tool", "[INSTALLDIR]", "[INSTALLDIR]", "/opt/Vendor"},
      {"x/y", "y", "stop", "x", "."},
      {"a", "a/", "none", ".", "."},  // parents stop changing
  };
  for (const Case& c : cases) {
    // Both paths are shortened in place, so the calls work on copies and the messages can still
    // show the originals.
    std::string a = c.a, b = c.b;
    // The result is true even when nothing could be removed, so a caller has to compare the paths
    // to see whether they changed.
    EXPECT_TRUE(EliminateMatchingPathComponentsFromEnd(a, b, c.stop));
    EXPECT_EQ(a, c.outA) << c.a << " / " << c.b;
    EXPECT_EQ(b, c.outB) << c.a << " / " << c.b;
  }
}

}  // namespace
