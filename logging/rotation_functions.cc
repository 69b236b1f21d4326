#include "logging/rotation_functions.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "logging/file_functions.h"
#include "logging/path_functions.h"
#include "logging/time_functions.h"
#include "platform/file_descriptor.h"
#include "platform/home_files.h"
#include "platform/posix_path.h"

namespace qira {

namespace {

constexpr size_t kCopyBlockSize = 4096;
// Rotated copies tried under one time stamp before giving up.
constexpr int kMaxNameSuffix = 999;
// "." + live name + this: hidden, and one per live file (rotations of one
// file are serialised by its lock).
constexpr char kTemporarySuffix[] = ".rotating";
// A link is never followed, a FIFO cannot hold the open, descriptors do
// not leak into launched processes.
constexpr int kSourceFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
constexpr int kCopyFlags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t kCopyMode = 0666;  // the umask applies

// A descriptor of source (opened at path) only when it is a regular file: a
// FIFO or a device would give an empty or endless copy. Nor is a file that
// root finds linked elsewhere in another user's home copied: its content
// could be anybody's.
int openRegularSource(int in, const std::string& path) {
  struct stat st;
  if (in < 0) return -1;
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode) || linkedElsewhereBelowHome(in, path)) {
    close(in);
    errno = EINVAL;
    return -1;
  }
  return in;
}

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
    if (!platform::writeAll(out, block, static_cast<size_t>(n))) return false;
  }
}

// name with "-<n>" put before its extension, for n >= 1.
std::string withSuffix(const std::string& name, int n) {
  std::string stem = name;
  removeFileExtension(stem);
  std::string extension;
  if (stem.size() < name.size() && name.compare(0, stem.size(), stem) == 0)
    extension = name.substr(stem.size());
  else
    stem = name;
  return stem + "-" + std::to_string(n) + extension;
}

// Gives the file from its name in folder the name to, which must be free.
bool renameInFolder(int folder, const std::string& from, const std::string& to) {
  if (renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: a hard link fails just as well on a
  // taken name.
  if (linkat(folder, from.c_str(), folder, to.c_str(), 0) != 0) return false;
  unlinkat(folder, from.c_str(), 0);
  return true;
}

std::string joined(const std::string& folder, const std::string& name) {
  return folder == "/" ? folder + name : folder + "/" + name;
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

std::string rotationTemporaryName(const std::string& liveName) {
  return "." + liveName + kTemporarySuffix;
}

bool copyContentOfFileToFile(const std::string& source, const std::string& destination) {
  platform::UniqueFd in(
      openRegularSource(platform::openBelowHome(source, O_RDONLY | kSourceFlags, 0), source));
  if (!in.valid()) return false;
  bool created = false;
  platform::UniqueFd out(openFileForWriting(destination, O_WRONLY, kCopyMode, created));
  if (!out.valid() || ftruncate(out.get(), 0) != 0) return false;
  bool ok = copyDescriptor(in.get(), out.get());
  return out.close() && ok;
}

namespace {

// A copy beside its source, made under a temporary name.
class NewCopy {
 public:
  // Opens source (access O_RDONLY or O_RDWR); destination must name a file
  // in the same folder.
  NewCopy(const std::string& source, const std::string& destination, int access);

  // Copies the whole source under the temporary name, puts it on disk and
  // gives it destination's name, or a free one beside it (destination
  // becomes the name used). The copy stays open. False, with no temporary
  // left, when anything failed.
  bool make(std::string& destination);

  int source() const { return in.get(); }
  int copy() const { return out.get(); }
  bool close() { return out.close(); }

 private:
  std::string folderPath, sourceName;
  // Everything goes through this descriptor: reached without links in
  // another user's home, and the same folder throughout.
  platform::UniqueFd folder, in, out;
};

NewCopy::NewCopy(const std::string& source, const std::string& destination, int access)
    : folderPath(platform::posixDirname(source)), sourceName(platform::posixBasename(source)) {
  if (platform::posixDirname(destination) != folderPath) return;
  folder.reset(platform::openBelowHome(folderPath, O_DIRECTORY | O_PATH | O_CLOEXEC, 0));
  if (!folder.valid()) return;
  in.reset(openRegularSource(openat(folder.get(), sourceName.c_str(), access | kSourceFlags), source));
}

bool NewCopy::make(std::string& destination) {
  if (!in.valid()) return false;
  // A process killed while copying left its temporary: it is removed (a
  // link there is removed itself, never what it points at).
  const std::string temporary = rotationTemporaryName(sourceName);
  unlinkat(folder.get(), temporary.c_str(), 0);
  out.reset(openat(folder.get(), temporary.c_str(), kCopyFlags | O_EXCL, kCopyMode));
  if (!out.valid()) return false;
  bool ok = copyDescriptor(in.get(), out.get()) && fdatasync(out.get()) == 0;

  const std::string name = platform::posixBasename(destination);
  for (int attempt = 0; ok && attempt <= kMaxNameSuffix; ++attempt) {
    // A name that exists already (another process rotated in the same
    // second, or something was planted there) is never reused or followed.
    const std::string candidate = attempt == 0 ? name : withSuffix(name, attempt);
    if (renameInFolder(folder.get(), temporary, candidate)) {
      destination = joined(folderPath, candidate);
      return true;
    }
    if (errno != EEXIST) break;
  }
  // A half copy is worth nothing and may fill a disk that is full already.
  out.reset();
  unlinkat(folder.get(), temporary.c_str(), 0);
  return false;
}

}  // namespace

bool copyContentOfFileToNewFile(const std::string& source, std::string& destination) {
  NewCopy copy(source, destination, O_RDONLY);
  return copy.make(destination) && copy.close();
}

bool moveContentToNewFile(const std::string& source, std::string& destination) {
  NewCopy copy(source, destination, O_RDWR);
  if (!copy.make(destination)) return false;
  // Writers that gave up on a stuck lock append without it, also while
  // this copy was made: what they added is copied too, and the file is cut
  // right after the last read (through the descriptor that was copied, not
  // through its name, which may name another file by now).
  if (!copyDescriptor(copy.source(), copy.copy()) || ftruncate(copy.source(), 0) != 0) return false;
  // The few bytes caught up go to disk as well; the source is cut already,
  // so a failure here leaves nothing to undo.
  fdatasync(copy.copy());
  copy.close();
  return true;
}

bool renameFileWithoutReplacing(const std::string& from, const std::string& to) {
  const std::string folderPath = platform::posixDirname(from);
  if (platform::posixDirname(to) != folderPath) return false;
  platform::UniqueFd folder(
      platform::openBelowHome(folderPath, O_DIRECTORY | O_PATH | O_CLOEXEC, 0));
  return folder.valid() &&
         renameInFolder(folder.get(), platform::posixBasename(from), platform::posixBasename(to));
}

}  // namespace qira
