#include "logging/user_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "logging/file_functions.h"
#include "platform/user.h"

namespace qira {

namespace {

constexpr size_t kPathBufferSize = 512;
constexpr char kLibraryFormat[] = "%s/Library";
constexpr char kLogsFormat[] = "%s/Library/Logs";

// Makes one folder (mode 0700). A folder made by root inside a user's home
// goes to the home's owner, or the user could not reach their own logs.
bool makeFolder(const char* path, const std::string& home) {
  if (mkdir(path, 0700) != 0) return errno == EEXIST;
  if (geteuid() != 0) return true;
  uid_t uid;
  gid_t gid;
  if (!platform::ownerOf(home, uid, gid) || uid == 0) return true;
  // Through a descriptor of the folder itself, so a swapped-in link is not
  // followed.
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return true;
  if (fchown(fd, uid, gid) != 0) {
    // The folder stays root's; the log still works for root.
  }
  close(fd);
  return true;
}

}  // namespace

bool getTempPath(std::string& out) {
  std::string home;
  if (!getUserFolder(home)) return false;
  char library[kPathBufferSize];
  char logs[kPathBufferSize];
  int n = snprintf(library, sizeof library, kLibraryFormat, home.c_str());
  if (n < 0 || static_cast<size_t>(n) >= sizeof library) return false;
  n = snprintf(logs, sizeof logs, kLogsFormat, home.c_str());
  if (n < 0 || static_cast<size_t>(n) >= sizeof logs) return false;
  if (!makeFolder(library, home)) return false;
  if (!makeFolder(logs, home)) return false;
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
  if (!folderExitsAtPath(home) && !createDirectoryPath(home)) return false;
  out = home;
  return true;
}

}  // namespace qira
