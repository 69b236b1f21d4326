/*
 * Writes and reads a compact record that identifies a file by device, inode and birth time as well
 * as by path. makeAliasRecord() serialises an Identity with put(); resolveAliasRecord() gets it
 * back through parse(), tries the recorded path first and only then pays for search().
 * identityAt() supplies the identity on both sides, so the stored and current values compare
 * directly. Symbolic links are not followed while resolving the last component of a path.
 */
#include "platform/alias_record.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <utility>

#include "platform/posix_path.h"

namespace platform {

namespace {

constexpr uint8_t kMagic[4] = {'Z', 'E', 'V', 'A'};
constexpr uint16_t kVersion = 1;
constexpr uint16_t kHasBirthTime = 1;
// Magic, version, flags, device, inode, birth seconds, birth nanoseconds and path length: 40
// bytes, with the path following directly.
constexpr size_t kHeaderSize = 4 + 2 + 2 + 8 + 8 + 8 + 4 + 4;
constexpr uint32_t kMaxPathLength = 65536;
// The search stops after this many entries or this deep below its start, so
// an alias whose item is gone costs a bounded time.
constexpr size_t kMaxSearchEntries = 100000;
constexpr int kMaxSearchDepth = 16;

struct Identity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool hasBirth = false;
  int64_t birthSeconds = 0;
  uint32_t birthNanoseconds = 0;
};

bool identityAt(int dirFd, const char* path, Identity& id) {
  struct statx sx;
  if (statx(dirFd, path, AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &sx) == 0) {
    // Packed into one number so that it compares with the st_dev that search() reads from fstatat.
    id.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    id.inode = sx.stx_ino;
    // A file system may keep no birth time; the mask tells whether the field was really filled.
    id.hasBirth = (sx.stx_mask & STATX_BTIME) != 0;
    id.birthSeconds = sx.stx_btime.tv_sec;
    id.birthNanoseconds = sx.stx_btime.tv_nsec;
    return true;
  }
  // Only a kernel without statx gets the fallback; other errors, such as a missing file, are
  // final. The fallback knows no birth time.
  if (errno != ENOSYS) return false;
  struct stat st;
  if (fstatat(dirFd, path, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  id = Identity{};
  id.device = st.st_dev;
  id.inode = st.st_ino;
  return true;
}

// Birth times are compared only where both sides know one.
bool sameItem(const Identity& a, const Identity& b) {
  if (a.device != b.device || a.inode != b.inode) return false;
  if (!a.hasBirth || !b.hasBirth) return true;
  return a.birthSeconds == b.birthSeconds && a.birthNanoseconds == b.birthNanoseconds;
}

// Lowest byte first whatever the machine's byte order: 0x0102 in two bytes is stored as 02 01.
// get() is the inverse.
void put(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint64_t get(const uint8_t* in, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(in[i]) << (8 * i);
  return value;
}

bool parse(const std::vector<uint8_t>& record, Identity& id, std::string& path) {
  if (record.size() < kHeaderSize || memcmp(record.data(), kMagic, 4) != 0) return false;
  const uint8_t* p = record.data() + 4;
  // Offsets from here on count from after the magic, so the length at p + 32 is at byte 36 of the
  // record. They must match the order of the put() calls in makeAliasRecord().
  if (get(p, 2) != kVersion) return false;
  id.hasBirth = (get(p + 2, 2) & kHasBirthTime) != 0;
  id.device = get(p + 4, 8);
  id.inode = get(p + 12, 8);
  id.birthSeconds = static_cast<int64_t>(get(p + 20, 8));
  id.birthNanoseconds = static_cast<uint32_t>(get(p + 28, 4));
  uint64_t length = get(p + 32, 4);
  // The path must fill the rest exactly; a truncated record or one with extra bytes is refused.
  if (length == 0 || length > kMaxPathLength || record.size() - kHeaderSize != length) return false;
  path.assign(reinterpret_cast<const char*>(record.data() + kHeaderSize), length);
  // An embedded zero byte would make c_str() calls see a shorter path than the string holds.
  if (path[0] != '/' || path.find('\0') != std::string::npos) return false;
  return true;
}

bool isFolder(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string join(const std::string& folder, const char* name) {
  return folder == "/" ? folder + name : folder + "/" + name;
}

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

// Breadth-first, so the item nearest to the start wins.
bool search(const std::string& start, const Identity& wanted, std::string& found) {
  std::deque<std::pair<std::string, int>> queue;
  queue.emplace_back(start, 0);
  size_t visited = 0;
  while (!queue.empty()) {
    auto [folder, depth] = std::move(queue.front());
    queue.pop_front();
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A folder that cannot be opened, or has vanished since it was queued, is skipped and the
    // search goes on.
    if (fd < 0) continue;
    std::unique_ptr<DIR, DirCloser> dir(fdopendir(fd));
    // On success the DIR owns the descriptor and closedir releases it; after a failure it must be
    // closed here.
    if (!dir) {
      close(fd);
      continue;
    }
    while (struct dirent* entry = readdir(dir.get())) {
      if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
      // Counts entries over the whole search, not per folder.
      if (++visited > kMaxSearchEntries) return false;
      struct stat st;
      if (fstatat(dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      // The cheap stat comparison filters first, so the birth time is fetched only for an entry
      // whose device and inode already match.
      if (static_cast<uint64_t>(st.st_dev) == wanted.device && st.st_ino == wanted.inode) {
        Identity candidate;
        if (identityAt(dirfd(dir.get()), entry->d_name, candidate) && sameItem(candidate, wanted)) {
          found = join(folder, entry->d_name);
          return true;
        }
      }
      // Other mounts are not entered, as the item's inode means nothing there. The start has depth
      // 0, so entries of folders at depth 16 are still compared but their subfolders are not
      // queued.
      if (S_ISDIR(st.st_mode) && static_cast<uint64_t>(st.st_dev) == wanted.device && depth < kMaxSearchDepth)
        queue.emplace_back(join(folder, entry->d_name), depth + 1);
    }
  }
  return false;
}

}  // namespace

bool makeAliasRecord(const std::string& path, std::vector<uint8_t>& record) {
  if (path.empty()) return false;
  char* resolved = realpath(path.c_str(), nullptr);
  if (!resolved) return false;
  std::string absolute(resolved);
  free(resolved);
  Identity id;
  // The length limit is the one parse() enforces, so a record that could not be read back is never
  // made; it also fits the four-byte length field.
  if (!identityAt(AT_FDCWD, absolute.c_str(), id) || absolute.size() > kMaxPathLength) return false;
  std::vector<uint8_t> out(kMagic, kMagic + 4);
  put(out, kVersion, 2);
  put(out, id.hasBirth ? kHasBirthTime : 0, 2);
  put(out, id.device, 8);
  put(out, id.inode, 8);
  put(out, static_cast<uint64_t>(id.birthSeconds), 8);
  put(out, id.birthNanoseconds, 4);
  put(out, absolute.size(), 4);
  out.insert(out.end(), absolute.begin(), absolute.end());
  record.swap(out);
  return true;
}

bool resolveAliasRecord(const std::vector<uint8_t>& record, std::string& path) {
  Identity wanted;
  std::string recorded;
  if (!parse(record, wanted, recorded)) return false;
  Identity now;
  if (identityAt(AT_FDCWD, recorded.c_str(), now) && sameItem(now, wanted)) {
    path = recorded;
    return true;
  }
  std::string ancestor = posixDirname(recorded);
  // Climbs until a real folder is met: if "/a/b/c" is gone, an item "/a/b/c/f" is searched for
  // from "/a/b". The loop also ends when posixDirname() no longer changes the path, hence the
  // second isFolder() check below.
  while (!isFolder(ancestor)) {
    std::string up = posixDirname(ancestor);
    if (up == ancestor) break;
    ancestor = up;
  }
  std::string found;
  if (isFolder(ancestor) && search(ancestor, wanted, found)) {
    path = found;
    return true;
  }
  struct stat st;
  // Reached when no item with the old identity was found, for example after a program saved the
  // file by replacing it with a new one under the same name.
  if (lstat(recorded.c_str(), &st) == 0) {
    path = recorded;
    return true;
  }
  return false;
}

}  // namespace platform
