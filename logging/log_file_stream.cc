#include "logging/log_file_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include "platform/home_files.h"

namespace qira {

namespace {

// No link is followed, a FIFO cannot hold the open, and descriptors do not
// leak into launched processes.
constexpr int kOpenFlags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
constexpr mode_t kSharedMode = 0666;
// A file removed between two opens: try again a few times.
constexpr int kOpenAttempts = 4;

// Accepts the descriptor only for a regular file, and makes writes blocking.
bool checkRegular(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  int flags = fcntl(fd, F_GETFL);
  return flags != -1 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

}  // namespace

LogFileStream::~LogFileStream() { close(); }

LogFileStream::OpenResult LogFileStream::openForAppend(const std::string& path) {
  close();
  state_ = 0;
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    // Exclusive creation tells whether this call made the file.
    int fd = platform::openBelowHome(path, kOpenFlags | O_APPEND | O_CREAT | O_EXCL, kSharedMode);
    bool created = fd >= 0;
    if (fd < 0 && errno == EEXIST) fd = platform::openBelowHome(path, kOpenFlags | O_APPEND, 0);
    if (fd < 0) {
      if (errno == ENOENT) continue;
      break;
    }
    if (!checkRegular(fd)) {
      ::close(fd);
      break;
    }
    fd_ = fd;
    if (!created) return OpenResult::kOpened;
    // Every user's processes write this file, whatever the umask.
    return fchmod(fd, kSharedMode) == 0 ? OpenResult::kCreated : OpenResult::kCreatedModeNotSet;
  }
  state_ = kFail;
  return OpenResult::kFailed;
}

bool LogFileStream::truncateFile(const std::string& path) {
  int fd = platform::openBelowHome(path, kOpenFlags, 0);
  if (fd < 0) return false;
  bool ok = checkRegular(fd) && ftruncate(fd, 0) == 0;
  ::close(fd);
  return ok;
}

bool LogFileStream::write(const char* data, size_t size) {
  if (fd_ < 0) {
    state_ |= kBad;
    return false;
  }
  while (size > 0) {
    ssize_t n = ::write(fd_, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      state_ |= kBad;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool LogFileStream::writeLine(const char* text, size_t size) {
  if (fd_ < 0) {
    state_ |= kBad;
    return false;
  }
  static const char kLineFeed = '\n';
  struct iovec parts[2] = {{const_cast<char*>(text), size},
                           {const_cast<char*>(&kLineFeed), 1}};
  ssize_t n;
  do {
    n = writev(fd_, parts, 2);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    state_ |= kBad;
    return false;
  }
  size_t done = static_cast<size_t>(n);
  if (done == size + 1) return true;
  // A short write (a full disk, a signal): finish what is left.
  if (done < size && !write(text + done, size - done)) return false;
  return write(&kLineFeed, 1);
}

bool LogFileStream::flush() { return good(); }

void LogFileStream::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

}  // namespace qira
