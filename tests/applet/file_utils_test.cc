/*
 * Runs the file helpers against real files and compares what they return with what is on the disk
 * afterwards. Most tests work below a sandbox folder, write files or links there, call one helper
 * and look at the path, the content, the mode or the log. Links get special attention, since
 * removing one must leave its target alone. Failed writes must leave neither a changed file nor a
 * stray one, which is checked by counting the entries of the sandbox root. Tests that change
 * owners are skipped unless they run as root.
 */
#include "applet/file_utils.h"

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "applet/logger.h"
#include "tests/applet/child_process.h"
#include "tests/applet/log_lines.h"
#include "tests/support/sandbox.h"

namespace {

using testing_support::Sandbox;
using testing_support::pathExists;
using testing_support::readFile;
using testing_support::writeFile;

// chown() reads -1 as "leave this id as it is". Passed where a test has no interest in the owner,
// so that it can run without root.
constexpr uid_t kNoUid = static_cast<uid_t>(-1);
constexpr gid_t kNoGid = static_cast<gid_t>(-1);

// stat() follows links, so a link to a folder counts as a folder, as the "link" row below expects.
bool isFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Hidden names such as ".x" are listed, so a hidden temporary file would be counted too; names
// that begin with two dots are left out. A folder that cannot be opened gives an empty list.
std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (struct dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.' || (entry->d_name[1] && entry->d_name[1] != '.'))
        names.push_back(entry->d_name);
    closedir(dir);
  }
  return names;
}

class FileUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override { Logger::getInstance()->initialize(4, nullptr, nullptr); }
  bool logged(const std::string& message) {
    return testing_support::logHasMessage(sandbox.logsFolder() + "/Nemra.log", message);
  }
  Sandbox sandbox;
};

TEST_F(FileUtilsTest, CreateDirectoryEndsWithAFolderOrFails) {
  writeFile(sandbox.path("file"), "x");
  symlink(sandbox.root().c_str(), sandbox.path("link").c_str());
  struct Row {
    const char* path;  // inside the root
    bool result;
  } rows[] = {
      {"a/b/c", true},   // three missing levels
      {"a/b/c", true},   // again: nothing changes
      {"link", true},    // a link to a folder is a folder
      {"file", false},   // a file is there
      {"file/sub", false},
  };
  // The rows run in order on the same sandbox: the second "a/b/c" meets the folders made by the
  // first. The result always agrees with whether a folder is there at the end.
  for (const Row& row : rows) {
    const std::string path = sandbox.path(row.path);
    EXPECT_EQ(utilCreateDirectory(path.c_str(), kNoUid, kNoGid, 0775), row.result) << row.path;
    EXPECT_EQ(isFolder(path), row.result) << row.path;
  }
  EXPECT_FALSE(utilCreateDirectory(nullptr, kNoUid, kNoGid, 0775));
  // The file that stood in the way twice was neither replaced nor changed.
  EXPECT_EQ(readFile(sandbox.path("file")), "x");
}

