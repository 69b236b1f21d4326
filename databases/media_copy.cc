#include "databases/media_copy.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "databases/veski_files.h"
#include "platform/file_descriptor.h"

namespace veski {
namespace media {
namespace {

// The file format's write and read versions in a database header: 1 rollback
// journal, 2 write-ahead log.
constexpr off_t kFileFormatOffset = 18;
constexpr unsigned char kLegacyFormat = 1;
constexpr unsigned char kWalFormat = 2;
constexpr char kJournal[] = "-journal";
constexpr char kLog[] = "-wal";
// SQLite's lock bytes: a reader's read lock on the shared range keeps every
// writer from changing the file. It is waited for as a store waits for a
// busy file.
constexpr off_t kPendingByte = 0x40000000;
constexpr off_t kSharedFirst = kPendingByte + 2;
constexpr off_t kSharedSize = 510;
constexpr int kBusyWaitMillis = 2000;
constexpr int kLockPollMillis = 10;

// A journal or log with content beside the medium's file: a write to it is
// under way or was cut off, and the file alone is not what its writer
// committed. What stands there is looked at, never opened nor followed.
bool inUse(const std::string& sideFile) {
  struct stat st;
  if (lstat(sideFile.c_str(), &st) != 0) return errno != ENOENT;
  return !S_ISREG(st.st_mode) || st.st_size != 0;
}

// A lock of this descriptor alone (a lock of the process would go with the
// first close of any descriptor of the file). -1 when another holds it, 0
// taken, 1 when the file system has no such locks.
int lockRange(int fd, short type, off_t start, off_t length) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return 0;
  return errno == EAGAIN || errno == EACCES ? -1 : 1;
}

// Takes the read lock an SQLite reader takes, held until fd closes. False
// when a writer keeps it past the wait.
bool readLock(int fd) {
  for (int waited = 0;; waited += kLockPollMillis) {
    const int pending = lockRange(fd, F_RDLCK, kPendingByte, 1);
    if (pending > 0) return true;
    if (pending == 0) {
      const int shared = lockRange(fd, F_RDLCK, kSharedFirst, kSharedSize);
      lockRange(fd, F_UNLCK, kPendingByte, 1);
      if (shared >= 0) return true;
    }
    if (waited >= kBusyWaitMillis) return false;
    usleep(kLockPollMillis * 1000);
  }
}

}  // namespace

veskiResult copyMedium(const std::string& sourcePath, platform::ReplacementFile& copy, Progress* progress) {
  platform::UniqueFd in(open(sourcePath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!in.valid() || fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1)
    return kVeskErrNotFound;
  if (!readLock(in.get()) || inUse(sourcePath + kJournal) || inUse(sourcePath + kLog)) return kVeskErrBusy;
  if (!copy.valid()) return kVeskErrCopyFailed;
  constexpr int kCopied = 0, kStopped = 2;
  const Progress::AsCallback callback(progress);
  const int copied = veski::copyWithProgress(in.get(), static_cast<double>(st.st_size), copy.fd(), callback.get());
  if (copied != kCopied) return copied == kStopped ? kVeskErrCancelled : kVeskErrCopyFailed;
  // Writers in write-ahead log mode pass a reader's lock: a log begun while
  // the bytes were read.
  if (inUse(sourcePath + kLog)) return kVeskErrBusy;
  // A file in write-ahead log mode comes without its log, and would make
  // every reader of the local file need shared memory beside it: it is
  // installed in rollback journal mode.
  unsigned char versions[2];
  if (pread(copy.fd(), versions, sizeof versions, kFileFormatOffset) == sizeof versions &&
      versions[0] == kWalFormat && versions[1] == kWalFormat) {
    const unsigned char legacy[2] = {kLegacyFormat, kLegacyFormat};
    if (pwrite(copy.fd(), legacy, sizeof legacy, kFileFormatOffset) != sizeof legacy) return kVeskErrCopyFailed;
  }
  return kVeskOK;
}

}  // namespace media
}  // namespace veski
