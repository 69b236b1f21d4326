// A SQLite VFS laid over the default one for the life of the object: every
// connection opened meanwhile goes through it, and writes or reads can be
// made to fail, as a full disk or a failing device would.
//
//   testing_support::FailingVfs vfs;        // register before opening
//   vfs.failWrites(0, 1, SQLITE_FULL);      // the next write fails, then all pass
//
// Connections opened through it must be closed before it is destroyed.
#ifndef ZEV_TESTS_SUPPORT_FAILING_VFS_H_
#define ZEV_TESTS_SUPPORT_FAILING_VFS_H_

#include <sqlite3.h>

#include <climits>

namespace testing_support {

class FailingVfs {
 public:
  FailingVfs() {
    real_ = sqlite3_vfs_find(nullptr);
    vfs_ = *real_;
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
    vfs_.zName = "zev-failing-writes";
    vfs_.pNext = nullptr;
    vfs_.pAppData = this;
    vfs_.xOpen = open;
    vfs_.xDelete = [](sqlite3_vfs* v, const char* name, int syncDir) {
      return real(v)->xDelete(real(v), name, static_cast<FailingVfs*>(v->pAppData)->skipSyncs_ ? 0 : syncDir);
    };
    vfs_.xAccess = [](sqlite3_vfs* v, const char* name, int flags, int* out) {
      return real(v)->xAccess(real(v), name, flags, out);
    };
    vfs_.xFullPathname = [](sqlite3_vfs* v, const char* name, int size, char* out) {
      return real(v)->xFullPathname(real(v), name, size, out);
    };
    vfs_.xRandomness = [](sqlite3_vfs* v, int size, char* out) { return real(v)->xRandomness(real(v), size, out); };
    vfs_.xSleep = [](sqlite3_vfs* v, int micros) { return real(v)->xSleep(real(v), micros); };
    vfs_.xCurrentTime = [](sqlite3_vfs* v, double* out) { return real(v)->xCurrentTime(real(v), out); };
    vfs_.xGetLastError = [](sqlite3_vfs* v, int size, char* out) { return real(v)->xGetLastError(real(v), size, out); };
    vfs_.xCurrentTimeInt64 = [](sqlite3_vfs* v, sqlite3_int64* out) {
      return real(v)->xCurrentTimeInt64(real(v), out);
    };
    vfs_.iVersion = 2;  // no system call overrides
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~FailingVfs() {
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(real_, 1);
  }
  FailingVfs(const FailingVfs&) = delete;
  FailingVfs& operator=(const FailingVfs&) = delete;

  // The next `after` writes pass, the `count` after them fail with code
  // (SQLITE_FULL, SQLITE_IOERR), then every write passes again.
  void failWrites(int after, int count = INT_MAX, int code = SQLITE_FULL) { writes_ = {after, count, code}; }
  // The same for reads.
  void failReads(int after, int count = INT_MAX, int code = SQLITE_IOERR) { reads_ = {after, count, code}; }
  // Syncs answer at once without reaching the disk: for sweeps of many
  // runs, where what a crash would keep does not matter.
  void skipSyncs() { skipSyncs_ = true; }
  // Writes and reads that failed so far.
  int failedWrites() const { return writes_.failed; }
  int failedReads() const { return reads_.failed; }

 private:
  // Which calls of one kind fail, and with what.
  struct Plan {
    int pass = 0;
    int fail = 0;
    int code = SQLITE_OK;
    int failed = 0;
    Plan() = default;
    Plan(int after, int count, int failure) : pass(after), fail(count), code(failure) {}
    int next() {
      if (pass > 0) {
        --pass;
        return SQLITE_OK;
      }
      if (fail <= 0) return SQLITE_OK;
      --fail;
      ++failed;
      return code;
    }
  };

  // Our file, followed in the same allocation by the real VFS's file.
  struct File {
    sqlite3_file base;
    FailingVfs* owner;
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
  };

  static sqlite3_vfs* real(sqlite3_vfs* v) { return static_cast<FailingVfs*>(v->pAppData)->real_; }
  static sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real(); }

  static int open(sqlite3_vfs* v, const char* name, sqlite3_file* f, int flags, int* outFlags) {
    File* file = reinterpret_cast<File*>(f);
    file->base.pMethods = nullptr;
    file->owner = static_cast<FailingVfs*>(v->pAppData);
    int rc = real(v)->xOpen(real(v), name, file->real(), flags, outFlags);
    if (rc == SQLITE_OK && file->real()->pMethods) file->base.pMethods = &kMethods;
    return rc;
  }

  static int close(sqlite3_file* f) { return real(f)->pMethods->xClose(real(f)); }
  static int read(sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset) {
    int rc = reinterpret_cast<File*>(f)->owner->reads_.next();
    return rc != SQLITE_OK ? rc : real(f)->pMethods->xRead(real(f), buffer, amount, offset);
  }
  static int write(sqlite3_file* f, const void* buffer, int amount, sqlite3_int64 offset) {
    int rc = reinterpret_cast<File*>(f)->owner->writes_.next();
    return rc != SQLITE_OK ? rc : real(f)->pMethods->xWrite(real(f), buffer, amount, offset);
  }
  static int truncate(sqlite3_file* f, sqlite3_int64 size) { return real(f)->pMethods->xTruncate(real(f), size); }
  static int sync(sqlite3_file* f, int flags) {
    if (reinterpret_cast<File*>(f)->owner->skipSyncs_) return SQLITE_OK;
    return real(f)->pMethods->xSync(real(f), flags);
  }
  static int fileSize(sqlite3_file* f, sqlite3_int64* size) { return real(f)->pMethods->xFileSize(real(f), size); }
  static int lock(sqlite3_file* f, int level) { return real(f)->pMethods->xLock(real(f), level); }
  static int unlock(sqlite3_file* f, int level) { return real(f)->pMethods->xUnlock(real(f), level); }
  static int checkReservedLock(sqlite3_file* f, int* out) {
    return real(f)->pMethods->xCheckReservedLock(real(f), out);
  }
  static int fileControl(sqlite3_file* f, int op, void* arg) {
    return real(f)->pMethods->xFileControl(real(f), op, arg);
  }
  static int sectorSize(sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); }
  static int deviceCharacteristics(sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); }

  // Version 1: no shared memory (no WAL) and no memory mapping.
  static constexpr sqlite3_io_methods kMethods = {
      1,    close, read, write, truncate, sync, fileSize, lock, unlock, checkReservedLock, fileControl,
      sectorSize, deviceCharacteristics, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

  sqlite3_vfs* real_ = nullptr;
  sqlite3_vfs vfs_{};
  Plan writes_;
  Plan reads_;
  bool skipSyncs_ = false;
};

}  // namespace testing_support

#endif  // ZEV_TESTS_SUPPORT_FAILING_VFS_H_
