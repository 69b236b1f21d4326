/*
 * Runs sessions on the shared installer database and looks after its file. The functions are thin
 * calls into the common session layer, each made inside veski::guarded. Opening and the
 * modification time need kSharedFile to find the database, while closing, commit and rollback work
 * on the session alone. The presence check compares two paths without opening either file.
 */
#include "databases/shared_database.h"

#include <string>

#include "databases/database_backup.h"
#include "databases/veski_files.h"
#include "databases/veski_session.h"

namespace {

constexpr char kDatabaseName[] = "vesk.db";
constexpr char kBackupFolder[] = "backup";
// The null ends the list of folder names below the maker folder.
constexpr const char* kFolders[] = {"vesk", nullptr};
constexpr const char* kBackupFolders[] = {kBackupFolder, nullptr};

const VeskiDatabaseFile kSharedFile = {kFolders, kDatabaseName, gVeskSchemas, false, false,
                                       kSchemaTypeDefault, true, 0};
// Where the backup copy lives; used for paths only, never opened.
const VeskiDatabaseFile kBackupFile = {kBackupFolders, kDatabaseName, gVeskSchemas, false, false,
                                       kSchemaTypeDefault, true, 0};

}  // namespace

extern "C" {

veskiResult veskOpenSession(VeskiSession** out, bool readOnly) {
  return veski::guarded([&] { return veski::openSession(out, kSharedFile, veski::openFlags(readOnly)); });
}

veskiResult veskOpenSessionNoCreate(VeskiSession** out, bool readOnly) {
  return veski::guarded([&]() -> veskiResult {
    if (!out) return kVeskErrBadArgument;
    return veski::openSessionNoCreate(out, kSharedFile, veski::openFlags(readOnly));
  });
}

veskiResult veskCloseSession(VeskiSession* session) {
  // No file description is passed, so a session of the configuration database can be closed here
  // too.
  return veski::guarded([&] { return veski::closeSession(session); });
}

veskiResult veskSessionCommit(VeskiSession* session) {
  return veski::guarded([&] { return veski::commitSession(session); });
}

veskiResult veskSessionRollback(VeskiSession* session) {
  return veski::guarded([&] { return veski::rollbackSession(session); });
}

veskiResult veskGetLastModTime(time_t* out) {
  return veski::guarded([&] { return veski::lastModTime(kSharedFile, out); });
}

veskiResult veskVerifyIntegrity(void) {
  return veski::guarded([&]() -> veskiResult {
    // Only the presence of the two files is compared; nothing is repaired.
    std::string database, backup;
    // The backup matters only when the database is gone; a path that cannot be built also ends the
    // check with 0.
    if (!veski::databasePath(kSharedFile, database) || veskiFileExists(database)) return kVeskOK;
    if (!veski::databasePath(kBackupFile, backup)) return kVeskOK;
    // With both files absent there is nothing to miss, and the answer is 0.
    return veskiFileExists(backup) ? kVeskErrMissing : kVeskOK;
  });
}

veskiResult veskBackup(void) {
  return veski::guarded([&] { return veski::backupDatabase(kDatabaseName); });
}

}  // extern "C"
