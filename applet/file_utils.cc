/*
 * Creates, removes and writes files and folders through POSIX calls. Removal works down through
 * open folder descriptors, and one error number is passed by reference through the recursion up to
 * the log line. Saving is a chain: utilSaveBase64DataToFolder chooses the name and makes the
 * folder, utilWriteBase64DataToFile decodes, and utilWriteDataToFile leaves the replacement to the
 * platform layer. Output paths are assigned last, so a failure leaves the caller's string alone.
 */
#include "applet/file_utils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <vector>

#include "applet/identifier_utils.h"
#include "applet/logger.h"
#include "databases/databases.h"
#include "platform/atomic_file.h"
#include "platform/home_files.h"
#include "platform/posix_path.h"

namespace {

constexpr char kComponent[] = "Native-Utils";
constexpr char kTempFolderRoot[] = "/tmp/";
constexpr mode_t kFolderMode = 0775;
constexpr char kRemoveFailedLine[] = "NOTE Could not remove existing backup path. Error %s.";
constexpr char kDeleteFailedLine[] = "Error in utilDeleteFileIfExitsAtPath %s. error %s";
constexpr char kDecodeFailedLine[] = "Failed to decode from base 64.";

// If either id is -1, utilCreateDirectory skips both chown and chmod.
constexpr uid_t kNoUid = static_cast<uid_t>(-1);
constexpr gid_t kNoGid = static_cast<gid_t>(-1);

// Owns an open DIR, so that every return from removeEntry closes it. closedir also closes the
// descriptor that fdopendir took over.
class Directory {
 public:
  explicit Directory(DIR* value) : dir(value) {}
  ~Directory() {
    if (dir) closedir(dir);
  }
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  DIR* get() const { return dir; }

 private:
  DIR* dir;
};

// Call this directly after the failing call, before another one can overwrite errno. An error of 0
// means that none is recorded yet.
void keepFirst(int& error) {
  if (error == 0) error = errno;
}

// Removes the entry name of the folder dirFd with everything below it; a
// symbolic link is removed itself, never followed. Goes on past failures;
// error keeps the first.
bool removeEntry(int dirFd, const char* name, int& error) {
  struct stat st;
  if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    keepFirst(error);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    if (unlinkat(dirFd, name, 0) == 0) return true;
    keepFirst(error);
    return false;
  }
  // The entry may have been swapped for a link since fstatat looked at it; O_NOFOLLOW makes the
  // open fail then instead of leading into the link's target.
  int fd = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    keepFirst(error);
    return false;
  }
  Directory folder(fdopendir(fd));
  if (!folder.get()) {
    keepFirst(error);
    // fdopendir takes over the descriptor only when it succeeds, so here it is closed by hand,
    // after errno was saved.
    close(fd);
    return false;
  }
  // The names are collected before anything is deleted, because readdir gives no firm promise
  // about entries that change during the scan.
  std::vector<std::string> names;
  while (struct dirent* entry = readdir(folder.get())) {
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
      names.push_back(entry->d_name);
  }
  bool ok = true;
  // The call stands left of && so that it runs for each child even after a failure; the other way
  // round, the first failure would stop the removal.
  for (const std::string& child : names) ok = removeEntry(dirfd(folder.get()), child.c_str(), error) && ok;
  if (!ok) return false;
  if (unlinkat(dirFd, name, AT_REMOVEDIR) == 0) return true;
  keepFirst(error);
  return false;
}

bool decodeBase64(const char* text, std::string& bytes) {
  if (!text) return false;
  bool ok = false;
  VRK::Base64Decode(text, text + strlen(text), std::back_inserter(bytes), ok);
  return ok;
}

}  // namespace

bool utilCreateDirectory(const char* path, uid_t uid, gid_t gid, mode_t mode) {
  if (!path) return false;
  const std::string folder(path);
  // With only /a present, "/a/b/c" first recurses for "/a/b", which finds its parent and is made,
  // and then c follows. A parent's failure is not checked there; it shows when mkdir fails here.
  const std::string parent = platform::posixDirname(folder);
  struct stat st;
  // Parents get the mode only; owner and exact mode go to the last folder.
  if (lstat(parent.c_str(), &st) != 0) utilCreateDirectory(parent.c_str(), kNoUid, kNoGid, mode);
  if (lstat(path, &st) != 0 && mkdir(path, mode) != 0 && errno != EEXIST) return false;
  // Whatever was there already, only a folder counts.
  if (stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (uid == kNoUid || gid == kNoGid) return true;
  if (chown(path, uid, gid) != 0) return false;
  // mkdir's mode is cut by the umask: 0775 under umask 022 gives 0755. chmod sets the full value.
  return chmod(path, mode) == 0;
}

bool utilCreateTempFolder(std::string& path) {
  std::string uuid;
  utilCreateUUIDString(uuid);
  const std::string folder = kTempFolderRoot + uuid;
  // Made now or refused: a folder, or a link, that someone else put at the
  // name is never taken for ours.
  if (mkdir(folder.c_str(), kFolderMode) != 0) return false;
  path = folder;
  return true;
}

bool utilRemovePath(const std::string& path) {
  if (path.empty()) return true;
  int error = 0;
  if (removeEntry(AT_FDCWD, path.c_str(), error)) return true;
  Logger::getInstance()->info(kComponent, kRemoveFailedLine, strerror(error));
  return false;
}

bool utilFileExistsAtPath(const std::string& path) {
  struct stat st;
  // stat follows links, so a link to a folder and a dangling link both give false.
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool utilDeleteFileIfExitsAtPath(const std::string& path) {
  int error = 0;
  if (platform::removeFileBelowHome(path, error)) return true;
  Logger::getInstance()->fatal(kComponent, kDeleteFailedLine, path.c_str(), strerror(error));
  return false;
}

bool utilWriteDataToFile(const void* bytes, size_t length, const std::string& path) {
  if (path.empty()) return false;
  int error = 0;
  return platform::writeFileAtomically(path, bytes, length, error);
}

bool utilWriteBase64DataToFile(const char* text, size_t /*length*/, const std::string& path) {
  std::string bytes;
  // The whole text is decoded before the file is touched, so bad text leaves an existing file as
  // it was.
  if (!decodeBase64(text, bytes)) {
    Logger::getInstance()->info(kComponent, "%s", kDecodeFailedLine);
    return false;
  }
  return utilWriteDataToFile(bytes.data(), bytes.size(), path);
}

bool utilSaveBase64DataToFolder(const char* text, size_t length, const std::string& folder,
                                const char* name, std::string& path) {
  std::string fileName;
  if (name && *name)
    fileName = name;
  else
    utilCreateUUIDString(fileName);
  const std::string file = folder + "/" + fileName;
  if (!utilCreateDirectory(folder.c_str(), kNoUid, kNoGid, kFolderMode)) return false;
  if (!utilWriteBase64DataToFile(text, length, file)) return false;
  path = file;
  return true;
}
