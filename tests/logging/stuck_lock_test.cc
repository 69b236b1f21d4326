// Lines written without the file's lock: by a writer that gave up on a
// stuck holder, and by one that never takes the lock. Holders are forked
// processes stepped through pipes, so that the lock changes hands exactly
// where a test wants it to.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>

#include "logging/logger.h"
#include "tests/logging/log_test_fixture.h"

namespace {

using logging_test::kFixedDatetime;
using logging_test::splitLines;
using testing_support::readFile;
using testing_support::writeFile;

constexpr int kProject = qira::LogTargetDefault::kLockProjectNumber;
constexpr int64_t kThreshold = qira::LogTargetDefault::kRotationSize;
// Bounds of the holders' own waits; a test that works never comes near them.
constexpr int kHolderWaitMillis = 10000;
constexpr int kPollRounds = 10000;  // of 1 ms
// A writer gives up on a stuck lock at once, and waits long for a lock that
// moved on, so that a holder surely sees it waiting.
constexpr int kGiveUpMillis = 1;
constexpr int kWaitAgainMillis = 10000;
constexpr char kMovingLine[] = "line past the moving lock";

void sleepMillis(long millis) {
  struct timespec pause = {0, millis * 1000000L};
  nanosleep(&pause, nullptr);
}

// The file target, with what it keeps of a stuck lock in view.
class Target : public qira::LogTargetDefault {
 public:
  using LogTargetDefault::LogTargetDefault;
  bool stuck() const { return lockStuck; }
  const qira::BinaryLock::Mark& mark() const { return stuckMark; }
  bool markNow(qira::BinaryLock::Mark& now) const { return lock && lock->lastChange(now); }
};

// A forked process stepped through two pipes: a byte down for each command,
// a byte up for each answer.
class SteppedChild {
 public:
  SteppedChild() = default;
  SteppedChild(const SteppedChild&) = delete;
  SteppedChild& operator=(const SteppedChild&) = delete;
  ~SteppedChild() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {commands_, answers_})
      if (fd >= 0) close(fd);
  }

  // Forks a child that ends with body(commands, answers).
  template <typename Body>
  bool start(Body body) {
    int down[2], up[2];
    if (pipe(down) != 0 || pipe(up) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      alarm(30);  // never outlive a broken test
      close(down[1]);
      close(up[0]);
      _exit(body(down[0], up[1]));
    }
    close(down[0]);
    close(up[1]);
    commands_ = down[1];
    answers_ = up[0];
    return pid_ > 0;
  }
  bool send(char command) { return write(commands_, &command, 1) == 1; }
  char answer() {
    char c = 0;
    return read(answers_, &c, 1) == 1 ? c : 0;
  }
  char ask(char command) { return send(command) ? answer() : 0; }
  // Sends the command 'q' (not the end of the pipe: children forked later
  // hold copies of it) and waits; true when the child ended with 0.
  bool stop() {
    int status = 0;
    const bool ok = send('q') && waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status) &&
                    WEXITSTATUS(status) == 0;
    pid_ = -1;
    return ok;
  }

 private:
  pid_t pid_ = -1;
  int commands_ = -1, answers_ = -1;
};

// A process attached to a log file's lock that takes the lock and gives it
// back on command: the lock changes hands with nobody attaching or
// detaching meanwhile.
class Holder {
 public:
  // Forks the holder; true once it is attached to the lock of path.
  bool start(const std::string& path) {
    return child_.start([&path](int in, int out) { return serve(path, in, out); }) &&
           child_.answer() == 'y';
  }
  // True once it holds the lock.
  bool take() { return child_.ask('t') == 'y'; }
  // True once it has given the lock back.
  bool release() { return child_.ask('r') == 'y'; }
  // Watches for a writer waiting for the lock, and gives the lock back as
  // soon as one does; endWatch() ends that and tells whether one waited.
  bool watch() { return child_.send('w'); }
  bool endWatch(bool& waited) {
    const char answer = child_.ask('s');
    waited = answer == 'W';
    return answer == 'W' || answer == 'N';
  }
  // Once the file holds kMovingLine, empties it and gives the lock back;
  // finish() tells that this was done.
  bool emptyOnceItHoldsTheLine() { return child_.send('e'); }
  bool finish() { return child_.answer() == 'y'; }
  // Ends the holder, which must not hold the lock; true when it ended well.
  bool stop() { return child_.stop(); }

