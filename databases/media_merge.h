/* Keeping the local media database ("vesk/Media_db.db" below the maker
 * folder) in step with the media of this machine.
 *
 * UpdateLocalMediaDB brings a medium's "Media_db.db" in. Either way the
 * medium's file is first copied through one descriptor (a regular file of
 * one name, links not followed, under an SQLite reader's lock) into a
 * hidden temporary file of the local folder; nothing beside the medium's
 * file is opened and nothing in its folder is written. A journal or log with
 * content beside it means a write under way or cut off: nothing is brought
 * in (14). When there is no local file yet, the copy must be a sound media
 * database (SQLite's quick check passes and the media tables are there;
 * else nothing is installed). It is installed as it is when its schema is
 * exactly that of one of our schema versions; otherwise a new file of our
 * schema takes the rows of the tables it knows, and nothing else of the
 * medium (triggers, views, other tables) is installed. The file gets the
 * local file's name only while no file has it; when another process
 * installed one meanwhile, the file made here is merged into that one as a
 * medium is, so that neither medium is lost. With a local file, its
 * triggers and views that are not exactly ours (those our schema versions
 * and the cleanup make) are taken away first, before our versions load
 * into it or a row goes in, and ours that it then lacks are made again by
 * name; tables, indexes and rows stay.
 * That is a transaction of its own, and a file with nothing to change is
 * only read; a failure leaves the file as it was and is answered (4 for an
 * object that a drop cannot take away). Then every row of every table of
 * the copy (its "zmr_meta" and SQLite's own tables aside) goes into the
 * table of the same name, each value as its text (NULL as the empty text),
 * a row with a local row's key replacing it. The merge is one transaction:
 * 0 only once it is committed; a stop or any failure leaves none of its
 * rows. The temporary file goes on every way out.
 * Progress goes to the callback from 0.0 to 100.0 (100.0 on every path after
 * the first call) and never goes back. With no local file, the copy makes
 * the first half and the rows of a rebuild or a merge the second; else the
 * rows alone make it. A non-zero answer stops the work with 18.
 *
 * mdbPerformCleanup first leaves the local file no trigger nor view but
 * ours, as a merge does, then removes the products and payloads that the
 * payload database does not record and the EULA texts nothing refers to,
 * and compacts the file. Without a readable payload database it removes no
 * product and no payload. Usable from C and C++. */
#ifndef ZEV_DATABASES_MEDIA_MERGE_H_
#define ZEV_DATABASES_MEDIA_MERGE_H_

#include "databases/veski_result.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The callback used when none is given: never stops. */
ZEV_EXPORT int mdbNoProgress(double percent);

/* 0 done; 8 no "Media_db.db" in sourceFolder (also a link or a file of
 * several names); 14 a writer holds it or left it unfinished; 10 null
 * sourceFolder; 18 stopped; -16 the copy failed; 1 the maker folder cannot
 * be named; 4 a medium's file to be copied that is no sound media database;
 * else the code of a folder creation, an open or a statement. */
ZEV_EXPORT veskiResult UpdateLocalMediaDB(const char* sourceFolder, mdbProgressCallback progress);

/* The error of opening the local media database (8 when there is none)
 * or of leaving it our schema objects alone, else the result of closing
 * it. */
ZEV_EXPORT veskiResult mdbPerformCleanup(void);

#ifdef __cplusplus
}
#endif

#endif /* ZEV_DATABASES_MEDIA_MERGE_H_ */
