#include "databases/veski_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "databases/database_backup.h"
#include "databases/veski_guard.h"
#include "platform/file_descriptor.h"
#include "platform/folders.h"
#include "platform/posix_path.h"
#include "platform/replacement_file.h"
#include "platform/user.h"

namespace {

constexpr char kMakerFolder[] = "/Tavrin";
constexpr size_t kPathLimit = 1024;
constexpr size_t kCopyChunk = 16384;
constexpr uid_t kDbOwner = 0;
constexpr gid_t kDbGroup = ZEV_ADMIN_GID;
constexpr mode_t kCreatedFolderMode = 0775;
constexpr mode_t kCopiedFileMode = 0644;

struct AccessModes {
  mode_t folder;
  mode_t file;
};
constexpr AccessModes kNormalAccess = {0755, 0644};
// SQLite makes its journal beside the database, so whoever may write the file must be able to
// create entries in the folder too. The sticky bit (01000) keeps users from deleting or renaming
// each other's entries there.
constexpr AccessModes kSharedAccess = {01777, 0666};

struct FolderLookup {
  veskiKnownForder folder;
  bool (*lookup)(std::string&);
};
constexpr FolderLookup kFolderLookups[] = {
    {kVeskiFolderApplications, platform::localApplicationsFolder},
    {kVeskiFolderAppSupport, platform::localApplicationSupportFolder},
};

// An errno without an entry in the table ends as kVeskErrIO in veskiCreateDirectory.
struct ErrnoResult {
  int error;
  veskiResult result;
};
// mkdir failures; EEXIST is decided by what stands there.
constexpr ErrnoResult kMkdirErrors[] = {{EACCES, kVeskErrAccessDenied}, {ENAMETOOLONG, kVeskErrBadArgument}};

// The local-domain folder of a kind; path unchanged on failure.
bool veskiLocalFolderPath(veskiKnownForder folder, std::string& path) {
  for (const FolderLookup& entry : kFolderLookups)
    if (entry.folder == folder) return entry.lookup(path);
  return false;
}

// An inode number is unique only within its device, so both must match. Hard links and different
// spellings of one path compare equal.
bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Repeats a read that a signal interrupted before it delivered anything. The result may be shorter
// than size, so callers loop; 0 is the end of the file.
ssize_t readSome(int fd, char* buffer, size_t size) {
  ssize_t n;
  do {
    n = read(fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

// Opens the source for a copy, refusing a destination that is the source.
bool openSource(const std::string& source, const std::string& destination, platform::UniqueFd& in, struct stat& st) {
  if (stat(source.c_str(), &st) != 0) return false;
  in.reset(open(source.c_str(), O_RDONLY | O_CLOEXEC));
  // Refills st from the open descriptor, so that the size and identity used from here on belong to
  // the file being read, even if the path was replaced since the stat.
  if (!in.valid() || fstat(in.get(), &st) != 0) return false;
  struct stat target;
  // A destination that does not exist yet passes, because its stat fails. One that is a link to
  // the source is refused, since stat follows links.
  return !(stat(destination.c_str(), &target) == 0 && sameFile(st, target));
}

template <typename Byte>
bool loadWhole(const std::string& path, std::vector<Byte>& contents) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  // An empty file succeeds without being opened.
  if (st.st_size == 0) {
    contents.clear();
    return true;
  }
  platform::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return false;
  const size_t size = static_cast<size_t>(st.st_size);
  contents.resize(size);
  size_t total = 0;
  // The size found at the start is the goal. If the file shrinks from 100 to 60 bytes meanwhile,
  // read returns 0 at 60 and the result is false, with contents already resized to 100.
  while (total < size) {
    ssize_t n = readSome(fd.get(), reinterpret_cast<char*>(contents.data()) + total, size - total);
    if (n <= 0) break;
    total += static_cast<size_t>(n);
  }
  return total == size;
}

struct DirClose {
  void operator()(DIR* dir) const { closedir(dir); }
};

void listFiles(const std::string& folder, std::vector<std::string>& files, bool flag) {
  std::unique_ptr<DIR, DirClose> dir(opendir(folder.c_str()));
  // A folder that cannot be opened adds nothing and does not stop the listing of its siblings.
  if (!dir) return;
  while (struct dirent* entry = readdir(dir.get())) {
    // Following these two entries would recurse without end.
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    std::string path = folder + "/" + entry->d_name;
    // Some file systems report no entry types: ask the entry itself.
    bool isFolder = entry->d_type == DT_DIR;
    struct stat st;
    // lstat, not stat: a link to a folder is listed as a file, so a link that points back up
    // cannot cause a loop.
    if (entry->d_type == DT_UNKNOWN && lstat(path.c_str(), &st) == 0) isFolder = S_ISDIR(st.st_mode);
    if (isFolder)
      listFiles(path, files, flag);
    else
      files.push_back(path);
  }
}

// Owner and mode of one entry, through a descriptor of that very entry. The
// descriptor is an O_PATH one: closing it keeps the POSIX locks that this
// process's SQLite connections hold on a database file, which closing any
// other descriptor of the file would drop.
void setAccess(const std::string& path, const AccessModes& modes, bool asRoot) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  const bool folder = S_ISDIR(st.st_mode);
  if (!folder && !S_ISREG(st.st_mode)) return;
  const mode_t mode = folder ? modes.folder : modes.file;
  // Already as wanted: nothing to change, so nothing to open. Every database
  // open comes here, and the entries are nearly always right.
  const bool ownerRight = !asRoot || (st.st_uid == kDbOwner && st.st_gid == kDbGroup);
  // The mask 07777 includes the sticky bit, so a folder at 0777 still counts as different from
  // 01777.
  if (ownerRight && (st.st_mode & 07777) == mode) return;
  platform::UniqueFd fd(open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC | (folder ? O_DIRECTORY : 0)));
  struct stat opened;
  // With O_PATH, O_NOFOLLOW opens a link itself instead of failing, so a path swapped since the
  // lstat is caught only by comparing identity and type.
  if (!fd.valid() || fstat(fd.get(), &opened) != 0 || !sameFile(st, opened) ||
      (opened.st_mode & S_IFMT) != (st.st_mode & S_IFMT))
    return;
  if (asRoot && (opened.st_uid != kDbOwner || opened.st_gid != kDbGroup)) {
    if (fchownat(fd.get(), "", kDbOwner, kDbGroup, AT_EMPTY_PATH) != 0) {
      // Ignored: the mode is still set.
    }
  }
  // Reached with the right mode when only the owner was wrong, as for a root-owned 0644 file with
  // another group.
  if ((opened.st_mode & 07777) == mode) return;
  // An O_PATH descriptor takes no fchmod; its /proc link leads to the entry.
  const std::string link = "/proc/self/fd/" + std::to_string(fd.get());
  // Only ENOENT, a link that does not resolve, leads on to the fallback; a refusal such as EPERM
  // ends here.
  if (chmod(link.c_str(), mode) == 0 || errno != ENOENT) return;
  // No /proc: a real descriptor of the same entry, with the lock caveat above.
  platform::UniqueFd real(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (folder ? O_DIRECTORY : 0)));
  // The path was resolved a second time, so the entry is compared again before its mode changes.
  if (!real.valid() || fstat(real.get(), &opened) != 0 || !sameFile(st, opened)) return;
  if (fchmod(real.get(), mode) != 0) {
    // Ignored, as for a process that does not own the entry.
  }
}

}  // namespace