 private:
  static int serve(const std::string& path, int in, int out) {
    auto answer = [out](char c) { return write(out, &c, 1) == 1; };
    qira::BinaryLock lock;
    lock.setWaitLimit(kHolderWaitMillis);
    const int set = semget(ftok(path.c_str(), kProject), 0, 0);
    if (!lock.create(path, kProject) || set == -1 || !answer('y')) return 1;
    bool held = false;
    for (;;) {
      char command;
      if (read(in, &command, 1) != 1) return 2;
      switch (command) {
        case 't':
          if (!held) held = lock.wait();
          answer(held ? 'y' : 'n');
          break;
        case 'r':
          answer(held && lock.release() ? 'y' : 'n');
          held = false;
          break;
        case 'w': {
          bool waited = false;
          struct pollfd next = {in, POLLIN, 0};
          while (poll(&next, 1, 1) == 0) {
            if (held && semctl(set, 1, GETNCNT) > 0) {
              waited = true;
              held = !lock.release();
            }
          }
          if (read(in, &command, 1) != 1 || command != 's') return 3;
          answer(waited ? 'W' : 'N');
          break;
        }
        case 'e': {
          bool emptied = false;
          for (int round = 0; held && !emptied && round < kPollRounds; ++round) {
            if (readFile(path).find(kMovingLine) != std::string::npos)
              emptied = truncate(path.c_str(), 0) == 0;
            else
              sleepMillis(1);
          }
          answer(emptied && lock.release() ? 'y' : 'n');
          held = false;
          break;
        }
        case 'q':
          return held || !lock.finalize() ? 4 : 0;
        default:
          return 5;
      }
    }
  }

  SteppedChild child_;
};

class StuckLockTest : public logging_test::LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    // A holder that died must fail the test, not kill it.
    signal(SIGPIPE, SIG_IGN);
    testing_support::makeFolders(box.logsFolder());
  }

  // Registers target on name; true when its lock is there.
  bool registerOn(Target& target, const std::string& name) {
    return target.setLogFile(name.c_str(), nullptr) && core->registerTarget(&target) &&
           semget(ftok(logPath(name).c_str(), kProject), 0, 0) != -1;
  }
  // Writes one line while from holds the lock; the writer gives up on it.
  void getStuckOn(Target& target, Holder& from) {
    ASSERT_TRUE(from.take());
    target.setLockWaitLimit(kGiveUpMillis);
    qira::Logger(target.getIdentifier().c_str()).info("stuck on the first holder");
    ASSERT_TRUE(target.stuck());
    target.setLockWaitLimit(kWaitAgainMillis);
  }
  // How many lines of the file hold text.
  static int countOf(const std::string& path, const std::string& text) {
    int n = 0;
    for (const std::string& line : splitLines(readFile(path)))
      if (line.find(text) != std::string::npos) ++n;
    return n;
  }

  qira::LoggingCore* core = qira::LoggingCore::getInstance();
};

// Waits for the next second when most of this one is gone: the few steps
// that follow then share the second of the lock's last change.
void atTheStartOfASecond() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  if (now.tv_nsec > 200000000L) {
    struct timespec rest = {0, 1000000000L - now.tv_nsec};
    nanosleep(&rest, nullptr);
  }
}

