/*
 * Backs up one database file below the maker folder by copying its bytes in chunks. backupDatabase
 * builds both paths and hands them to copyDatabaseFile, which opens a LockedSource, then a
 * replacement file, and commits the replacement after the last chunk. The LockedSource has to
 * outlive the copy loop, because destroying it ends the read transaction under which the chunks
 * are read.
 */
#include "databases/database_backup.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "databases/veski_files.h"
#include "platform/replacement_file.h"

namespace {

constexpr char kDatabaseFolder[] = "vesk";
constexpr char kBackupFolder[] = "backup";
constexpr size_t kCopyChunk = 16384;
constexpr mode_t kBackupMode = 0644;
constexpr int kBusyTimeoutMillis = 2000;
constexpr char kBegin[] = "BEGIN";
constexpr char kTakeReadLock[] = "SELECT count(*) FROM sqlite_master";

struct SqliteClose {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};

// The source, read under a read transaction through SQLite's own descriptor:
// closing a descriptor of our own on the live file would drop every lock
// that this process's other connections hold on it.
class LockedSource {
 public:
  explicit LockedSource(const std::string& path) {
    // A relative name must never be taken for a URI.
    const std::string name = !path.empty() && path[0] == '/' ? path : "./" + path;
    sqlite3* handle = nullptr;
    int rc = sqlite3_open_v2(name.c_str(), &handle, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr);
    // SQLite can hand back a handle even when the open fails, so it is owned before the result is
    // looked at.
    db_.reset(handle);
    if (rc != SQLITE_OK) return;
    sqlite3_busy_timeout(handle, kBusyTimeoutMillis);
    // BEGIN alone takes no lock; the first read after it does, so the select must succeed before
    // the file size is asked for.
    if (sqlite3_exec(handle, kBegin, nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(handle, kTakeReadLock, nullptr, nullptr, nullptr) != SQLITE_OK)
      return;
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(handle, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
        !file->pMethods)
      return;
    sqlite3_int64 size = 0;
    if (file->pMethods->xFileSize(file, &size) != SQLITE_OK || size < 0) return;
    file_ = file;
    size_ = size;
  }

  bool valid() const { return file_ != nullptr; }
  sqlite3_int64 size() const { return size_; }
  // SQLite answers a short read with an error code of its own, so a file that ends early counts as
  // a failure.
  bool read(void* buffer, int amount, sqlite3_int64 offset) const {
    return file_->pMethods->xRead(file_, buffer, amount, offset) == SQLITE_OK;
  }

 private:
  std::unique_ptr<sqlite3, SqliteClose> db_;  // closing it ends the transaction
  sqlite3_file* file_ = nullptr;
  sqlite3_int64 size_ = 0;
};

// Compares device and inode after following links; a path that does not exist yet yields false, so
// a first backup can go ahead.
bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

namespace veski {

bool copyDatabaseFile(const std::string& source, const std::string& target) {
  // A target that leads back to the database must not replace it.
  if (sameFile(source, target)) return false;
  LockedSource in(source);
  if (!in.valid()) return false;
  platform::ReplacementFile out(target);
  if (!out.valid()) return false;
  std::vector<char> buffer(kCopyChunk);
  // A file of 40000 bytes goes in chunks of 16384, 16384 and 7232; an empty one skips the loop and
  // commits an empty target.
  for (sqlite3_int64 offset = 0; offset < in.size();) {
    const sqlite3_int64 left = in.size() - offset;
    const int amount = static_cast<int>(left < static_cast<sqlite3_int64>(kCopyChunk) ? left : kCopyChunk);
    if (!in.read(buffer.data(), amount, offset) || !out.write(buffer.data(), static_cast<size_t>(amount)))
      return false;
    offset += amount;
  }
  return out.commit(kBackupMode);
}

veskiResult backupDatabase(const char* fileName) {
  std::string maker, folder, source, backupFolder, target;
  if (!fileName || !veskiDbPath(maker) || !veskiPathAppend(maker, kDatabaseFolder, folder) ||
      !veskiPathAppend(folder, fileName, source) || !veskiFileExists(source))
    return kVeskErrNotFound;
  if (!veskiPathAppend(maker, kBackupFolder, backupFolder) || !veskiPathAppend(backupFolder, fileName, target))
    return kVeskErrNotFound;
  const veskiResult created = veskiDirectoryExists(backupFolder) ? kVeskOK : veskiCreateDirectory(backupFolder);
  // Tried whatever the folder creation answered; a failed copy reports kVeskErrIO in place of that
  // answer.
  if (!copyDatabaseFile(source, target)) return kVeskErrIO;
  return created;
}

}  // namespace veski
