/* Result codes of the database API, and the session handle.
 *
 * Every database function answers a veskiResult; no other values occur.
 * A VeskiSession is the opaque handle that an opener hands out and its close
 * function frees; every string, list and record a session hands out lives
 * until that close. Usable from C and C++. */
#ifndef ZEV_DATABASES_VESKI_RESULT_H_
#define ZEV_DATABASES_VESKI_RESULT_H_

#include "platform/export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int veskiResult;

enum {
  kVeskOK = 0,
  kVeskErrFailed = 1,
  kVeskErrNoMemory = 3,
  kVeskErrIO = 4,
  kVeskErrMissing = 5,
  kVeskErrConstraint = 6,
  kVeskErrNotFound = 8,
  kVeskErrNoStore = 9,
  kVeskErrBadArgument = 10,
  kVeskErrAccessDenied = 11,
  kVeskErrDatabase = 12,
  kVeskErrSchemaTooNew = 13,
  kVeskErrBusy = 14,
  kVeskErrConflict = 16,
  kVeskErrCancelled = 18,
  kVeskErrCopyFailed = -16
};

/* Open flags of the openers that take them: read-only, and read-write with
 * creation (the SQLite flags, passed unchanged). */
enum { kVeskOpenReadOnly = 1, kVeskOpenReadWriteCreate = 6 };

typedef struct VeskiSession VeskiSession;

/* Percent done, 0.0 to 100.0; a non-zero answer asks the work to stop. */
typedef int (*mdbProgressCallback)(double percent);

/* The veskiResult of a primary SQLite result code; 12 for unknown codes. */
ZEV_EXPORT veskiResult veskiSQLiteErrorMap(int sqliteCode);

#ifdef __cplusplus
}
#endif

#endif /* ZEV_DATABASES_VESKI_RESULT_H_ */
