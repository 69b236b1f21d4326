#include "platform/home_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/file_descriptor.h"
#include "platform/posix_path.h"
#include "platform/user.h"

namespace platform {

namespace {

// The part of path below the home of a user other than root, when root
// opens it; false when plain open(2) applies.
bool belowForeignHome(const std::string& path, std::string& home, std::string& below) {
  if (geteuid() != 0 || !consoleUserHome(home)) return false;
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  // With "/" as home, every absolute path would count as lying below it.
  if (home.empty() || home == "/") return false;
  uid_t owner = 0;
  gid_t group = 0;
  if (!ownerOf(home, owner, group) || owner == 0) return false;
  // The slash keeps whole names apart: home "/home/u" covers "/home/u/x" but not "/home/u2/x".
  const std::string prefix = home + "/";
  if (path.compare(0, prefix.size(), prefix) != 0) return false;
  below = path.substr(prefix.size());
  return true;
}

// Splits at slashes and drops empty parts: "a//b/" gives "a" and "b".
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

bool belowOtherUsersHome(const std::string& path) {
  std::string home, below;
  return belowForeignHome(path, home, below);
}

int openBelowHome(const std::string& path, int flags, mode_t mode) {
  std::string home, below;
  if (!belowForeignHome(path, home, below)) return ::open(path.c_str(), flags, mode);
  std::vector<std::string> parts = components(below);
  if (parts.empty()) return ::open(path.c_str(), flags, mode);
  // Links up to and including the home folder are followed; the rule begins below it.
  int folder = ::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return -1;
  // Opens every folder but the last component: for "a/b/c" it opens a, then b inside a. A folder
  // already opened stays the same one even if its name is given to a link meanwhile.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    int next = parts[i] == ".." ? (errno = EACCES, -1)
                                : ::openat(folder, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // close may change errno, so the result of openat is kept across it.
    const int saved = errno;
    ::close(folder);
    if (next < 0) {
      errno = saved;
      return -1;
    }
    folder = next;
  }
  // The last component gets the caller's flags. ".." is refused here too, since it would lead back
  // out of the folder just reached.
  int fd = parts.back() == ".." ? (errno = EACCES, -1)
                                : ::openat(folder, parts.back().c_str(), flags | O_NOFOLLOW, mode);
  const int saved = errno;
  ::close(folder);
  errno = saved;
  return fd;
}

bool readFileBelowHome(const std::string& path, size_t maxBytes, std::string& bytes, int& error) {
  // O_NONBLOCK lets the open of a FIFO return at once, so that the type check below can refuse it.
  UniqueFd file(openBelowHome(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0));
  struct stat st;
  if (!file.valid() || fstat(file.get(), &st) != 0) {
    error = errno;
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return false;
  }
  // Checked before the reserve, so that an oversized file costs no memory.
  if (static_cast<unsigned long long>(st.st_size) > maxBytes) {
    error = EFBIG;
    return false;
  }
  std::string data;
  data.reserve(static_cast<size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = read(file.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      return false;
    }
    if (n == 0) break;
    // The file may grow while it is read.
    if (static_cast<size_t>(n) > maxBytes - data.size()) {
      error = EFBIG;
      return false;
    }
    data.append(buffer, static_cast<size_t>(n));
  }
  // Handed over only when all is read: on failure bytes keeps its old content.
  bytes.swap(data);
  return true;
}

bool removeFileBelowHome(const std::string& path, int& error) {
  std::string home, below;
  // Needed besides openBelowHome's own check, because the fstatat below has to treat a link
  // differently under the rule.
  const bool guarded = belowForeignHome(path, home, below);
  UniqueFd folder(openBelowHome(posixDirname(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (!folder.valid()) {
    // No folder, so no file; a link in a folder's place (ENOTDIR) is not
    // followed, so nothing is removed either.
    if (errno == ENOENT || errno == ENOTDIR) return true;
    error = errno;
    return false;
  }
  const std::string name = posixBasename(path);
  struct stat st;
  // Under the rule a link is judged as itself and so gets unlinked; otherwise its target is
  // judged, and a link to a folder stays.
  if (fstatat(folder.get(), name.c_str(), &st, guarded ? AT_SYMLINK_NOFOLLOW : 0) != 0 ||
      S_ISDIR(st.st_mode))
    return true;
  if (unlinkat(folder.get(), name.c_str(), 0) == 0) return true;
  error = errno;
  return false;
}

}  // namespace platform
