// What counts as our schema in a media database file. Our schema versions
// are built once, into memory, while the library is loaded; what they make
// is the measure:
// - a first medium's copy is sound when SQLite's quick check answers only
//   "ok" and the media tables are there; it is exactly ours when its schema
//   objects are exactly those of one of our versions and its version table
//   states that version;
// - any other sound copy is rebuilt: a fresh file of our latest schema
//   takes the rows of the tables of ours that the medium has as plain
//   tables, by our columns' names, and nothing else of the medium;
// - an old local file is left no trigger nor view but ours (those of our
//   versions and the cleanup's), and gets back by name ours it lacks, in a
//   transaction of its own; tables, indexes and rows stay. A file with
//   nothing to change is only read; a failure leaves it as it was.
#ifndef ZEV_DATABASES_MEDIA_SCHEMA_H_
#define ZEV_DATABASES_MEDIA_SCHEMA_H_

#include <memory>
#include <string>

#include "databases/media_progress.h"
#include "databases/veski_data_store.h"
#include "databases/veski_result.h"
#include "platform/replacement_file.h"

namespace veski {
namespace media {

// The cleanup's own triggers: they take effect only where no trigger of
// that name stands, and count as ours in a local file.
constexpr const char* kCleanupTriggers[] = {
    "CREATE TRIGGER ctd_Suites BEFORE DELETE ON Suites BEGIN DELETE FROM SuitePayloads  WHERE ProductID = "
    "OLD.ProductID; END;",
    "CREATE TRIGGER ctd_Payloads BEFORE DELETE ON Payloads BEGIN DELETE FROM DependencyData WHERE PayloadID = "
    "OLD.PayloadID; DELETE FROM PayloadData WHERE PayloadID = OLD.PayloadID; DELETE FROM Branding WHERE "
    "ProductID = OLD.PayloadID; DELETE FROM EULA_Files WHERE ProductID = OLD.PayloadID; DELETE FROM EULA_Ref "
    "WHERE ProductID = OLD.PayloadID; END;",
};

struct OwnSchema;

// What our versions make, built on first use; null when that fails (tried
// again at the next use).
const OwnSchema* ownSchema();

// A store on a file of the local folder that loads no schema version (a
// temporary file, or the local file before its session opens).
std::unique_ptr<VeskiDataStore> temporaryStore(const std::string& path, int flags);

// 0 when the copy is a sound media database; `exact` tells whether its
// schema is exactly that of one of our versions. Else 4, or the open's code.
veskiResult checkCopy(VeskiDataStore& copy, const OwnSchema& own, bool& exact);

// Fills `fresh` with our latest schema and the rows of the medium's tables
// that our schema knows, progress counting the rows; the store on it is
// closed on success. Else the code of what failed.
veskiResult rebuild(VeskiDataStore& medium, const OwnSchema& own, platform::ReplacementFile& fresh,
                    Progress& progress);

// Leaves the local file no trigger nor view but ours, and ours it lacks
// given back by name. 0, 4 for an object a drop cannot take away, else the
// code of the statement that failed; the file is then as it was.
veskiResult keepOwnSchemaOnly(VeskiDataStore& local);

}  // namespace media
}  // namespace veski

#endif  // ZEV_DATABASES_MEDIA_SCHEMA_H_
