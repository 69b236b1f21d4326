// Shared set-up of the logging tests: a sandbox with its home, the clock
// stopped at 19 December 2026 13:05:09.042 UTC and the local time zone UTC.
#ifndef ZEV_TESTS_LOGGING_LOG_TEST_FIXTURE_H_
#define ZEV_TESTS_LOGGING_LOG_TEST_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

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

inline std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

}  // namespace logging_test

#endif  // ZEV_TESTS_LOGGING_LOG_TEST_FIXTURE_H_
