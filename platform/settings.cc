#include "platform/settings.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform {

namespace {

// Reads the array only up to its terminator, which may have moved down: the
// entries seen before are never null, so a terminator that moved differs
// from them at its own place, before any later slot is read.
bool sameEntries(const WatchedSetting& watched, char** environment) {
  if (environment != watched.environment) return false;
  if (!environment) return true;
  // Unrolled: this runs for every log line, over every entry.
#pragma GCC unroll 4
  for (size_t i = 0; i < watched.count; ++i)
    if (environment[i] != watched.entries[i]) return false;
  return !environment[watched.count];
}

}  // namespace

const char* setting(const char* name) { return secure_getenv(name); }

std::string settingOr(const char* name, const std::string& fallback) {
  const char* value = setting(name);
  return (value && *value) ? std::string(value) : fallback;
}

const char* watchedSetting(WatchedSetting& watched, const char* name) {
  char** environment = environ;
  if (watched.known && sameEntries(watched, environment)) return watched.value;
  watched.value = setting(name);
  watched.environment = environment;
  size_t n = 0;
  for (; environment && n < WatchedSetting::kEntries && environment[n]; ++n)
    watched.entries[n] = environment[n];
  watched.known = n < WatchedSetting::kEntries;
  watched.count = n;
  return watched.value;
}

long long settingInt(const char* name, long long fallback) {
  const char* value = setting(name);
  if (!value || !*value) return fallback;
  // strtoll reports overflow through errno but never clears it, so an older error would look like
  // a failure here.
  errno = 0;
  char* end = nullptr;
  long long n = strtoll(value, &end, 10);
  if (errno != 0 || end == value || *end != '\0') return fallback;
  return n;
}

}  // namespace platform
