/*
 * Checks that several processes can append to one log file, and rotate it, without losing, tearing
 * or doubling a line. The parent fills the file to just below the rotation threshold, forks the
 * writers, and holds them at a pipe until all of them exist. Each writer then logs numbered lines
 * through its own target and reports the step that failed in its exit code. After the last one has
 * ended, the parent reads the live file and the rotated copies together and accounts for each
 * line.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "logging/logger.h"
#include "platform/clock.h"
#include "tests/logging/log_test_fixture.h"

namespace {

using logging_test::splitLines;
using testing_support::readFile;

constexpr int kWriters = 4;
constexpr int kLinesEach = 2000;
constexpr int kLinesPerHour = 100;
constexpr int64_t kThreshold = 10485760;
// The writers add about 1.4 MB: the file crosses the threshold once.
constexpr size_t kPrefill = kThreshold - 300000;
// A filler line is 10 + 1000 + 1 = 1011 bytes, so the prefill ends after 10075 lines, 299935 bytes
// below the threshold.
constexpr size_t kFillerWidth = 1000;

class MultiProcessTest : public logging_test::LogTest {};

// Writes its lines through its own target, an hour passing every hundred
// lines so that each writer checks the size now and then.
int runWriter(int writer, int startFd) {
  alarm(60);  // never outlive a broken test
  char go;
  // Blocks until the parent sends the start byte. The return values 2 to 5 each name a different
  // failed step.
  if (read(startFd, &go, 1) != 1) return 2;
  platform::useManualClock(logging_test::kFixedMillis);
  qira::LogTargetDefault target("MULTI");
  if (!target.setLogFile("Multi.log", nullptr)) return 3;
  qira::LoggingCore* core = qira::LoggingCore::getInstance();
  if (!core->registerTarget(&target)) return 4;
  qira::Logger logger("MULTI", "11111", "dom", "sub", "comp");
  const std::string padding(60, 'p');
  for (int line = 0; line < kLinesEach; ++line) {
    // The manual clock belongs to this process, so the other writers' hours do not move.
    if (line % kLinesPerHour == 0) platform::advanceClock(3600 * 1000);
    // The two numbers make each line unique, and the padding lets the parent notice a line that
    // was cut or mixed with another.
    logger.info("writer %d line %d %s", writer, line, padding.c_str());
  }
  return core->unregisterTarget(&target) ? 0 : 5;
}

TEST_F(MultiProcessTest, WritersOfOneFileLeaveWholeLinesAcrossARotation) {
  testing_support::makeFolders(box.logsFolder());
  // Long filler lines: few to check.
  const std::string fillerTail(kFillerWidth, 'f');
  std::string prefill;
  while (prefill.size() < kPrefill) prefill += "prefilled " + fillerTail + "\n";
  ASSERT_TRUE(testing_support::writeFile(logPath("Multi.log"), prefill));
  const size_t prefillLines = splitLines(prefill).size();

  std::vector<pid_t> children;
  std::vector<int> starts;
  for (int writer = 0; writer < kWriters; ++writer) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      close(fds[1]);
      // _exit skips the destructors of the objects inherited from the parent, such as the sandbox,
      // and the test framework's own ending.
      _exit(runWriter(writer, fds[0]));
    }
    close(fds[0]);
    starts.push_back(fds[1]);
    children.push_back(child);
  }
  // The bytes go out only after the last fork, so that the writers run at the same time.
  for (int fd : starts) {
    EXPECT_EQ(write(fd, "g", 1), 1);
    close(fd);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }

  // The live file and every rotated copy, together.
  std::vector<std::string> files;
  DIR* dir = opendir(box.logsFolder().c_str());
  ASSERT_NE(dir, nullptr);
  while (struct dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name.rfind("Multi", 0) == 0) files.push_back(logPath(name));
  }
  closedir(dir);
  EXPECT_GE(files.size(), 2u) << "the file must have been rotated";

  // The two empty columns are code and detail. The groups capture the writer and the line number,
  // and exactly 60 padding letters must end the line.
  const std::regex whole(
      R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d:\d{3} \| \[INFO\] \| 11111 \| dom \| sub \| comp \|  \|  \| \d+ \| writer (\d) line (\d+) p{60})");
  const std::string filler = "prefilled " + fillerTail;
  std::set<std::pair<int, int>> seen;
  size_t fillers = 0, written = 0;
  for (const std::string& path : files) {
    std::string text = readFile(path);
    // Checked on the raw text, because splitLines returns an unfinished last line like a finished
    // one.
    EXPECT_TRUE(text.empty() || text.back() == '\n') << path;
    for (const std::string& line : splitLines(text)) {
      std::smatch m;
      if (std::regex_match(line, m, whole)) {
        ++written;
        seen.insert({std::stoi(m[1]), std::stoi(m[2])});
      } else if (line == filler) {
        ++fillers;
      } else {
        ADD_FAILURE() << "broken line in " << path << ": " << line.substr(0, 120);
      }
    }
  }
  EXPECT_EQ(fillers, prefillLines);
  EXPECT_EQ(written, static_cast<size_t>(kWriters * kLinesEach));
  // A lost line and a doubled one would still add up to 8000 in written; the set would then hold
  // only 7999.
  EXPECT_EQ(seen.size(), static_cast<size_t>(kWriters * kLinesEach)) << "every line exactly once";

  // ftok derives the key from the existing file and the project number, so the live file must
  // still be there. semget without IPC_CREAT only looks the semaphore up.
  key_t key = ftok(logPath("Multi.log").c_str(), qira::LogTargetDefault::kLockProjectNumber);
  EXPECT_EQ(semget(key, 0, 0), -1) << "the last writer to leave removes the lock";
}

}  // namespace
