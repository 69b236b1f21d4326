/* The shared installer database "vesk/vesk.db" below the maker folder:
 * sessions, the file's modification time, a presence check against its
 * backup "backup/vesk.db", and the backup copy itself.
 *
 * Openers follow the session pattern: on failure *out is null (the no-create
 * opener's 8 leaves it as it was). Closing commits first; a failed commit is
 * answered with its code. veskBackup replaces the backup only with a
 * complete, consistent copy: the old backup stays when the copy fails.
 * The close, commit and rollback also serve the configuration database.
 * Usable from C and C++. */
#ifndef ZEV_DATABASES_SHARED_DATABASE_H_
#define ZEV_DATABASES_SHARED_DATABASE_H_

#include <time.h>

#include "databases/veski_result.h"

#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

ZEV_EXPORT veskiResult veskOpenSession(VeskiSession** out, bool readOnly);
/* 8 (out untouched) unless "vesk.db" exists as a regular file. */
ZEV_EXPORT veskiResult veskOpenSessionNoCreate(VeskiSession** out, bool readOnly);
ZEV_EXPORT veskiResult veskCloseSession(VeskiSession* session);
ZEV_EXPORT veskiResult veskSessionCommit(VeskiSession* session);
ZEV_EXPORT veskiResult veskSessionRollback(VeskiSession* session);
/* 10 null out; 8 unless "vesk.db" is a regular file. */
ZEV_EXPORT veskiResult veskGetLastModTime(time_t* out);
/* 5 when "vesk.db" is missing while its backup exists; else 0. */
ZEV_EXPORT veskiResult veskVerifyIntegrity(void);
/* Copies "vesk.db" over the backup: 8 no database, 4 copy failed, else the
 * creation result of the backup folder (0 when it was there). */
ZEV_EXPORT veskiResult veskBackup(void);

#ifdef __cplusplus
}
#endif

#endif /* ZEV_DATABASES_SHARED_DATABASE_H_ */