TEST_F(StuckLockTest, ALockHandedOnWithinOneSecondIsWaitedForAgain) {
  // A hand-over that crosses into the next second is seen by the time
  // alone: such a run shows nothing and is tried again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const std::string name = "Hand" + std::to_string(attempt) + ".log";
    Target target("HAND");
    ASSERT_TRUE(registerOn(target, name));
    Holder a, b;
    ASSERT_TRUE(a.start(logPath(name)));
    ASSERT_TRUE(b.start(logPath(name)));
    atTheStartOfASecond();
    getStuckOn(target, a);
    ASSERT_TRUE(a.release());
    ASSERT_TRUE(b.take());
    qira::BinaryLock::Mark now;
    ASSERT_TRUE(target.markNow(now));
    const bool sameSecond = now.seconds == target.mark().seconds;
    if (sameSecond) {
      EXPECT_NE(now.pid, target.mark().pid) << "another holder";
      ASSERT_TRUE(b.watch());
      qira::Logger("HAND").info("after the hand-over");
      bool waited = false;
      ASSERT_TRUE(b.endWatch(waited));
      EXPECT_TRUE(waited) << "the next line waits for the new holder";
      EXPECT_FALSE(target.stuck()) << "and takes the lock";
      EXPECT_EQ(countOf(logPath(name), "after the hand-over"), 1);
    } else {
      ASSERT_TRUE(b.release());
    }
    EXPECT_TRUE(a.stop());
    EXPECT_TRUE(b.stop());
    core->unregisterTarget(&target);
    if (sameSecond) return;
  }
  FAIL() << "the lock never changed hands within one second";
}

TEST_F(StuckLockTest, ALockThatKeepsChangingHandsIsWaitedForOnlyOnce) {
  Target target("TURN");
  ASSERT_TRUE(registerOn(target, "Turn.log"));
  Holder holders[2];
  for (Holder& holder : holders) ASSERT_TRUE(holder.start(logPath("Turn.log")));
  getStuckOn(target, holders[0]);
  const qira::BinaryLock::Mark first = target.mark();
  // The lock moves on; the next line waits for it once, and gives up.
  ASSERT_TRUE(holders[0].release());
  ASSERT_TRUE(holders[1].take());
  target.setLockWaitLimit(kGiveUpMillis);
  qira::Logger logger("TURN");
  logger.info("waits once");
  ASSERT_TRUE(target.stuck());
  ASSERT_NE(target.mark().pid, first.pid) << "the first move was waited for, and the wait ran out";
  target.setLockWaitLimit(kWaitAgainMillis);
  // Each later move is not.
  for (int line = 0; line < 3; ++line) {
    Holder& from = holders[(line + 1) % 2];
    Holder& to = holders[line % 2];
    ASSERT_TRUE(from.release());
    ASSERT_TRUE(to.take());
    ASSERT_TRUE(to.watch());
    logger.info("moved %d", line);
    bool waited = true;
    ASSERT_TRUE(to.endWatch(waited));
    EXPECT_FALSE(waited) << "line " << line << " waited again";
    EXPECT_EQ(countOf(logPath("Turn.log"), "moved " + std::to_string(line)), 1);
  }
  ASSERT_TRUE(holders[0].release());
  for (Holder& holder : holders) EXPECT_TRUE(holder.stop());
  core->unregisterTarget(&target);
}

Holder* gHandFrom = nullptr;
Holder* gHandTo = nullptr;
bool gHandedOn = false;

// The lock changes hands after the writer's look at it and before its
// append; the new holder empties the file once the line is in.
void handOnAndEmpty() {
  gHandedOn = gHandFrom->release() && gHandTo->take() && gHandTo->emptyOnceItHoldsTheLine();
}

TEST_F(StuckLockTest, ALineAppendedAsTheLockMovesOnStaysInTheFile) {
  Target target("MOVE");
  ASSERT_TRUE(registerOn(target, "Move.log"));
  Holder a, b;
  ASSERT_TRUE(a.start(logPath("Move.log")));
  ASSERT_TRUE(b.start(logPath("Move.log")));
  getStuckOn(target, a);
  gHandFrom = &a;
  gHandTo = &b;
  qira::testHookBeforeUnlockedAppend = handOnAndEmpty;
  qira::Logger("MOVE").info(kMovingLine);
  qira::testHookBeforeUnlockedAppend = nullptr;
  ASSERT_TRUE(gHandedOn);
  EXPECT_TRUE(b.finish()) << "the new holder emptied the file";
  EXPECT_EQ(countOf(logPath("Move.log"), kMovingLine), 1);
  EXPECT_TRUE(a.stop());
  EXPECT_TRUE(b.stop());
  core->unregisterTarget(&target);
}

