#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/file_descriptor.h"
#include "platform/home_files.h"
#include "platform/posix_path.h"

namespace platform {

namespace {

constexpr int kNameAttempts = 100;

// A hidden name beside the target, unique to this process and call.
std::string temporaryName(const std::string& name, unsigned attempt) {
  static std::atomic<unsigned> counter{0};
  // The counter moves on with each call, even between threads: for "a.txt" in process 70 the first
  // name is ".a.txt.70.0.0.tmp".
  return "." + name + "." + std::to_string(getpid()) + "." + std::to_string(counter++) + "." +
         std::to_string(attempt) + ".tmp";
}

}  // namespace

bool writeFileAtomically(const std::string& path, const void* data, size_t size, int& error) {
  if (path.empty() || (!data && size > 0)) {
    error = EINVAL;
    return false;
  }
  // Every step goes through the folder's descriptor, so the folder cannot be
  // swapped for another between them.
  UniqueFd folder(openBelowHome(posixDirname(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (folder.get() < 0) {
    error = errno;
    return false;
  }
  const std::string name = posixBasename(path);
  std::string temporary;
  int fd = -1;
  for (unsigned attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
    temporary = temporaryName(name, attempt);
    fd = openat(folder.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    error = errno;
    return false;
  }
  UniqueFd file(fd);
  struct stat old;
  bool ok = writeAll(file.get(), data, size);
  // The old file's own permissions, never those of a link's target, and
  // never setuid, setgid or sticky: the new file may be root's.
  if (ok && fstatat(folder.get(), name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(old.st_mode))
    ok = fchmod(file.get(), old.st_mode & 0777) == 0;
  if (ok) ok = fsync(file.get()) == 0;
  if (ok) ok = file.close();
  if (ok) ok = renameat(folder.get(), temporary.c_str(), folder.get(), name.c_str()) == 0;
  if (!ok) {
    error = errno;
    unlinkat(folder.get(), temporary.c_str(), 0);
    return false;
  }
  fsync(folder.get());
  return true;
}

}  // namespace platform
