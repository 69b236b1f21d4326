// The session pattern of every database family, written once.
//
// A family describes its file in a VeskiDatabaseFile (folders below the maker
// folder, file name, schema table, access, schema type, session kind) and
// makes its exported functions of these helpers:
//
//   static const char* const kFolders[] = {"vesk", nullptr};
//   static const VeskiDatabaseFile kFile = {kFolders, "vesk.db", gVeskSchemas,
//                                           false, false, kSchemaTypeDefault, true, 0};
//   veskiResult veskOpenSession(VeskiSession** out, bool readOnly) {
//     return veski::guarded([&]() -> veskiResult { return veski::openSession(out, kFile, veski::openFlags(readOnly)); });
//   }
//   veskiResult veskCloseSession(VeskiSession* s) { return veski::guarded([&]() -> veskiResult { return veski::closeSession(s); }); }
//
// Openers leave no session behind on failure (*out null), except the
// no-create opener's 8, which leaves *out as it was. Every exported function
// wraps its body in veski::guarded (veski_guard.h), so running out of memory
// answers 3. Statements go through the session's store (storeOf), with text
// values as '%q' and integers as %d.
#ifndef ZEV_DATABASES_VESKI_SESSION_H_
#define ZEV_DATABASES_VESKI_SESSION_H_

#include <ctime>
#include <string>

#include "databases/veski_data_store.h"
#include "databases/veski_guard.h"
#include "databases/veski_result.h"

// The handle behind every exported session.
struct VeskiSession {
  VeskiDataStore* store = nullptr;  // owned
  int kind = 0;  // 0 shared installer, 1 configuration, 2 cache, 4 payload or media
};

// Where a family's database file lives and how its store is built.
struct VeskiDatabaseFile {
  const char* const* folders;  // below the maker folder, null-ended
  const char* fileName;
  const VeskiSchemaVersion* schemas;
  bool sharedAccess;
  bool skipAccess;
  schemaType type;
  bool useSchemas;
  int kind;
};

namespace veski {

// Open flags of the openers that take a bool readOnly: 1 or 6.
inline int openFlags(bool readOnly) { return readOnly ? kVeskOpenReadOnly : kVeskOpenReadWriteCreate; }

// The maker folder joined with the file's folders; false when a part fails.
bool databaseFolder(const VeskiDatabaseFile& file, std::string& folder);
// databaseFolder joined with the file name.
bool databasePath(const VeskiDatabaseFile& file, std::string& path);

// The opener: 10 null out, 1 no session or no path, else the store's status.
veskiResult openSession(VeskiSession** out, const VeskiDatabaseFile& file, int openFlags);
// The opener on a folder of the caller's (file.folders is ignored).
veskiResult openSessionInFolder(VeskiSession** out, const std::string& folder, const VeskiDatabaseFile& file,
                                int openFlags);
// The opener, only when the file already exists: 10 null out, else 8 (out
// untouched) when it does not.
veskiResult openSessionNoCreate(VeskiSession** out, const VeskiDatabaseFile& file, int openFlags);
// Commits, closes and frees: 10 null session; the commit's code when it
// failed (the session is closed all the same), else the close's code.
veskiResult closeSession(VeskiSession* session);
// 10 null session, 0 without store, else the store's commit or rollback.
veskiResult commitSession(VeskiSession* session);
veskiResult rollbackSession(VeskiSession* session);
// The file's modification time: 10 null out, 8 no regular file.
veskiResult lastModTime(const VeskiDatabaseFile& file, time_t* out);

// The store of a session, or null for a null session or one without store.
inline VeskiDataStore* storeOf(VeskiSession* session) { return session ? session->store : nullptr; }

}  // namespace veski

#endif  // ZEV_DATABASES_VESKI_SESSION_H_
