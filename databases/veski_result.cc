#include "databases/veski_result.h"

namespace {

// Index: the primary SQLite result code 0..26.
constexpr veskiResult kSQLiteToVeski[] = {
    kVeskOK,               // OK
    kVeskErrDatabase,      // ERROR
    kVeskErrDatabase,      // INTERNAL
    kVeskErrAccessDenied,  // PERM
    kVeskErrDatabase,      // ABORT
    kVeskErrBusy,          // BUSY
    kVeskErrDatabase,      // LOCKED
    kVeskErrNoMemory,      // NOMEM
    kVeskErrAccessDenied,  // READONLY
    kVeskErrDatabase,      // INTERRUPT
    kVeskErrIO,            // IOERR
    kVeskErrIO,            // CORRUPT
    kVeskErrNotFound,      // NOTFOUND
    kVeskErrIO,            // FULL
    kVeskErrAccessDenied,  // CANTOPEN
    kVeskErrDatabase,      // PROTOCOL
    kVeskErrNotFound,      // EMPTY
    kVeskErrDatabase,      // SCHEMA
    kVeskErrDatabase,      // TOOBIG
    kVeskErrConstraint,    // CONSTRAINT
    kVeskErrDatabase,      // MISMATCH
    kVeskErrDatabase,      // MISUSE
    kVeskErrDatabase,      // NOLFS
    kVeskErrAccessDenied,  // AUTH
    kVeskErrDatabase,      // FORMAT
    kVeskErrDatabase,      // RANGE
    kVeskErrIO,            // NOTADB
};

constexpr int kSQLiteRow = 100;
constexpr int kSQLiteDone = 101;

}  // namespace

extern "C" veskiResult veskiSQLiteErrorMap(int sqliteCode) {
  if (sqliteCode == kSQLiteRow || sqliteCode == kSQLiteDone) return kVeskOK;
  if (sqliteCode < 0 || sqliteCode >= static_cast<int>(sizeof kSQLiteToVeski / sizeof kSQLiteToVeski[0]))
    return kVeskErrDatabase;
  return kSQLiteToVeski[sqliteCode];
}
