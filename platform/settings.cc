#include "platform/settings.h"

#include <cerrno>
#include <cstdlib>

namespace platform {

const char* setting(const char* name) { return secure_getenv(name); }

std::string settingOr(const char* name, const std::string& fallback) {
  const char* value = setting(name);
  return (value && *value) ? std::string(value) : fallback;
}

long long settingInt(const char* name, long long fallback) {
  const char* value = setting(name);
  if (!value || !*value) return fallback;
  errno = 0;
  char* end = nullptr;
  long long n = strtoll(value, &end, 10);
  if (errno != 0 || end == value || *end != '\0') return fallback;
  return n;
}

}  // namespace platform
