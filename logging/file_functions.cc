#include "logging/file_functions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/file_descriptor.h"
#include "platform/home_files.h"

namespace qira {

bool fileExistsAtPath(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool folderExitsAtPath(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool createDirectoryPath(const std::string& path) {
  if (path.empty()) return false;
  // Every prefix that ends before a slash, then the whole path.
  for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
    std::string prefix = path.substr(0, at);
    if (!prefix.empty() && mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return false;
    if (at == std::string::npos) break;
  }
  return folderExitsAtPath(path);
}

bool renamePathToPath(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str()) == 0;
}

namespace {

// stat of path through a descriptor reached without links in another
// user's home (see platform::openBelowHome); flags add O_NOFOLLOW or not.
bool statBelowHome(const std::string& path, int flags, struct stat& st) {
  platform::UniqueFd fd(platform::openBelowHome(path, O_PATH | O_CLOEXEC | flags, 0));
  return fd.valid() && fstat(fd.get(), &st) == 0;
}

}  // namespace

bool getFileSize(const std::string& path, int64_t& size) {
  struct stat st;
  if (!statBelowHome(path, O_NOFOLLOW, st)) return false;
  size = static_cast<int64_t>(st.st_size);
  return true;
}

bool regularFileExists(const std::string& path) {
  struct stat st;
  return statBelowHome(path, 0, st) && S_ISREG(st.st_mode);
}

bool linkedElsewhereBelowHome(int fd, const std::string& path) {
  struct stat st;
  return fstat(fd, &st) == 0 && st.st_nlink > 1 && platform::belowOtherUsersHome(path);
}

namespace {

// A name that is taken away between two opens, or given a new file: a few
// rounds.
constexpr int kOpenAttempts = 4;

// Accepts the descriptor only for a regular file, and makes writes blocking.
bool checkRegular(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  int flags = fcntl(fd, F_GETFL);
  return flags != -1 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

}  // namespace

int openFileForWriting(const std::string& path, int flags, mode_t mode, bool& created) {
  flags |= O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  created = false;
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    // Exclusive creation tells whether this call made the file.
    int fd = platform::openBelowHome(path, flags | O_CREAT | O_EXCL, mode);
    created = fd >= 0;
    if (fd < 0 && errno == EEXIST) fd = platform::openBelowHome(path, flags, 0);
    if (fd < 0) {
      if (errno == ENOENT) continue;
      return -1;
    }
    if (!checkRegular(fd)) {
      ::close(fd);
      errno = EINVAL;
      return -1;
    }
    if (created || !linkedElsewhereBelowHome(fd, path)) return fd;
    // Only the name goes (never the file it shares, nor a link's target);
    // the next round makes a file of this process's own there.
    ::close(fd);
    int error = 0;
    if (!platform::removeFileBelowHome(path, error)) {
      errno = error;
      return -1;
    }
    errno = EMLINK;  // should the rounds run out
  }
  return -1;
}

}  // namespace qira
