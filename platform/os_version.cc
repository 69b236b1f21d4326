/*
 * Parses the setting's text as three numbers separated by dots, with nothing after the last.
 */
#include "platform/os_version.h"

#include <cerrno>
#include <cstdlib>

#include "platform/settings.h"

namespace platform {

bool osVersion(long& major, long& minor, long& patch) {
  const char* text = setting("ZEV_OS_VERSION");
  if (!text) return false;
  long* parts[] = {&major, &minor, &patch};
  const char* at = text;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (*at != '.') return false;
      ++at;
    }
    // strtol leaves errno alone on success, so a stale value would look like an overflow.
    errno = 0;
    char* end = nullptr;
    long value = strtol(at, &end, 10);
    if (errno != 0 || end == at) return false;
    *parts[i] = value;
    at = end;
  }
  return *at == '\0';
}

}  // namespace platform
