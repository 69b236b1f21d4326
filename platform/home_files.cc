#include "platform/home_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/user.h"

namespace platform {

namespace {

// The part of path below the home of a user other than root, when root
// opens it; false when plain open(2) applies.
bool belowForeignHome(const std::string& path, std::string& home, std::string& below) {
  if (geteuid() != 0 || !consoleUserHome(home)) return false;
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  if (home.empty() || home == "/") return false;
  uid_t owner = 0;
  gid_t group = 0;
  if (!ownerOf(home, owner, group) || owner == 0) return false;
  const std::string prefix = home + "/";
  if (path.compare(0, prefix.size(), prefix) != 0) return false;
  below = path.substr(prefix.size());
  return true;
}

std::vector<std::string> components(const std::string& relative) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    if (end > start) parts.push_back(relative.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace

int openBelowHome(const std::string& path, int flags, mode_t mode) {
  std::string home, below;
  if (!belowForeignHome(path, home, below)) return ::open(path.c_str(), flags, mode);
  std::vector<std::string> parts = components(below);
  if (parts.empty()) return ::open(path.c_str(), flags, mode);
  int folder = ::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return -1;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    int next = parts[i] == ".." ? (errno = EACCES, -1)
                                : ::openat(folder, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int saved = errno;
    ::close(folder);
    if (next < 0) {
      errno = saved;
      return -1;
    }
    folder = next;
  }
  int fd = parts.back() == ".." ? (errno = EACCES, -1)
                                : ::openat(folder, parts.back().c_str(), flags | O_NOFOLLOW, mode);
  const int saved = errno;
  ::close(folder);
  errno = saved;
  return fd;
}

}  // namespace platform
