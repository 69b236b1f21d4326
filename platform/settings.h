// Settings of the stand-in layer: environment variables, read on every call
// (secure_getenv, so a set-user-id process ignores them).
//
//   ZEV_CONSOLE_USER      user at the console: a name or uid, "none" for nobody
//   ZEV_HOME              home folder of every user (tests, hosts)
//   ZEV_APP_SUPPORT_DIR   local Application Support folder (default /var/lib)
//   ZEV_APPLICATIONS_DIR  local Applications folder (default /opt)
//   ZEV_CLOCK             "manual:<ms since 1970>" for a clock that only moves
//                         when advanced or slept on
//   ZEV_OS_VERSION        "major.minor.patch" of the system (default: unknown)
//   ZEV_EUID              effective user id to assume for the root rule
//   ZEV_UPDATE_NOTIFIER_ID      the update notifier's identifier, the object
//                               of the update-UI notification
//   ZEV_UPDATE_UI_NOTIFICATION  the update-UI notification's name
#ifndef ZEV_PLATFORM_SETTINGS_H_
#define ZEV_PLATFORM_SETTINGS_H_

#include <cstddef>
#include <string>

namespace platform {

// The value of a setting, or nullptr when it is not set.
const char* setting(const char* name);

// The value of a setting as a string, or fallback when it is not set or empty.
std::string settingOr(const char* name, const std::string& fallback);

// The value of a setting as a decimal integer; fallback when unset or not a
// whole number.
long long settingInt(const char* name, long long fallback);

// For a setting that a hot path reads on every call (the clock, for every log
// line): the same answer as setting(name), but the environment is searched
// again only when its entries are no longer those of the last search. The
// entry pointers tell: setenv, putenv and unsetenv each change an entry, the
// terminator or the array, and comparing the pointers reads one small array
// where a search reads every entry's text. (An entry's text changed in
// place, which putenv allows, shows in the value but not as a new name.)
// Plain data, zero-initialised; one per thread, as it is not locked.
struct WatchedSetting {
  static constexpr size_t kEntries = 128;  // more entries: searched every time
  bool known;                              // value holds a search's answer
  const char* value;
  char** environment;                      // the array searched
  size_t count;                            // of entries
  char* entries[kEntries];                 // its entries then
};
const char* watchedSetting(WatchedSetting& watched, const char* name);

}  // namespace platform

#endif  // ZEV_PLATFORM_SETTINGS_H_