bool veskiDbPath(std::string& path) {
  return veski::guardedOr(false, [&] {
    std::string folder;
    if (!veskiLocalFolderPath(kVeskiFolderAppSupport, folder)) return false;
    path = folder + kMakerFolder;
    return true;
  });
}

std::string veskiGetFolder(veskiKnownForder folder) {
  try {
    std::string path;
    if (!veskiLocalFolderPath(folder, path)) return std::string();
    return path + kMakerFolder;
  } catch (...) {
    return std::string();
  }
}

bool veskiPathExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool veskiFileExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool veskiDirectoryExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

time_t veskiGetFileModTime(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

bool veskiPathParent(const std::string& path, std::string& parent) {
  return veski::guardedOr(false, [&] {
    parent = platform::posixDirname(path);
    return true;
  });
}

bool veskiPathBasename(const std::string& path, std::string& name) {
  return veski::guardedOr(false, [&] {
    name = platform::posixBasename(path);
    return true;
  });
}

bool veskiPathAppend(const std::string& base, const std::string& component, std::string& out) {
  return veski::guardedOr(false, [&] {
    // The joining slash is not counted: lengths of 1000 and 24 pass and can give 1025 characters.
    if (base.size() + component.size() > kPathLimit) return false;
    // Built apart from out, so out may be the same string as base or component.
    std::string joined = base;
    if (!component.empty()) {
      // Only the component's leading slashes are dropped: "/a" and "//b" give "/a/b". A component
      // of slashes alone gives "/a/", an empty one leaves "/a".
      size_t start = component.find_first_not_of('/');
      if (joined.empty() || joined.back() != '/') joined += '/';
      if (start != std::string::npos) joined.append(component, start, std::string::npos);
    }
    out.swap(joined);
    return true;
  });
}

veskiResult veskiCreateDirectory(const std::string& path) {
  if (platform::effectiveUid() != 0) return kVeskErrAccessDenied;
  // Under a umask of 022, mkdir alone would leave 0755.
  if (mkdir(path.c_str(), kCreatedFolderMode) == 0) {
    // The mode the folder gets whatever the process's umask is.
    platform::UniqueFd fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.valid() && fchmod(fd.get(), kCreatedFolderMode) != 0) {
      // Left as mkdir made it.
    }
    return kVeskOK;
  }
  // Saved at once, because the stat below may overwrite errno.
  const int error = errno;
  if (error == EEXIST) {
    struct stat st;
    // Also covers another process creating the folder between veskiCreatePath's lstat and this
    // mkdir.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? kVeskOK : kVeskErrIO;
  }
  for (const ErrnoResult& entry : kMkdirErrors)
    if (entry.error == error) return entry.result;
  return kVeskErrIO;
}