TEST_F(FileUtilsTest, CreateDirectoryGivesOwnerAndModeToTheLastFolderOnly) {
  if (geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
  const std::string path = sandbox.path("p/q");
  ASSERT_TRUE(utilCreateDirectory(path.c_str(), 1234, 2345, 0770));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 2345u);
  // The mode must be exact. Under the common umask 022, mkdir() alone would turn 0770 into 0750.
  EXPECT_EQ(st.st_mode & 07777, 0770u);
  // "p" was missing as well and was made on the way, yet it stays with root, the user running the
  // test.
  ASSERT_EQ(stat(sandbox.path("p").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
}

TEST_F(FileUtilsTest, TempFoldersAreNewUuidFoldersUnderTmp) {
  std::string first, second;
  ASSERT_TRUE(utilCreateTempFolder(first));
  ASSERT_TRUE(utilCreateTempFolder(second));
  for (const std::string& folder : {first, second}) {
    ASSERT_EQ(folder.rfind("/tmp/", 0), 0u) << folder;
    // Skips the five characters of "/tmp/". The 36 that remain are 32 hexadecimal digits in upper
    // case and four hyphens.
    const std::string name = folder.substr(5);
    EXPECT_EQ(name.size(), 36u) << folder;
    EXPECT_EQ(name.find_first_not_of("0123456789ABCDEF-"), std::string::npos) << folder;
    EXPECT_TRUE(isFolder(folder)) << folder;
  }
  EXPECT_NE(first, second);
  // These folders lie outside the sandbox, so the test removes them itself.
  EXPECT_TRUE(utilRemovePath(first));
  EXPECT_TRUE(utilRemovePath(second));
  EXPECT_FALSE(pathExists(first));
}

TEST_F(FileUtilsTest, RemovePathTakesEverythingButLinkTargets) {
  testing_support::makeFolders(sandbox.path("tree/a/b"));
  testing_support::makeFolders(sandbox.path("outside"));
  writeFile(sandbox.path("tree/a/b/file"), "x");
  writeFile(sandbox.path("outside/kept"), "kept");
  // The link sits inside the tree and points out of it. Following it during the removal would
  // delete "outside/kept".
  symlink(sandbox.path("outside").c_str(), sandbox.path("tree/a/link").c_str());

  EXPECT_TRUE(utilRemovePath(sandbox.path("tree")));
  EXPECT_FALSE(pathExists(sandbox.path("tree")));
  EXPECT_EQ(readFile(sandbox.path("outside/kept")), "kept");

  // An empty path counts as success with nothing to do, while a missing path fails and logs the
  // system's error text.
  EXPECT_TRUE(utilRemovePath(""));
  EXPECT_FALSE(utilRemovePath(sandbox.path("missing")));
  EXPECT_TRUE(logged("NOTE Could not remove existing backup path. Error No such file or directory."));
}

TEST_F(FileUtilsTest, DeleteFileLeavesFoldersAndLinkTargets) {
  testing_support::makeFolders(sandbox.path("folder"));
  writeFile(sandbox.path("file"), "x");
  writeFile(sandbox.path("target"), "t");
  symlink(sandbox.path("target").c_str(), sandbox.path("link").c_str());
  struct Row {
    const char* path;
    bool existsBefore;  // utilFileExistsAtPath
    bool existsAfter;   // anything at the path afterwards
  } rows[] = {
      {"folder", false, true},
      {"missing", false, false},
      {"file", true, false},
      {"link", true, false},
  };
  for (const Row& row : rows) {
    const std::string path = sandbox.path(row.path);
    EXPECT_EQ(utilFileExistsAtPath(path), row.existsBefore) << row.path;
    // The answer is true in every row, even for the folder that stays and the path that never
    // existed, so it does not tell whether something was deleted. Only the look at the path
    // afterwards does.
    EXPECT_TRUE(utilDeleteFileIfExitsAtPath(path)) << row.path;
    EXPECT_EQ(pathExists(path), row.existsAfter) << row.path;
  }
  EXPECT_EQ(readFile(sandbox.path("target")), "t");
}

TEST_F(FileUtilsTest, RootDeletesNothingThroughALinkBelowAnotherUsersHome) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  const std::string home = sandbox.home();
  const std::string rootOnly = sandbox.path("root-only");
  testing_support::makeFolders(rootOnly);
  ASSERT_TRUE(writeFile(rootOnly + "/updaterState.xml", "root's"));
  ASSERT_TRUE(writeFile(rootOnly + "/target.xml", "root's"));
  ASSERT_TRUE(writeFile(home + "/plain.xml", "user's"));
  ASSERT_EQ(symlink(rootOnly.c_str(), (home + "/Folder").c_str()), 0);
  ASSERT_EQ(symlink((rootOnly + "/target.xml").c_str(), (home + "/link.xml").c_str()), 0);
  // Done after the links are in place. From here on the home belongs to another user while
  // "root-only" still belongs to root, which is the situation under test.
  ASSERT_EQ(chown(home.c_str(), 65534, 65534), 0);
  const struct {
    const char* below;  // the home
    bool gone;          // nothing at the path afterwards
  } rows[] = {
      {"/Folder/updaterState.xml", false},  // a link in the way: not followed
      {"/link.xml", true},                  // the link goes, not its target
      {"/plain.xml", true},
  };
  for (const auto& row : rows) {
    EXPECT_TRUE(utilDeleteFileIfExitsAtPath(home + row.below)) << row.below;
    struct stat st;
    // lstat() does not follow a link at the end of the path, so "/link.xml" is gone once the link
    // itself is. It does follow "Folder" in the middle, so the first row sees root's file still
    // there.
    EXPECT_EQ(lstat((home + row.below).c_str(), &st) != 0, row.gone) << row.below;
  }
  EXPECT_EQ(readFile(rootOnly + "/updaterState.xml"), "root's");
  EXPECT_EQ(readFile(rootOnly + "/target.xml"), "root's");
}

TEST_F(FileUtilsTest, WriteDataReplacesTheFileKeepingItsMode) {
  const std::string path = sandbox.path("data");
  writeFile(path, "old content");
  chmod(path.c_str(), 0640);
  // The zero byte in the middle shows that the given size counts: text handling would stop after
  // "n".
  const char bytes[] = {'n', 0, 'w'};
  ASSERT_TRUE(utilWriteDataToFile(bytes, sizeof bytes, path));
  EXPECT_EQ(readFile(path), std::string(bytes, sizeof bytes));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The replaced file was set to 0640 before the write, and the new content must not bring another
  // mode with it.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_FALSE(utilWriteDataToFile(bytes, sizeof bytes, ""));
  EXPECT_FALSE(utilWriteDataToFile(bytes, sizeof bytes, sandbox.path("missing/data")));
  EXPECT_EQ(entries(sandbox.root()).size(), 4u);  // home, appsupport, applications, data
}

TEST_F(FileUtilsTest, FailedWriteLeavesTheOldFileWhole) {
  const std::string path = sandbox.path("data");
  const std::string old(4096, 'o');
  writeFile(path, old);
  // The disk "fills up" in the middle of the write.
  int code = testing_support::runInChild([&] {
    // Writing past the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets
    // write() fail with an error that the helper has to handle.
    signal(SIGXFSZ, SIG_IGN);
    // The 100000 new bytes pass the limit of 8192, so the write can begin but not finish. The old
    // file, with 4096 bytes, stays below it.
    struct rlimit limit = {8192, 8192};
    setrlimit(RLIMIT_FSIZE, &limit);
    const std::string big(100000, 'n');
    return !utilWriteDataToFile(big.data(), big.size(), path);
  });
  // 0 means that the helper reported the failure; a child ended by a signal would give 128 or
  // more.
  EXPECT_EQ(code, 0);
  EXPECT_EQ(readFile(path), old);
  EXPECT_EQ(entries(sandbox.root()).size(), 4u) << "a temporary file stayed behind";
}

TEST_F(FileUtilsTest, Base64FilesAreWrittenOnlyWhenTheTextDecodes) {
  const std::string file = sandbox.path("decoded");
  // The text ends inside a group, so decoding fails and no file may appear, not even one with the
  // "abc" that came before.
  EXPECT_FALSE(utilWriteBase64DataToFile("YWJjZ", 5, file));
  EXPECT_TRUE(logged("Failed to decode from base 64."));
  EXPECT_FALSE(pathExists(file));
  EXPECT_FALSE(utilWriteBase64DataToFile(nullptr, 0, file));
  ASSERT_TRUE(utilWriteBase64DataToFile("YWJj", 0, file));  // the length is not used
  EXPECT_EQ(readFile(file), "abc");
}

TEST_F(FileUtilsTest, SaveBase64DataNamesTheFileAndMakesTheFolder) {
  const std::string folder = sandbox.path("icons/new");
  std::string path;
  ASSERT_TRUE(utilSaveBase64DataToFolder("aWNvbg==", 9, folder, nullptr, path));
  ASSERT_EQ(path.rfind(folder + "/", 0), 0u);
  // Without a given name the file gets one of 36 characters, after the folder and one slash. Both
  // missing levels of "icons/new" were made on the way.
  EXPECT_EQ(path.size(), folder.size() + 1 + 36);
  EXPECT_EQ(readFile(path), "icon");

  std::string named;
  // A file that already has the given name is overwritten.
  writeFile(folder + "/given", "old");
  ASSERT_TRUE(utilSaveBase64DataToFolder("bmV3", 4, folder, "given", named));
  EXPECT_EQ(named, folder + "/given");
  EXPECT_EQ(readFile(named), "new");

  // On failure the output path keeps its old value, so a caller must look at the result before
  // using it.
  std::string unchanged = "before";
  EXPECT_FALSE(utilSaveBase64DataToFolder("b", 1, folder, "bad", unchanged));
  EXPECT_EQ(unchanged, "before");
  EXPECT_FALSE(pathExists(folder + "/bad"));
}

}  // namespace
