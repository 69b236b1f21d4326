/*
 * Turns the platform clock into a timeval and local date text, and wraps message formatting,
 * decimal text and the version query.
 */
#include "logging/time_functions.h"

#include <cstdio>
#include <ctime>

#include "platform/clock.h"
#include "platform/os_version.h"

namespace qira {

namespace {

constexpr char kDatetimeFormat[] = "%m-%d-%Y %H-%M-%S";
constexpr size_t kDatetimeBufferSize = 256;

}  // namespace

void getCurrentTime(struct timeval& now) {
  uint64_t ms = platform::wallClockMillis();
  // 1234567 ms becomes 1234 s and 567000 us.
  now.tv_sec = static_cast<time_t>(ms / 1000u);
  now.tv_usec = static_cast<suseconds_t>((ms % 1000u) * 1000u);
}

bool getDatetime(std::string& out) {
  struct timeval now;
  getCurrentTime(now);
  time_t seconds = now.tv_sec;
  struct tm local;
  tzset();  // as localtime would: a changed TZ counts
  if (!localtime_r(&seconds, &local)) return false;
  char buffer[kDatetimeBufferSize];
  size_t n = strftime(buffer, sizeof buffer, kDatetimeFormat, &local);
  if (n == 0) return false;
  out.assign(buffer, n);
  return true;
}

int getLogMessage(char* buffer, size_t size, const char* format, va_list* arguments) {
  if (!arguments || !format || !buffer || size == 0) return 0;
  // Size - 1 would be 0 here, and vsnprintf then writes nothing, not even the terminator.
  if (size == 1) {
    // Room for the terminator only.
    buffer[0] = '\0';
    return 0;
  }
  // Returns the full length the text needs, which can exceed what was stored, or a negative value
  // on error. The argument list is used up; a caller needing it again must va_copy it first.
  return vsnprintf(buffer, size - 1, format, *arguments);
}

std::string getStringFromInt(int value) { return std::to_string(value); }

bool utilGetCurrentOSVersion(long& major, long& minor, long& patch) {
  return platform::osVersion(major, minor, patch);
}

}  // namespace qira
