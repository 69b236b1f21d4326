/*
 * Implements the closing of an owned descriptor and the loop that completes partial writes.
 */
#include "platform/file_descriptor.h"

#include <unistd.h>

#include <cerrno>

namespace platform {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool UniqueFd::close() {
  int fd = fd_;
  // Given up before the close, so that the destructor cannot close the same number again.
  fd_ = -1;
  return fd < 0 || ::close(fd) == 0;
}

bool writeAll(int fd, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace platform
