#include "platform/clock.h"

#include <time.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "platform/settings.h"

namespace platform {

namespace {

enum class Mode { kUnset, kSystem, kManual };

// In-process choice (tests, hosts) wins over the setting.
Mode gForced = Mode::kUnset;
bool gManualStarted = false;
uint64_t gManualNow = 0;

constexpr char kClockSetting[] = "ZEV_CLOCK";

// Read for every log line, one per thread as it is not locked. Its kilobyte
// lives on the heap: a library that a host loads reaches its thread-local
// data without a lookup only while all of it is small.
thread_local std::unique_ptr<WatchedSetting> tClockSetting;

const char* clockSetting() {
  WatchedSetting* watched = tClockSetting.get();
  if (!watched) {
    tClockSetting.reset(new (std::nothrow) WatchedSetting());
    watched = tClockSetting.get();
    if (!watched) return setting(kClockSetting);
  }
  return watchedSetting(*watched, kClockSetting);
}

bool settingManualStart(uint64_t& start) {
  const char* value = clockSetting();
  if (!value || strncmp(value, "manual", 6) != 0) return false;
  start = 0;
  if (value[6] == ':') {
    errno = 0;
    char* end = nullptr;
    unsigned long long n = strtoull(value + 7, &end, 10);
    if (errno == 0 && end != value + 7 && *end == '\0') start = n;
  }
  return true;
}

bool manual() {
  if (gForced == Mode::kManual) return true;
  if (gForced == Mode::kSystem) return false;
  uint64_t start;
  if (!settingManualStart(start)) return false;
  // The setting's start counts only once; later calls must keep the time that sleeps and advances
  // have added.
  if (!gManualStarted) {
    gManualStarted = true;
    gManualNow = start;
  }
  return true;
}

uint64_t readClock(clockid_t id) {
  struct timespec ts;
  clock_gettime(id, &ts);
  // 2 s and 345678901 ns give 2345; the part below a millisecond is cut off.
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

}  // namespace

uint64_t wallClockMillis() { return manual() ? gManualNow : readClock(CLOCK_REALTIME); }

uint64_t monotonicMillis() { return manual() ? gManualNow : readClock(CLOCK_MONOTONIC); }

void sleepMillis(uint64_t ms) {
  if (manual()) {
    gManualNow += ms;
    return;
  }
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(ms / 1000u);
  ts.tv_nsec = static_cast<long>((ms % 1000u) * 1000000u);
  // nanosleep stores the time left in ts, so a sleep broken by a signal goes on with the rest.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

bool clockIsManual() { return manual(); }

void useManualClock(uint64_t startMillis) {
  gForced = Mode::kManual;
  gManualStarted = true;
  gManualNow = startMillis;
}

void useSystemClock() {
  gForced = Mode::kSystem;
  gManualStarted = false;
}

void advanceClock(uint64_t ms) {
  if (manual()) gManualNow += ms;
}

}  // namespace platform
