/*
 * Runs log targets against real files in a sandbox and checks when a full log is rotated, what the
 * copy is called and what stays behind when a copy fails. The live file is written first, then
 * registering a target or logging a line triggers the size check, and the files on disk are
 * compared byte by byte. The stopped clock makes the time stamp in each copy's name predictable.
 * Cases that limit file size run in a forked child, so the limit and any fatal signal stay out of
 * the test process. Further tests call the copy, naming and rename functions directly.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "logging/logger.h"
#include "logging/rotation_functions.h"
#include "tests/logging/log_test_fixture.h"

namespace {

using logging_test::kFixedDatetime;
using logging_test::splitLines;
using testing_support::pathExists;
using testing_support::readFile;
using testing_support::writeFile;

// 10 * 1024 * 1024 bytes. A file of exactly this size is rotated, one byte less is not.
constexpr int64_t kThreshold = 10485760;

// Whole lines of varying text, cut to exactly size bytes.
std::string pattern(size_t size) {
  std::string text;
  // The loop overshoots by less than one line, at most 26 bytes, so the 64 spare bytes avoid a
  // reallocation.
  text.reserve(size + 64);
  for (unsigned i = 0; text.size() < size; ++i) text += "prefilled line " + std::to_string(i * 7919u) + "\n";
  // The cut usually falls inside the last line, so the text may not end in a newline and the next
  // logged line can join that remnant. Size 0 gives an empty string.
  text.resize(size);
  return text;
}

class RotationTest : public logging_test::LogTest {
 protected:
  qira::LoggingCore* core = qira::LoggingCore::getInstance();
  std::string live() const { return logPath("Nemra.log"); }
  // The suffix goes between the stamp and the extension: "-1" gives "Nemra 12-19-2026
  // 13-05-09-1.log".
  std::string copyNamed(const std::string& datetime, const std::string& suffix = "") const {
    return logPath("Nemra " + datetime + suffix + ".log");
  }
  // A live file at the threshold; returns its content.
  std::string fullLiveFile() {
    testing_support::makeFolders(box.logsFolder());
    std::string content = pattern(kThreshold);
    // ASSERT_TRUE needs a function returning void, so a failed write is only recorded here and the
    // caller still gets the content.
    EXPECT_TRUE(writeFile(live(), content));
    return content;
  }
  // Runs body in a forked child that ends with body's code; the wait status.
  template <typename Body>
  int statusOfChild(Body body) {
    pid_t child = fork();
    if (child == 0) {
      alarm(30);  // never outlive a broken test
      // _exit skips exit handlers and static destructors, so the child never runs the rest of the
      // test program or flushes output buffers inherited from the parent.
      _exit(body());
    }
    int status = 0;
    // If fork fails, waitpid is not called and status stays 0, which reads as a normal exit with
    // code 0. The failure recorded here keeps such a test from passing.
    if (child == -1 || waitpid(child, &status, 0) != child) ADD_FAILURE() << "no child";
    return status;
  }
};

TEST_F(RotationTest, RotatesAtExactlyTenMebibytesAtRegistration) {
  struct Row {
    int64_t size;
    bool rotates;
  };
  const Row rows[] = {{kThreshold - 1, false}, {kThreshold, true}};
  for (const Row& row : rows) {
    qira::LogTargetDefault target("ROT");
    testing_support::makeFolders(box.logsFolder());
    const std::string content = pattern(static_cast<size_t>(row.size));
    ASSERT_TRUE(writeFile(live(), content));
    ASSERT_TRUE(target.setLogFile("Nemra.log", nullptr));
    // Registration makes the size check, so the line logged next already lands in the new live
    // file if the row rotates.
    ASSERT_TRUE(core->registerTarget(&target)) << row.size;
    qira::Logger("ROT").info("after the check");
    core->unregisterTarget(&target);

    std::string now = readFile(live());
    if (row.rotates) {
      EXPECT_EQ(readFile(copyNamed(kFixedDatetime)), content) << "copy must be byte-identical";
      ASSERT_EQ(splitLines(now).size(), 1u) << row.size;
      EXPECT_NE(now.find("after the check"), std::string::npos);
    } else {
      EXPECT_FALSE(pathExists(copyNamed(kFixedDatetime))) << row.size;
      // Without a rotation the old bytes stay as a prefix and the new line is appended after them.
      EXPECT_EQ(now.substr(0, content.size()), content);
      EXPECT_GT(now.size(), content.size());
    }
    // Both names must be free for the next row, or its copy would get a suffix. Removing a copy
    // that was never made just fails, and the result is ignored.
    remove(live().c_str());
    remove(copyNamed(kFixedDatetime).c_str());
  }
}

TEST_F(RotationTest, SizeIsCheckedAgainWithTheFirstLineAfterAnHour) {
  qira::LogTargetDefault target("HOUR");
  ASSERT_TRUE(target.setLogFile("Nemra.log", nullptr));
  ASSERT_TRUE(core->registerTarget(&target));
  qira::Logger logger("HOUR");
  logger.info("small");
  // Another writer fills the file behind this target's back.
  {
    // The target's own first line is kept in front, so the file ends up one line larger than the
    // threshold.
    std::string grown = readFile(live()) + pattern(kThreshold);
    ASSERT_TRUE(writeFile(live(), grown));
  }
  // 3599 seconds take the clock from 13:05:09 to 14:05:08, one second short of the hour.
  platform::advanceClock(3599 * 1000);
  logger.info("within the hour");
  EXPECT_FALSE(pathExists(copyNamed("12-19-2026 14-05-08")));
  platform::advanceClock(1000);
  logger.info("an hour after registration");  // checks with the previous line's time
  logger.info("rotated before this line");
  core->unregisterTarget(&target);

  // The stamp is the time of the rotation, not of registration: 13:05:09 plus 3599 and 1 seconds
  // is 14:05:09. The line logged at the full hour still goes to the old file, and the one after it
  // starts the new file.
  std::vector<std::string> copied = splitLines(readFile(copyNamed("12-19-2026 14-05-09")));
  ASSERT_FALSE(copied.empty());
  EXPECT_NE(copied.back().find("an hour after registration"), std::string::npos);
  std::vector<std::string> lines = splitLines(readFile(live()));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("rotated before this line"), std::string::npos);
}

TEST_F(RotationTest, TakenCopyNameGetsASuffixAndStaysUntouched) {
  qira::LogTargetDefault target("SUF");
  const std::string content = pattern(kThreshold);
  ASSERT_TRUE(writeFile(live(), content));
  ASSERT_TRUE(writeFile(copyNamed(kFixedDatetime), "someone else's"));
  ASSERT_TRUE(writeFile(copyNamed(kFixedDatetime, "-1"), "also taken"));
  ASSERT_TRUE(target.setLogFile("Nemra.log", nullptr));
  ASSERT_TRUE(core->registerTarget(&target));
  core->unregisterTarget(&target);
  EXPECT_EQ(readFile(copyNamed(kFixedDatetime)), "someone else's");
  EXPECT_EQ(readFile(copyNamed(kFixedDatetime, "-1")), "also taken");
  // The plain name and "-1" are taken, so the copy moves on to "-2". The live file ends up empty
  // because nothing is logged after registration.
  EXPECT_EQ(readFile(copyNamed(kFixedDatetime, "-2")), content);
  EXPECT_TRUE(readFile(live()).empty());
}

TEST_F(RotationTest, FailedCopyNeverEmptiesTheLiveFile) {
  const std::string content = fullLiveFile();
  int status = statusOfChild([] {
    // A file size limit stands in for a full disk: the copy stops at 1 MiB.
    signal(SIGXFSZ, SIG_IGN);
    // 1 << 20 is 1048576 bytes, a tenth of the live file. With SIGXFSZ ignored, a write past the
    // limit fails with EFBIG instead of ending the process, so the error path of the copy runs.
    struct rlimit limit = {1 << 20, 1 << 20};
    setrlimit(RLIMIT_FSIZE, &limit);
    qira::LogTargetDefault target("FULL");
    // Registration must succeed even though the rotation it starts fails.
    bool ok = target.setLogFile("Nemra.log", nullptr) &&
              qira::LoggingCore::getInstance()->registerTarget(&target);
    qira::LoggingCore::getInstance()->unregisterTarget(&target);
    return ok ? 0 : 1;
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the target stays usable";
  EXPECT_EQ(readFile(live()), content);
  EXPECT_FALSE(pathExists(copyNamed(kFixedDatetime))) << "a half copy is removed";
  EXPECT_FALSE(pathExists(logPath(qira::rotationTemporaryName("Nemra.log"))))
      << "under its temporary name too";
}

TEST_F(RotationTest, CopyRunsToTheEndOfEveryBlock) {
  // The sizes lie on and around multiples of 4096, plus the empty file, so a lost or repeated last
  // block would show.
  for (size_t size : {size_t{0}, size_t{1}, size_t{4095}, size_t{4096}, size_t{8192}, size_t{8193}}) {
    const std::string content = pattern(size);
    std::string from = box.path("from"), to = box.path("to");
    ASSERT_TRUE(writeFile(from, content));
    // For sizes 0 and 1 this text is longer than the source, so a copy that did not truncate would
    // leave its tail.
    ASSERT_TRUE(writeFile(to, "longer old content that must be cut away entirely"));
    EXPECT_TRUE(qira::copyContentOfFileToFile(from, to)) << size;
    EXPECT_EQ(readFile(to), content) << size;
  }
  EXPECT_FALSE(qira::copyContentOfFileToFile(box.path("missing"), box.path("to")));
  // The loop left "from" in place, so only the destination can make this call fail.
  EXPECT_FALSE(qira::copyContentOfFileToFile(box.path("from"), box.path("no/such/folder")));
}

TEST_F(RotationTest, CopyNamesCarryTheDateAndTime) {
  struct Row {
    const char* path;
    const char* expected;
  };
  const Row rows[] = {
      {"/x/Logs/Nemra.log", "/x/Logs/Nemra 12-19-2026 13-05-09.log"},
      {"Nemra.log", "Nemra 12-19-2026 13-05-09.log"},
      {"/x/Logs/archive.tar.gz", "/x/Logs/archive.tar 12-19-2026 13-05-09.gz"},
      // No extension: the text after a period in a folder name is no extension.
      {"/x/a.b/Nemra", "/x/a.b/Nemra 12-19-2026 13-05-09"},
  };
  for (const Row& row : rows) {
    std::string path = row.path;
    // The path is changed in place. The stamp goes before the last period of the file name, so
    // "archive.tar.gz" keeps only ".gz" behind it.
    EXPECT_TRUE(qira::appendTimeStampToFile(path));
    EXPECT_EQ(path, row.expected) << row.path;
  }
}

TEST_F(RotationTest, RenameMovesTheLiveFileToAFreeName) {
  qira::LogTargetDefault target("REN");
  ASSERT_TRUE(target.setLogFile("Nemra.log", nullptr));
  ASSERT_TRUE(writeFile(live(), "old lines\n"));
  ASSERT_TRUE(writeFile(copyNamed(kFixedDatetime), "taken"));
  // Unlike a rotation, a rename tries no suffix: a taken name makes it fail and leaves both files
  // alone.
  EXPECT_FALSE(target.renameLogFile());
  EXPECT_TRUE(target.getRenamedFilePath().empty());
  EXPECT_EQ(readFile(live()), "old lines\n");
  EXPECT_EQ(readFile(copyNamed(kFixedDatetime)), "taken");

  // Stamps count whole seconds, so one second is enough for a free name: 13-05-09 becomes
  // 13-05-10.
  platform::advanceClock(1000);
  ASSERT_TRUE(target.renameLogFile());
  EXPECT_EQ(target.getRenamedFilePath(), copyNamed("12-19-2026 13-05-10"));
  EXPECT_EQ(readFile(copyNamed("12-19-2026 13-05-10")), "old lines\n");
  EXPECT_FALSE(pathExists(live()));
}

// Returns bare names of all entries, hidden ones included, so comparing sets also reveals leftover
// temporaries. A folder that can't be opened gives an empty set.
std::set<std::string> namesIn(const std::string& folder) {
  std::set<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return names;
  while (struct dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  closedir(dir);
  return names;
}

TEST_F(RotationTest, AKillMidCopyLeavesNoTornCopyAndTheNextRotationCleansUp) {
  const std::string content = fullLiveFile();
  int status = statusOfChild([] {
    // Past 1 MiB the next write kills the process (SIGXFSZ), in the
    // middle of the copy.
    struct rlimit noCore = {0, 0};
    // SIGXFSZ dumps core by default; a zero limit stops the dying child from leaving a core file.
    setrlimit(RLIMIT_CORE, &noCore);
    struct rlimit limit = {1 << 20, 1 << 20};
    setrlimit(RLIMIT_FSIZE, &limit);
    qira::LogTargetDefault target("KILL");
    if (target.setLogFile("Nemra.log", nullptr))
      qira::LoggingCore::getInstance()->registerTarget(&target);
    // Reached only if the copy was not killed; the parent's WIFSIGNALED check then fails.
    return 0;
  });
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child must die mid-copy";
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
  // Comparing with == keeps a mismatch from printing 10 MiB of text, as EXPECT_EQ would.
  EXPECT_TRUE(readFile(live()) == content) << "the live file keeps every line";
  for (const std::string& name : namesIn(box.logsFolder())) {
    // The space after "Nemra" picks the stamped copies and passes over "Nemra.log". Any file under
    // such a name must be complete.
    if (name.rfind("Nemra ", 0) == 0) {
      EXPECT_TRUE(readFile(logPath(name)) == content) << "torn " << name;
    }
  }

  // This process has no size limit and the live file is still full, so registering repeats the
  // rotation under the same stamp.
  qira::LogTargetDefault target("NEXT");
  ASSERT_TRUE(target.setLogFile("Nemra.log", nullptr));
  ASSERT_TRUE(core->registerTarget(&target));
  core->unregisterTarget(&target);
  EXPECT_EQ(namesIn(box.logsFolder()),
            (std::set<std::string>{"Nemra.log", "Nemra " + std::string(kFixedDatetime) + ".log"}))
      << "the killed copy's temporary is gone";
  EXPECT_TRUE(readFile(copyNamed(kFixedDatetime)) == content);
  EXPECT_TRUE(readFile(live()).empty());
}

TEST_F(RotationTest, OnlyRegularFilesAreCopied) {
  struct Row {
    const char* name;
    void (*make)(const std::string& path);
  } rows[] = {
      {"fifo", [](const std::string& path) { mkfifo(path.c_str(), 0666); }},
      {"folder", [](const std::string& path) { mkdir(path.c_str(), 0755); }},
  };
  for (const Row& row : rows) {
    const std::string source = box.path(std::string("special-") + row.name);
    // Nothing ever writes to the fifo, so a plain blocking open for reading would hang here
    // instead of returning false.
    row.make(source);
    const std::string copy = box.path(std::string("copy-") + row.name);
    EXPECT_FALSE(qira::copyContentOfFileToFile(source, copy)) << row.name;
    EXPECT_FALSE(pathExists(copy)) << row.name;
    std::string rotated = copy;
    // Listing the folder before and after catches any file left behind, whatever its name.
    const std::set<std::string> before = namesIn(box.root());
    EXPECT_FALSE(qira::copyContentOfFileToNewFile(source, rotated)) << row.name;
    EXPECT_EQ(namesIn(box.root()), before) << row.name << ": nothing made";
  }
}

TEST_F(RotationTest, RootRotationFollowsNoLinkPlantedInTheLogsFolder) {
  // Giving the home to another user needs root, and only root's writes could pass through the
  // links into the 0700 folder.
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  testing_support::makeFolders(box.logsFolder());
  const std::string secret = box.path("secret");
  testing_support::makeFolders(secret);
  chmod(secret.c_str(), 0700);
  ASSERT_TRUE(writeFile(secret + "/a", "root only a"));
  ASSERT_TRUE(writeFile(secret + "/b", "root only b"));
  const std::string content = pattern(kThreshold);
  ASSERT_TRUE(writeFile(live(), content));
  // At the temporary's name and at the copy's final name.
  ASSERT_EQ(symlink((secret + "/a").c_str(), logPath(qira::rotationTemporaryName("Nemra.log")).c_str()), 0);
  ASSERT_EQ(symlink((secret + "/b").c_str(), copyNamed(kFixedDatetime).c_str()), 0);
  // Only the home folder itself changes owner; chown does not descend into the Logs folder.
  ASSERT_EQ(chown(box.home().c_str(), 65534, 65534), 0);

  qira::LogTargetDefault target("RLNK");
  ASSERT_TRUE(target.setLogFile("Nemra.log", nullptr));
  ASSERT_TRUE(core->registerTarget(&target));
  core->unregisterTarget(&target);
  ASSERT_EQ(chown(box.home().c_str(), 0, 0), 0);

  EXPECT_EQ(readFile(secret + "/a"), "root only a");
  EXPECT_EQ(readFile(secret + "/b"), "root only b");
  EXPECT_EQ(namesIn(secret), (std::set<std::string>{"a", "b"}));
  struct stat st;
  // lstat examines the link itself, where stat would report on the file it points to.
  ASSERT_EQ(lstat(copyNamed(kFixedDatetime).c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "a taken name is left as it is";
  // The link occupies the plain stamped name, so the copy takes "-1".
  EXPECT_TRUE(readFile(copyNamed(kFixedDatetime, "-1")) == content);
  // The link planted at the temporary name must be gone as well, while the file it pointed to is
  // unchanged.
  EXPECT_FALSE(pathExists(logPath(qira::rotationTemporaryName("Nemra.log"))));
  EXPECT_TRUE(readFile(live()).empty());
}

}  // namespace
