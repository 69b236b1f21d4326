#include "updates/icon_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string_view>

#include "applet/applet.h"
#include "platform/file_descriptor.h"

namespace {

constexpr mode_t kTempFolderMode = 0775;
constexpr mode_t kIconFileMode = 0666;
constexpr uid_t kNoOwner = static_cast<uid_t>(-1);
constexpr gid_t kNoGroup = static_cast<gid_t>(-1);

// A new file of the folder, created exclusively: the name is fresh, so
// nothing can have been planted there, and no link is followed.
int createNewFile(const std::string& folder, const std::string& path) {
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = open(path.c_str(), flags, kIconFileMode);
  // The folder is made again when it has gone, as the folder writer does.
  if (fd < 0 && errno == ENOENT &&
      utilCreateDirectory(folder.c_str(), kNoOwner, kNoGroup, kTempFolderMode))
    fd = open(path.c_str(), flags, kIconFileMode);
  return fd;
}

// Whether the descriptor's file holds exactly bytes, read from its start.
bool holdsExactly(int fd, const std::string& bytes) {
  char buffer[16384];
  size_t done = 0;
  for (;;) {
    ssize_t n = pread(fd, buffer, sizeof buffer, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return done == bytes.size();
    const size_t got = static_cast<size_t>(n);
    if (got > bytes.size() - done || memcmp(buffer, bytes.data() + done, got) != 0) return false;
    done += got;
  }
}

bool sameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

IconFiles::Check IconFiles::check(const File& file, const std::string& bytes) {
  // Not following a link, and not waiting on whatever was put there.
  platform::UniqueFd fd(open(file.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != file.device ||
      st.st_ino != file.inode || st.st_size != file.size || !sameTime(st.st_ctim, file.changed))
    return Check::kStale;
  // The bytes themselves decide: a change within the clock's last tick
  // leaves the times as they were.
  return holdsExactly(fd.get(), bytes) ? Check::kHolds : Check::kOtherBytes;
}

// Icon files live in the applet's temporary folder, which endApplet removes
// whole, and are answered only once written: they need neither a sync nor a
// rename over an old file. A failed write leaves no part behind.
bool IconFiles::writeNew(const std::string& folder, const std::string& bytes, File& file) {
  std::string name;
  utilCreateUUIDString(name);
  const std::string path = folder + "/" + name;
  platform::UniqueFd fd(createNewFile(folder, path));
  if (!fd.valid()) return false;
  struct stat st;
  bool written = platform::writeAll(fd.get(), bytes.data(), bytes.size()) && fstat(fd.get(), &st) == 0;
  written = fd.close() && written;
  if (!written) {
    unlink(path.c_str());
    return false;
  }
  file = File{path, st.st_dev, st.st_ino, st.st_size, st.st_ctim};
  return true;
}

bool IconFiles::save(const std::string& folder, const std::string& bytes, std::string& path) {
  if (folder != folder_) {
    clear();
    folder_ = folder;
  }
  const size_t key = std::hash<std::string_view>()(bytes);
  auto [first, last] = files_.equal_range(key);
  for (auto it = first; it != last;) {
    switch (check(it->second, bytes)) {
      case Check::kHolds:
        path = it->second.path;
        return true;
      case Check::kOtherBytes:
        ++it;
        break;
      case Check::kStale:
        // Never answered again; the file stays where it is.
        it = files_.erase(it);
        break;
    }
  }
  File file;
  if (!writeNew(folder, bytes, file)) return false;
  path = file.path;
  files_.emplace(key, std::move(file));
  return true;
}

void IconFiles::clear() {
  files_.clear();
  folder_.clear();
}
