/*
 * Opens, commits, rolls back and closes sessions on the file that a VeskiDatabaseFile describes.
 * Opening resolves the folder, builds a VeskiDataStore and hands both objects to the caller as one
 * raw VeskiSession pointer, which closeSession takes back and frees.
 */
#include "databases/veski_session.h"

#include <memory>
#include <new>

#include "databases/veski_files.h"

namespace veski {

// Works on a local path and swaps it in at the end, so folder is unchanged on failure. A null or
// empty folders list gives the base path itself.
bool databaseFolder(const VeskiDatabaseFile& file, std::string& folder) {
  std::string path;
  if (!veskiDbPath(path)) return false;
  for (const char* const* name = file.folders; name && *name; ++name) {
    std::string joined;
    if (!veskiPathAppend(path, *name, joined)) return false;
    path.swap(joined);
  }
  folder.swap(path);
  return true;
}

bool databasePath(const VeskiDatabaseFile& file, std::string& path) {
  std::string folder;
  return databaseFolder(file, folder) && veskiPathAppend(folder, file.fileName, path);
}

veskiResult openSessionInFolder(VeskiSession** out, const std::string& folder, const VeskiDatabaseFile& file,
                                int openFlags) {
  if (!out) return kVeskErrBadArgument;
  std::unique_ptr<VeskiSession> session(new (std::nothrow) VeskiSession);
  *out = nullptr;
  if (!session) return kVeskErrFailed;
  session->kind = file.kind;
  std::unique_ptr<VeskiDataStore> store(new (std::nothrow) VeskiDataStore(
      folder, file.fileName, file.schemas, file.sharedAccess, file.skipAccess, file.type, file.useSchemas,
      openFlags));
  if (!store) return kVeskErrNoMemory;
  // The constructor reports through status; returning here destroys both objects.
  if (store->status != kVeskOK) return store->status;
  // Ownership is given up only once nothing more can fail.
  session->store = store.release();
  *out = session.release();
  return kVeskOK;
}

veskiResult openSession(VeskiSession** out, const VeskiDatabaseFile& file, int openFlags) {
  if (!out) return kVeskErrBadArgument;
  std::string folder;
  if (!databaseFolder(file, folder)) {
    *out = nullptr;
    return kVeskErrFailed;
  }
  return openSessionInFolder(out, folder, file, openFlags);
}

// The existence check comes first because opening with kVeskOpenReadWriteCreate could create the
// file.
veskiResult openSessionNoCreate(VeskiSession** out, const VeskiDatabaseFile& file, int openFlags) {
  if (!out) return kVeskErrBadArgument;
  std::string path;
  if (!databasePath(file, path) || !veskiFileExists(path)) return kVeskErrNotFound;
  return openSession(out, file, openFlags);
}

// Frees the session whatever the result, so the pointer is dead after any call. The store is
// closed even when the commit fails, and the commit's error takes precedence.
veskiResult closeSession(VeskiSession* session) {
  if (!session) return kVeskErrBadArgument;
  std::unique_ptr<VeskiSession> owned(session);
  std::unique_ptr<VeskiDataStore> store(session->store);
  session->store = nullptr;
  if (!store) return kVeskOK;
  // A failed commit is answered: the close rolls its writes back.
  veskiResult committed = store->commit();
  veskiResult closed = store->dbClose();
  return committed != kVeskOK ? committed : closed;
}

veskiResult commitSession(VeskiSession* session) {
  if (!session) return kVeskErrBadArgument;
  return session->store ? session->store->commit() : kVeskOK;
}

veskiResult rollbackSession(VeskiSession* session) {
  if (!session) return kVeskErrBadArgument;
  return session->store ? session->store->rollback() : kVeskOK;
}

veskiResult lastModTime(const VeskiDatabaseFile& file, time_t* out) {
  if (!out) return kVeskErrBadArgument;
  std::string path;
  if (!databasePath(file, path) || !veskiFileExists(path)) return kVeskErrNotFound;
  *out = veskiGetFileModTime(path);
  return kVeskOK;
}

}  // namespace veski
