#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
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

class MultiProcessTest : public logging_test::LogTest {
 protected:
  void TearDown() override {
    // Writers of a test that failed half-way would go on in a removed home.
    for (pid_t child : writers) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
    LogTest::TearDown();
  }

  // Forks one writer per number, running body(writer, startFd); they start
  // together with startWriters().
  void forkWriters(const std::function<int(int writer, int startFd)>& body) {
    for (int writer = 0; writer < kWriters; ++writer) {
      int fds[2];
      ASSERT_EQ(pipe(fds), 0);
      pid_t child = fork();
      ASSERT_NE(child, -1);
      if (child == 0) {
        close(fds[1]);
        _exit(body(writer, fds[0]));
      }
      close(fds[0]);
      starts.push_back(fds[1]);
      writers.push_back(child);
    }
  }
  void startWriters() {
    for (int fd : starts) {
      EXPECT_EQ(write(fd, "g", 1), 1);
      close(fd);
    }
    starts.clear();
  }
  // Waits for every writer, which must end with 0.
  void waitForWriters() {
    for (pid_t child : writers) {
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    writers.clear();
  }

  // The names in the Logs folder that begin with prefix, as paths.
  std::vector<std::string> filesNamed(const std::string& prefix) const {
    std::vector<std::string> files;
    DIR* dir = opendir(box.logsFolder().c_str());
    if (!dir) return files;
    while (struct dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name.rfind(prefix, 0) == 0) files.push_back(logPath(name));
    }
    closedir(dir);
    return files;
  }

  std::vector<pid_t> writers;
  std::vector<int> starts;
};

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

  forkWriters(runWriter);
  startWriters();
  waitForWriters();

  // The live file and every rotated copy, together.
  std::vector<std::string> files = filesNamed("Multi");
  EXPECT_GE(files.size(), 2u) << "the file must have been rotated";

  const std::regex whole(
      R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d:\d{3} \| \[INFO\] \| 11111 \| dom \| sub \| comp \|  \|  \| \d+ \| writer (\d) line (\d+) p{60})");
  const std::string filler = "prefilled " + fillerTail;
  std::set<std::pair<int, int>> seen;
  size_t fillers = 0, written = 0;
  for (const std::string& path : files) {
    std::string text = readFile(path);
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
  EXPECT_EQ(seen.size(), static_cast<size_t>(kWriters * kLinesEach)) << "every line exactly once";

  key_t key = ftok(logPath("Multi.log").c_str(), qira::LogTargetDefault::kLockProjectNumber);
  EXPECT_EQ(semget(key, 0, 0), -1) << "the last writer to leave removes the lock";
}

// What the parent and the children of the stuck-lock test share.
struct StuckRun {
  std::atomic<int> stop;
  std::atomic<int> gaveUp[kWriters];
  std::atomic<int> lines[kWriters];
};

void sleepMicros(long micros) {
  struct timespec pause = {0, micros * 1000};
  nanosleep(&pause, nullptr);
}

// Writes numbered lines, with a short wait for the lock, until told to stop;
// tells when its first line has given up on the lock.
int runStuckWriter(int writer, int startFd, StuckRun* run) {
  alarm(60);  // never outlive a broken test
  platform::useManualClock(logging_test::kFixedMillis);
  qira::LogTargetDefault target("STUCK");
  target.setLockWaitLimit(200);
  if (!target.setLogFile("Stuck.log", nullptr)) return 3;
  qira::LoggingCore* core = qira::LoggingCore::getInstance();
  if (!core->registerTarget(&target)) return 4;
  char go;
  if (read(startFd, &go, 1) != 1) return 2;
  qira::Logger logger("STUCK", "22222", "dom", "sub", "comp");
  int line = 0;
  for (; line < 20000 && !run->stop.load(); ++line) {
    logger.info("writer %d line %d", writer, line);
    run->gaveUp[writer].store(1);
    sleepMicros(50);
  }
  run->lines[writer].store(line);
  return core->unregisterTarget(&target) ? 0 : 5;
}

