// Shared set-up of the logging tests: a sandbox with its home, the clock
// stopped at 19 December 2026 13:05:09.042 UTC and the local time zone UTC.
#ifndef ZEV_TESTS_LOGGING_LOG_TEST_FIXTURE_H_
#define ZEV_TESTS_LOGGING_LOG_TEST_FIXTURE_H_

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "logging/binary_lock.h"
#include "logging/log_target_default.h"
#include "platform/clock.h"
#include "tests/support/sandbox.h"

namespace logging_test {

constexpr uint64_t kFixedMillis = 1797685509042ull;  // 12/19/26 13:05:09.042 UTC
constexpr char kFixedStamp[] = "12/19/26 13:05:09:042";
constexpr char kFixedDatetime[] = "12-19-2026 13-05-09";

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    box.set("TZ", "UTC");
    tzset();
    platform::useManualClock(kFixedMillis);
  }
  void TearDown() override { platform::useSystemClock(); }

  std::string logPath(const std::string& name) const { return box.logsFolder() + "/" + name; }

  testing_support::Sandbox box;
};

// A second process that takes the lock of a log file and holds it until it
// is let go.
class LockHolder {
 public:
  LockHolder() = default;
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  ~LockHolder() {
    if (pid_ > 0) stop();
  }

  // Forks the holder; true once it holds the lock of path.
  bool start(const std::string& path) {
    int held[2], release[2];
    if (pipe(held) != 0) return false;
    if (pipe(release) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      alarm(30);  // never outlive a broken test
      qira::BinaryLock theirs;
      bool ok = theirs.create(path, qira::LogTargetDefault::kLockProjectNumber) && theirs.wait();
      char c = 1;
      ok = write(held[1], &c, 1) == 1 && ok;
      ok = read(release[0], &c, 1) == 1 && ok;
      ok = theirs.release() && ok;
      _exit(ok ? 0 : 1);
    }
    close(held[1]);
    close(release[0]);
    release_ = release[1];
    char c;
    const bool holding = pid_ > 0 && read(held[0], &c, 1) == 1;
    close(held[0]);
    return holding;
  }

  // Lets go and waits for the holder; true when it ended well.
  bool stop() {
    const char c = 1;
    bool ok = write(release_, &c, 1) == 1;
    close(release_);
    int status = 0;
    ok = waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
    pid_ = -1;
    return ok;
  }

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
};

inline std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

}  // namespace logging_test

#endif  // ZEV_TESTS_LOGGING_LOG_TEST_FIXTURE_H_