veskiResult veskiCreatePath(const std::string& path) {
  return veski::guarded([&]() -> veskiResult {
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? kVeskOK : kVeskErrIO;
    std::string parent;
    // "/" and "." are their own parents, which ends the climb.
    if (!veskiPathParent(path, parent) || parent == path) return kVeskErrIO;
    // With only /a present, /a/b/c climbs to /a, then makes /a/b and /a/b/c. A failure stops the
    // descent, and folders already made stay.
    veskiResult r = veskiCreatePath(parent);
    return r != kVeskOK ? r : veskiCreateDirectory(path);
  });
}

veskiResult veskiSetDbAccess(const std::string& folder, const std::string& fileName, bool sharedAccess) {
  veski::guarded([&]() -> veskiResult {
    const AccessModes& modes = sharedAccess ? kSharedAccess : kNormalAccess;
    const bool asRoot = platform::effectiveUid() == 0;
    setAccess(folder, modes, asRoot);
    std::string file;
    // A join over the length limit skips the file, though the folder has been handled by then.
    if (veskiPathAppend(folder, fileName, file)) setAccess(file, modes, asRoot);
    return kVeskOK;
  });
  return kVeskOK;
}

// chmod follows symbolic links, unlike setAccess.
int veskiSetDBMod(const std::string& path) { return chmod(path.c_str(), kCopiedFileMode) == 0 ? 0 : -1; }

int veskiCopyFileWithProgress(const std::string& source, const std::string& destination,
                              mdbProgressCallback progress) {
  constexpr int kCopied = 0, kFailed = 1;
  return veski::guardedOr(kFailed, [&] {
    platform::UniqueFd in;
    struct stat st;
    if (!openSource(source, destination, in, st)) return kFailed;
    platform::ReplacementFile out(destination);
    if (!out.valid()) return kFailed;
    const int copied = veski::copyWithProgress(in.get(), static_cast<double>(st.st_size), out.fd(), progress);
    if (copied != kCopied) return copied;
    return out.commit(kCopiedFileMode) ? kCopied : kFailed;
  });
}

int veski::copyWithProgress(int in, double size, int out, mdbProgressCallback progress) {
  constexpr int kCopied = 0, kFailed = 1, kStopped = 2;
  return veski::guardedOr(kFailed, [&] {
    std::vector<char> buffer(kCopyChunk);
    double total = 0;
    for (;;) {
      ssize_t n = readSome(in, buffer.data(), buffer.size());
      if (n == 0) return kCopied;
      if (n < 0) return kFailed;
      const bool written = platform::writeAll(out, buffer.data(), static_cast<size_t>(n));
      if (written) total += static_cast<double>(n);
      const double percent = size > 0 ? total * 100.0 / size : 100.0;
      if (progress && progress(percent) != 0) return kStopped;
      if (!written) return kFailed;
    }
  });
}

bool veskiCopyDatabaseFile(const std::string& source, const std::string& destination) {
  return veski::guardedOr(false, [&] { return veski::copyDatabaseFile(source, destination); });
}

bool veskiLoadFileContents(const std::string& path, std::vector<uint8_t>& contents) {
  return veski::guardedOr(false, [&] { return loadWhole(path, contents); });
}

bool veskiLoadFileContent(const std::string& path, std::vector<char>& contents) {
  return veski::guardedOr(false, [&] { return loadWhole(path, contents); });
}

bool veskiFolderGetFiles(const std::string& folder, std::vector<std::string>& files, bool flag) {
  veski::guardedOr(false, [&] {
    listFiles(folder, files, flag);
    return true;
  });
  // An unreadable folder and an empty one look alike to the caller.
  return true;
}

// The caller owns the stream and must fclose it.
FILE* openFile(const std::string& path) { return fopen(path.c_str(), "r"); }

void veskiFlushFileBuffers(const std::string&) {}

bool EliminateMatchingPathComponentsFromEnd(std::string& a, std::string& b, const std::string& stop) {
  veski::guardedOr(false, [&] {
    // Tested before stop, so two equal paths become "/" even when they equal stop.
    if (a == b) {
      a = "/";
      b = "/";
      return true;
    }
    if (a == stop) return true;
    // "/x/b/c" and "/y/b/c" end as "/x" and "/y"; with stop "/x/b" they end as "/x/b" and "/y/b".
    // Only a is held against stop.
    while (platform::posixBasename(a) == platform::posixBasename(b) && a != stop && b != "/") {
      std::string parentA = platform::posixDirname(a);
      std::string parentB = platform::posixDirname(b);
      // Relative paths end in "." for good: stop when nothing moves.
      if (parentA == a && parentB == b) break;
      a.swap(parentA);
      b.swap(parentB);
    }
    return true;
  });
  return true;
}
