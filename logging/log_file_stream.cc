#include "logging/log_file_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include "logging/file_functions.h"

namespace qira {

namespace {

constexpr mode_t kSharedMode = 0666;

// Opens path with flags, creating it when missing with mode 0666 whatever the
// umask. created tells which; fchmodFailed that the mode could not be set
// (errno kept). -1 on failure.
int openOrCreate(const std::string& path, int flags, bool& created, bool& fchmodFailed) {
  fchmodFailed = false;
  int fd = openFileForWriting(path, flags, kSharedMode, created);
  // Every user's processes write this file, whatever the umask.
  if (fd >= 0 && created && fchmod(fd, kSharedMode) != 0) fchmodFailed = true;
  return fd;
}

}  // namespace

LogFileStream::~LogFileStream() { close(); }

LogFileStream::OpenResult LogFileStream::openForAppend(const std::string& path) {
  close();
  state_ = 0;
  bool created = false, fchmodFailed = false;
  int fd = openOrCreate(path, O_WRONLY | O_APPEND, created, fchmodFailed);
  if (fd < 0) {
    state_ = kFail;
    return OpenResult::kFailed;
  }
  fd_ = fd;
  if (!created) return OpenResult::kOpened;
  return fchmodFailed ? OpenResult::kCreatedModeNotSet : OpenResult::kCreated;
}

bool LogFileStream::truncateFile(const std::string& path) {
  bool created = false, fchmodFailed = false;
  int fd = openOrCreate(path, O_WRONLY, created, fchmodFailed);
  if (fd < 0) return false;
  bool ok = ftruncate(fd, 0) == 0;
  ::close(fd);
  return ok;
}

size_t LogFileStream::writeSome(const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd_, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

bool LogFileStream::write(const char* data, size_t size) {
  if (fd_ < 0 || writeSome(data, size) != size) {
    state_ |= kBad;
    return false;
  }
  return true;
}

bool LogFileStream::writeRecord(const char* data, size_t size) {
  if (fd_ < 0) {
    state_ |= kBad;
    return false;
  }
  // One write on the fast path; the file's size is asked only on failure.
  size_t done = writeSome(data, size);
  if (done == size) return true;
  state_ |= kBad;
  struct stat st;
  if (done > 0 && fstat(fd_, &st) == 0 && st.st_size >= static_cast<off_t>(done)) {
    const int saved = errno;
    if (ftruncate(fd_, st.st_size - static_cast<off_t>(done)) != 0) {
      // Nothing more to do: the disk refuses even that.
    }
    errno = saved;
  }
  return false;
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
