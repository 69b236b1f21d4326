#include "applet/user_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/user.h"

bool utilGetUserFolder(std::string& path) {
  std::string home;
  if (!platform::effectiveUserHome(home)) return false;
  path = home;
  return true;
}

bool utilGetUserFolderPath(std::string& path) {
  std::string home;
  if (!platform::consoleUserHome(home)) return false;
  path = home;
  return true;
}

bool utilCreateUserFolder(const std::string& path, const std::string& home, mode_t mode) {
  if (mkdir(path.c_str(), mode) != 0) {
    struct stat st;
    return errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  uid_t uid;
  gid_t gid;
  if (geteuid() != 0 || !platform::ownerOf(home, uid, gid) || uid == 0) return true;
  // Through a descriptor of the folder just made: a link the user swapped in
  // meanwhile is never followed, so nothing else changes hands.
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return true;
  if (fchown(fd, uid, gid) != 0) {
    // Best effort: the folder stays usable by root either way.
  }
  close(fd);
  return true;
}