// Run between the rotation's copy and its catch-up of what was appended
// meanwhile: the copy gets its name by renameat2, which the test binary
// provides itself.
void (*gAtRotationRename)() = nullptr;

}  // namespace

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to,
                         unsigned flags) noexcept {
  const int result = static_cast<int>(syscall(SYS_renameat2, fromFolder, from, toFolder, to, flags));
  if (gAtRotationRename) {
    const int saved = errno;
    gAtRotationRename();
    errno = saved;
  }
  return result;
}

namespace {

constexpr int kBatch = 100;

// A process that appends numbered lines to a file, a batch on each command,
// with plain appends and no lock.
class PlainAppender {
 public:
  bool start(const std::string& path) {
    return child_.start([&path](int in, int out) {
      const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
      char c = 0;
      int next = 0;
      while (fd >= 0 && read(in, &c, 1) == 1 && c == 'a') {
        for (int end = next + kBatch; next < end; ++next) {
          const std::string line = "unlocked line " + std::to_string(next) + "\n";
          if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 1;
        }
        if (write(out, "y", 1) != 1) return 1;
      }
      return fd >= 0 && c == 'q' ? 0 : 1;
    });
  }
  // Appends one batch; true once it is in the file.
  bool appendBatch() { return child_.ask('a') == 'y'; }
  bool stop() { return child_.stop(); }

 private:
  SteppedChild child_;
};

PlainAppender* gAppender = nullptr;
int gBatchesInRotation = 0;

void appendDuringRotation() {
  gAtRotationRename = nullptr;
  if (gAppender->appendBatch()) ++gBatchesInRotation;
}

TEST_F(StuckLockTest, LinesAppendedWithoutTheLockDuringARotationAreKept) {
  const std::string live = logPath("Nemra.log");
  std::string prefill;
  for (int i = 0; prefill.size() < static_cast<size_t>(kThreshold); ++i)
    prefill += "prefilled line " + std::to_string(i) + "\n";
  ASSERT_TRUE(writeFile(live, prefill));
  PlainAppender appender;
  ASSERT_TRUE(appender.start(live));
  ASSERT_TRUE(appender.appendBatch()) << "before the rotation";

  // The registration rotates; the second batch lands after its copy.
  gAppender = &appender;
  gAtRotationRename = appendDuringRotation;
  Target target("ROT");
  ASSERT_TRUE(target.setLogFile("Nemra.log", nullptr));
  ASSERT_TRUE(core->registerTarget(&target));
  gAtRotationRename = nullptr;
  ASSERT_EQ(gBatchesInRotation, 1);
  ASSERT_TRUE(appender.appendBatch()) << "after the rotation";
  EXPECT_TRUE(appender.stop());
  core->unregisterTarget(&target);

  const std::string copy = logPath("Nemra " + std::string(kFixedDatetime) + ".log");
  const std::string copied = readFile(copy);
  ASSERT_GE(copied.size(), prefill.size());
  EXPECT_TRUE(copied.compare(0, prefill.size(), prefill) == 0) << "the copy begins with the file";
  std::map<int, int> seen;
  for (const std::string& path : {copy, live}) {
    for (const std::string& line : splitLines(readFile(path)))
      if (line.rfind("unlocked line ", 0) == 0) ++seen[std::stoi(line.substr(14))];
  }
  int lost = 0, twice = 0;
  for (int line = 0; line < 3 * kBatch; ++line) {
    if (seen[line] == 0) ++lost;
    if (seen[line] > 1) ++twice;
  }
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(twice, 0);
}

}  // namespace
