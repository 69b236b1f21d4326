#include "logging/rotation_functions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "logging/path_functions.h"
#include "logging/time_functions.h"
#include "platform/home_files.h"

namespace qira {

namespace {

constexpr size_t kCopyBlockSize = 4096;
// Rotated copies tried under one time stamp before giving up.
constexpr int kMaxNameSuffix = 999;

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool appendTimeStampToFile(std::string& path) {
  std::string name = path;
  removeFileExtension(name);
  std::string datetime;
  getDatetime(datetime);
  name += " " + datetime;
  std::string extension;
  if (getFileExtension(path, extension)) addFileExtension(name, extension);
  path = name;
  return true;
}

namespace {

// Copies everything from in to out; both stay open.
bool copyDescriptor(int in, int out) {
  char block[kCopyBlockSize];
  for (;;) {
    ssize_t n = ::read(in, block, sizeof block);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    if (!writeAll(out, block, static_cast<size_t>(n))) return false;
  }
}

// Copies the regular file source into the open descriptor out and closes
// out; every step checked. A link at source is not followed: a root process
// must not copy whatever a link points at into a user's folder.
bool copyAndClose(const std::string& source, int out) {
  int in = platform::openBelowHome(source, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  struct stat st;
  bool ok = in >= 0 && fstat(in, &st) == 0 && S_ISREG(st.st_mode) && copyDescriptor(in, out);
  if (in >= 0) close(in);
  if (close(out) != 0) ok = false;
  return ok;
}

// path with "-<n>" put before its extension, for n >= 1.
std::string withSuffix(const std::string& path, int n) {
  std::string stem = path;
  removeFileExtension(stem);
  std::string extension;
  if (stem.size() < path.size() && path.compare(0, stem.size(), stem) == 0)
    extension = path.substr(stem.size());
  else
    stem = path;
  return stem + "-" + std::to_string(n) + extension;
}

}  // namespace

bool copyContentOfFileToFile(const std::string& source, const std::string& destination) {
  int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  int out = platform::openBelowHome(destination, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (out < 0) {
    close(in);
    return false;
  }
  bool ok = copyDescriptor(in, out);
  close(in);
  if (close(out) != 0) ok = false;
  return ok;
}

bool copyContentOfFileToNewFile(const std::string& source, std::string& destination) {
  // A name that exists already (another process rotated in the same second,
  // or something was planted there) is never reused or followed.
  for (int attempt = 0; attempt <= kMaxNameSuffix; ++attempt) {
    std::string name = attempt == 0 ? destination : withSuffix(destination, attempt);
    int out = platform::openBelowHome(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (out < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    if (!copyAndClose(source, out)) {
      // A half copy is worth nothing and may fill a disk that is full already.
      unlink(name.c_str());
      return false;
    }
    destination = name;
    return true;
  }
  return false;
}

}  // namespace qira
