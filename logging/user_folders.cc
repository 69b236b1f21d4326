/*
 * Finds the home folder that logs belong to and makes the log folder below it. getTempPath()
 * builds on getUserFolder(), which falls back to getUserFolderPath() when the console user is
 * unknown or is the effective user. Outputs are assigned only on success.
 */
#include "logging/user_folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "logging/file_functions.h"
#include "platform/user.h"

namespace qira {

namespace {

constexpr size_t kPathBufferSize = 512;
constexpr char kLibraryFormat[] = "%s/Library";
constexpr char kLogsFormat[] = "%s/Library/Logs";

// Library and Logs are private to the user (mode 0700).
constexpr mode_t kFolderMode = 0700;

}  // namespace

bool getTempPath(std::string& out) {
  std::string home;
  if (!getUserFolder(home)) return false;
  char library[kPathBufferSize];
  char logs[kPathBufferSize];
  int n = snprintf(library, sizeof library, kLibraryFormat, home.c_str());
  // snprintf returns the length it wanted, so a value of 512 or more means a cut path; it is
  // refused before any folder is made.
  if (n < 0 || static_cast<size_t>(n) >= sizeof library) return false;
  n = snprintf(logs, sizeof logs, kLogsFormat, home.c_str());
  if (n < 0 || static_cast<size_t>(n) >= sizeof logs) return false;
  // Library comes first because Logs lies inside it.
  if (!platform::makeFolderInHome(library, home, kFolderMode)) return false;
  if (!platform::makeFolderInHome(logs, home, kFolderMode)) return false;
  out = logs;
  return true;
}

bool getUserFolder(std::string& out) {
  uid_t console;
  if (!platform::consoleUser(console) || console == geteuid()) return getUserFolderPath(out);
  // Looked up by uid: no switch of the effective user is needed.
  std::string home;
  if (!platform::homeFolder(console, home)) return false;
  out = home;
  return true;
}

bool getUserFolderPath(std::string& out) {
  std::string home;
  if (!platform::effectiveUserHome(home)) return false;
  // Only the effective user's own home is created here; getUserFolder() makes none for another
  // console user.
  if (!folderExitsAtPath(home) && !createDirectoryPath(home)) return false;
  out = home;
  return true;
}

}  // namespace qira