template <typename Predicate>
bool waitUntil(Predicate done) {
  for (int i = 0; i < 10000; ++i) {
    if (done()) return true;
    sleepMicros(1000);
  }
  return false;
}

TEST_F(MultiProcessTest, LinesWrittenPastAStuckLockSurviveTheNextHoldersRotation) {
  testing_support::makeFolders(box.logsFolder());
  const std::string live = logPath("Stuck.log");
  // Just below the threshold: the writers' own lines fill it.
  const std::string fillerTail(kFillerWidth, 'f');
  std::string prefill;
  while (prefill.size() + kFillerWidth + 11 < static_cast<size_t>(kThreshold))
    prefill += "prefilled " + fillerTail + "\n";
  ASSERT_TRUE(testing_support::writeFile(live, prefill));

  void* shared = mmap(nullptr, sizeof(StuckRun), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  StuckRun* run = new (shared) StuckRun();

  forkWriters([run](int writer, int startFd) { return runStuckWriter(writer, startFd, run); });
  int lockId = -1;
  ASSERT_TRUE(waitUntil([&] {
    lockId = semget(ftok(live.c_str(), qira::LogTargetDefault::kLockProjectNumber), 0, 0);
    return lockId != -1 && semctl(lockId, 0, GETVAL) == kWriters;
  })) << "every writer registered";

  // A holder that does not let go for longer than the writers wait.
  logging_test::LockHolder holder;
  ASSERT_TRUE(holder.start(live));
  startWriters();
  ASSERT_TRUE(waitUntil([&] {
    for (auto& flag : run->gaveUp)
      if (!flag.load()) return false;
    return true;
  })) << "every writer gave up on the lock";

  // The next holder waits for the lock and rotates the file, which the
  // writers have filled meanwhile.
  pid_t rotator = fork();
  ASSERT_NE(rotator, -1);
  if (rotator == 0) {
    alarm(60);  // never outlive a broken test
    platform::useManualClock(logging_test::kFixedMillis);
    qira::LogTargetDefault target("ROTATE");
    bool ok = target.setLogFile("Stuck.log", nullptr) &&
              qira::LoggingCore::getInstance()->registerTarget(&target);
    qira::LoggingCore::getInstance()->unregisterTarget(&target);
    _exit(ok ? 0 : 1);
  }
  ASSERT_TRUE(waitUntil([&] { return semctl(lockId, 1, GETNCNT) >= 1; })) << "the rotator waits";
  EXPECT_TRUE(holder.stop());
  int status = 0;
  ASSERT_EQ(waitpid(rotator, &status, 0), rotator);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // A few more lines past the rotation.
  sleepMicros(20000);
  run->stop.store(1);
  waitForWriters();

  const std::vector<std::string> files = filesNamed("Stuck");
  EXPECT_GE(files.size(), 2u) << "the file must have been rotated";
  const std::regex whole(
      R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d:\d{3} \| \[INFO\] \| 22222 \| dom \| sub \| comp \|  \|  \| \d+ \| writer (\d) line (\d+))");
  const std::string filler = "prefilled " + fillerTail;
  std::map<std::pair<int, int>, int> seen;
  for (const std::string& path : files) {
    std::string text = readFile(path);
    EXPECT_TRUE(text.empty() || text.back() == '\n') << path;
    for (const std::string& line : splitLines(text)) {
      std::smatch m;
      if (std::regex_match(line, m, whole))
        ++seen[{std::stoi(m[1]), std::stoi(m[2])}];
      else if (line != filler)
        ADD_FAILURE() << "broken line in " << path << ": " << line.substr(0, 120);
    }
  }
  int lost = 0, twice = 0, total = 0;
  for (int writer = 0; writer < kWriters; ++writer) {
    total += run->lines[writer].load();
    for (int line = 0; line < run->lines[writer].load(); ++line) {
      auto found = seen.find({writer, line});
      if (found == seen.end())
        ++lost;
      else if (found->second > 1)
        ++twice;
    }
  }
  EXPECT_EQ(lost, 0) << "of " << total << " lines (" << twice << " written twice)";
  munmap(shared, sizeof(StuckRun));
}

}  // namespace
