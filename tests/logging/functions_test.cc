/*
 * Checks the path, file, clock and text helpers of the logging code. The path functions run over
 * tables of input and expected output, where failing rows show that the caller's string is left as
 * it was. The file tests work in the fixture's sandbox, where environment variables such as
 * ZEV_HOME stand in for the user's home, the console user and the system version. Steps within a
 * test build on one another, so a variable set midway holds for the calls below it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <string>

#include "logging/logger.h"
#include "tests/logging/log_test_fixture.h"

namespace {

using testing_support::pathExists;
using testing_support::writeFile;

// Put into an output string before a call, so that a failing function that writes to it anyway is
// noticed.
constexpr char kUnchanged[] = "<unchanged>";

struct PathRow {
  const char* input;
  const char* argument;  // component or extension; unused by some functions
  bool ok;
  const char* expected;  // the output when ok
};

// Runs an in-out path function over its table: on failure the path stays.
void checkInOut(const char* function, bool (*apply)(std::string&, const char*),
                const PathRow* rows, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const PathRow& row = rows[i];
    std::string path = row.input;
    bool ok = apply(path, row.argument);
    EXPECT_EQ(ok, row.ok) << function << "(\"" << row.input << "\", \"" << row.argument << "\")";
    // Failing rows have a null expected text, which must not be turned into a string; they are
    // compared with the input instead.
    EXPECT_EQ(path, row.ok ? row.expected : row.input)
        << function << "(\"" << row.input << "\", \"" << row.argument << "\")";
  }
}

TEST(PathFunctions, InOutPathFunctions) {
  // Slashes around the component are trimmed and doubled ones collapse, so "/tmp" and "/x/" give
  // "/tmp/x". An empty side gives the other one back; only two empty sides fail.
  const PathRow append[] = {
      {"/tmp", "scratch.tiff", true, "/tmp/scratch.tiff"},
      {"/tmp/", "scratch", true, "/tmp/scratch"},
      {"/", "scratch", true, "/scratch"},
      {"", "scratch.tiff", true, "scratch.tiff"},
      {"/tmp", "/x/", true, "/tmp/x"},
      {"/tmp//a", "b", true, "/tmp/a/b"},
      {"/tmp", "", true, "/tmp"},
      {"", "", false, nullptr},
  };
  // The lambda captures nothing, which is what lets it convert to the plain function pointer that
  // checkInOut takes.
  checkInOut("appendPath", [](std::string& p, const char* a) { return qira::appendPath(p, a); },
             append, std::size(append));

  // A slash at the end does not count as a component, so "/tmp/lock/" gives "/tmp". The root is
  // its own parent, while a bare name has no parent to give and fails.
  const PathRow parent[] = {
      {"/tmp/scratch.tiff", "", true, "/tmp"}, {"/tmp/lock/", "", true, "/tmp"},
      {"/tmp/", "", true, "/"},                {"/tmp", "", true, "/"},
      {"/", "", true, "/"},                    {"scratch.tiff", "", false, nullptr},
      {"", "", false, nullptr},
  };
  checkInOut("removeLastPathComponent",
             [](std::string& p, const char*) { return qira::removeLastPathComponent(p); }, parent,
             std::size(parent));

  // Only a dot in the last component starts an extension: "/x/a.b/Nemra" gets ".trace" added and
  // keeps its folder "a.b". Without an old extension the new one is simply appended.
  const PathRow change[] = {
      {"Nemra.log", "trace", true, "Nemra.trace"},
      {"Nemra", "trace", true, "Nemra.trace"},
      {"/x/Logs/Nemra.trace", "debug", true, "/x/Logs/Nemra.debug"},
      {"/x/a.b/Nemra", "trace", true, "/x/a.b/Nemra.trace"},
      {"/", "trace", false, nullptr},
      {"", "trace", false, nullptr},
  };
  checkInOut("changeFileExtension",
             [](std::string& p, const char* a) { return qira::changeFileExtension(p, a); }, change,
             std::size(change));

  // Nothing is replaced here: "scratch." keeps its dot and ends up with two. A slash at the end is
  // dropped first, and an extension that itself holds a slash is refused.
  const PathRow add[] = {
      {"/tmp/scratch.old", "tiff", true, "/tmp/scratch.old.tiff"},
      {"/tmp/scratch.", "tiff", true, "/tmp/scratch..tiff"},
      {"/tmp/", "tiff", true, "/tmp.tiff"},
      {"scratch", "tiff", true, "scratch.tiff"},
      {"scratch", "a/b", false, nullptr},
      {"", "tiff", false, nullptr},
  };
  checkInOut("addFileExtension",
             [](std::string& p, const char* a) { return qira::addFileExtension(p, a); }, add,
             std::size(add));

  // One extension goes at a time, so "scratch..tiff" keeps its first dot. A name that is nothing
  // but a leading dot and text, such as ".tiff", is not taken for an extension.
  const PathRow remove[] = {
      {"/tmp/scratch.tiff", "", true, "/tmp/scratch"}, {"/tmp/", "", true, "/tmp"},
      {"scratch.bundle/", "", true, "scratch"},        {"scratch..tiff", "", true, "scratch."},
      {".tiff", "", true, ".tiff"},                    {"/", "", true, "/"},
      {"/x/a.b/Nemra", "", true, "/x/a.b/Nemra"},      {"", "", false, nullptr},
  };
  checkInOut("removeFileExtension",
             [](std::string& p, const char*) { return qira::removeFileExtension(p); }, remove,
             std::size(remove));
}

TEST(PathFunctions, ExtensionNameAndBaseName) {
  struct ExtensionRow {
    const char* path;
    bool ok;
    const char* extension;
  };
  // This function cuts after the last dot of the whole text, even when the dot is in a folder
  // name, so "/x/a.b/Nemra" gives "b/Nemra". A dot at the end succeeds with an empty extension,
  // while no dot at all fails.
  const ExtensionRow extensions[] = {
      {"Nemra.log", true, "log"},        {"archive.tar.gz", true, "gz"},
      {"/x/a.b/Nemra", true, "b/Nemra"}, {"Nemra.", true, ""},
      {"Nemra", false, nullptr},         {"", false, nullptr},
  };
  for (const ExtensionRow& row : extensions) {
    std::string out = kUnchanged;
    EXPECT_EQ(qira::getFileExtension(row.path, out), row.ok) << row.path;
    EXPECT_EQ(out, row.ok ? row.extension : kUnchanged) << row.path;
  }

  struct NameRow {
    const char* text;
    bool isName;
  };
  const NameRow names[] = {{"Nemra.log", true},       {"/x/Logs/Nemra.log", false},
                           {"Logs/Nemra.log", false}, {"Nemra.log/", false},
                           {"krv.trace", true}};
  for (const NameRow& row : names) EXPECT_EQ(qira::isFileName(row.text), row.isName) << row.text;

  struct BaseRow {
    const char* path;
    const char* base;
  };
  // The same answers as the POSIX basename function, including "/" for the root and "." for an
  // empty path.
  const BaseRow bases[] = {{"/x/Library/Logs/Nemra.log", "Nemra.log"},
                           {"/usr/lib", "lib"},
                           {"/usr/", "usr"},
                           {"/", "/"},
                           {"", "."},
                           {"Nemra.log", "Nemra.log"}};
  for (const BaseRow& row : bases) {
    std::string out = kUnchanged;
    EXPECT_TRUE(qira::getFilePathBaseName(row.path, out)) << row.path;
    EXPECT_EQ(out, row.base) << row.path;
  }
}

class FileFunctions : public logging_test::LogTest {};

TEST_F(FileFunctions, ExistenceFoldersRenameAndSize) {
  std::string file = box.path("file"), folder = box.path("folder"), link = box.path("link");
  ASSERT_TRUE(writeFile(file, "12345"));
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  struct Row {
    std::string path;
    bool file, folder;
  };
  // Links are followed: the link to the file counts as a file.
  const Row rows[] = {{file, true, false}, {folder, false, true}, {link, true, false},
                      {box.path("missing"), false, false}};
  for (const Row& row : rows) {
    EXPECT_EQ(qira::fileExistsAtPath(row.path), row.file) << row.path;
    EXPECT_EQ(qira::folderExitsAtPath(row.path), row.folder) << row.path;
  }

  // Missing parents are made on the way, and a folder that is already there counts as success. A
  // plain file in the middle of the path makes it fail.
  EXPECT_TRUE(qira::createDirectoryPath(box.path("a/b/c")));
  EXPECT_TRUE(qira::folderExitsAtPath(box.path("a/b/c")));
  EXPECT_TRUE(qira::createDirectoryPath(box.path("a/b")));
  EXPECT_FALSE(qira::createDirectoryPath(file + "/below"));

  // No file can have this size, so finding it again after a failed call proves that the output was
  // not written.
  int64_t size = -7;
  EXPECT_TRUE(qira::getFileSize(file, size));
  EXPECT_EQ(size, 5);
  size = -7;
  EXPECT_FALSE(qira::getFileSize(box.path("missing"), size));
  EXPECT_EQ(size, -7);

  EXPECT_TRUE(qira::renamePathToPath(file, box.path("renamed")));
  EXPECT_TRUE(pathExists(box.path("renamed")));
  // The first rename moved the file away, so there is no source left.
  EXPECT_FALSE(qira::renamePathToPath(file, box.path("again")));
}

TEST_F(FileFunctions, LogsFolderIsMadeInTheConsoleUsersHome) {
  std::string logs = kUnchanged;
  ASSERT_TRUE(qira::getTempPath(logs));
  EXPECT_EQ(logs, box.logsFolder());
  struct stat st;
  ASSERT_EQ(stat(logs.c_str(), &st), 0);
  // The logs folder is open to its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Already there: the same answer.
  ASSERT_TRUE(qira::getTempPath(logs));
  EXPECT_EQ(logs, box.logsFolder());

  // A file where the Library folder belongs.
  std::string other = box.path("otherhome");
  testing_support::makeFolders(other);
  ASSERT_TRUE(writeFile(other + "/Library", ""));
  box.set("ZEV_HOME", other);
  logs = kUnchanged;
  EXPECT_FALSE(qira::getTempPath(logs));
  EXPECT_EQ(logs, kUnchanged);

  // A home path longer than the folder buffers allow is refused.
  box.set("ZEV_HOME", "/" + std::string(600, 'h'));
  EXPECT_FALSE(qira::getTempPath(logs));
}

TEST_F(FileFunctions, RootHandsTheFoldersItMakesToTheHomesOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  // Arbitrary ids unlike root's, so folders left with the ids of the running process would be
  // noticed.
  ASSERT_EQ(chown(box.home().c_str(), 4242, 4243), 0);
  std::string logs;
  ASSERT_TRUE(qira::getTempPath(logs));
  // Both levels are checked, because Library is made on the way to Logs and has to change hands
  // too.
  for (const std::string& folder : {box.home() + "/Library", logs}) {
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4242u) << folder;
    EXPECT_EQ(st.st_gid, 4243u) << folder;
  }
}

TEST_F(FileFunctions, HomeFoldersOfTheConsoleAndEffectiveUser) {
  std::string home;
  ASSERT_TRUE(qira::getUserFolder(home));
  EXPECT_EQ(home, box.home());
  // Nobody at the console: the effective user's home.
  box.set("ZEV_CONSOLE_USER", "none");
  ASSERT_TRUE(qira::getUserFolder(home));
  EXPECT_EQ(home, box.home());
  // The effective user's home is made when missing.
  box.set("ZEV_HOME", box.path("fresh/home"));
  ASSERT_TRUE(qira::getUserFolderPath(home));
  EXPECT_EQ(home, box.path("fresh/home"));
  EXPECT_TRUE(qira::folderExitsAtPath(home));
}

// getLogMessage takes the address of a va_list, so it cannot be called with plain arguments; this
// turns them into one.
int formatInto(char* buffer, size_t size, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int n = qira::getLogMessage(buffer, size, format, &arguments);
  va_end(arguments);
  return n;
}

TEST_F(FileFunctions, MessagesNeverPassTheirBuffer) {
  static char buffer[4100];
  const std::string text(5000, 'm');
  memset(buffer, 'Z', sizeof buffer);
  formatInto(buffer, 4096, "%s", text.c_str());
  // The limit is two below the size given: 4096 leaves room for 4094 characters and the terminator
  // at index 4094, and byte 4095 is not touched.
  EXPECT_EQ(strlen(buffer), 4094u);
  EXPECT_EQ(buffer[4095], 'Z');

  struct Row {
    size_t size;
    const char* written;  // nullptr: nothing written at all
  };
  // The same rule at the small end: size 6 holds 4 characters and size 3 holds 1. Sizes 1 and 2
  // hold only the terminator, and size 0 not even that.
  const Row rows[] = {{0, nullptr}, {1, ""}, {2, ""}, {3, "m"}, {6, "mmmm"}};
  for (const Row& row : rows) {
    memset(buffer, 'Z', sizeof buffer);
    formatInto(buffer, row.size, "%s", text.c_str());
    if (row.written)
      EXPECT_STREQ(buffer, row.written) << "size " << row.size;
    else
      EXPECT_EQ(buffer[0], 'Z') << "size " << row.size;
    // The first byte past the given size must still carry the fill. The buffer is larger than the
    // sizes tested, so this read stays inside it.
    EXPECT_EQ(buffer[row.size], 'Z') << "size " << row.size;
  }

  memset(buffer, 'Z', sizeof buffer);
  // Without arguments nothing is formatted, even the terminator is left out, and the length is 0.
  EXPECT_EQ(qira::getLogMessage(buffer, 100, "%s", nullptr), 0);
  EXPECT_EQ(buffer[0], 'Z');
}

TEST_F(FileFunctions, ClockTextsAndVersion) {
  struct timeval now;
  qira::getCurrentTime(now);
  EXPECT_EQ(now.tv_sec, static_cast<time_t>(logging_test::kFixedMillis / 1000));
  // The fixed clock stands 42 milliseconds into its second, which is 42000 microseconds.
  EXPECT_EQ(now.tv_usec, 42000);
  std::string datetime;
  ASSERT_TRUE(qira::getDatetime(datetime));
  EXPECT_EQ(datetime, logging_test::kFixedDatetime);
  box.set("TZ", "JST-9");  // changed without tzset, as a host may do
  ASSERT_TRUE(qira::getDatetime(datetime));
  // In POSIX zone texts the sign is reversed, so JST-9 lies nine hours ahead of UTC, and 13:05:09
  // becomes 22:05:09.
  EXPECT_EQ(datetime, "12-19-2026 22-05-09");
  box.set("TZ", "UTC");

  // The smallest int is written as a difference because 2147483648 does not fit an int, so its
  // negative cannot be written as one int literal.
  for (int value : {0, 7, -5, 10000, 2147483647, -2147483647 - 1})
    EXPECT_EQ(qira::getStringFromInt(value), std::to_string(value));

  long major = -1, minor = -1, patch = -1;
  // No version has been set in the environment yet, so the lookup fails.
  EXPECT_FALSE(qira::utilGetCurrentOSVersion(major, minor, patch));
  box.set("ZEV_OS_VERSION", "10.6.8");
  ASSERT_TRUE(qira::utilGetCurrentOSVersion(major, minor, patch));
  // Packs the three numbers into one check: 10 * 10000 + 6 * 100 + 8 = 100608.
  EXPECT_EQ(major * 10000 + minor * 100 + patch, 100608);
}

}  // namespace
