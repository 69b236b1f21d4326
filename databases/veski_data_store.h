// One SQLite connection to one database file of the installer.
//
// The constructor opens (and, when allowed, creates) the file, brings its
// schema up to the family's target version and leaves the outcome in
// `status` (0 open, 1 not open, else the failed open's veskiResult).
// queryNR, querySingle and queryList take SQLite printf formats (text values
// through '%q', integers through %d; formats are literals). Every string and
// list they hand out is a copy in `pool`, valid until the store is destroyed.
// The first "INSERT ", "UPDATE " or "DELETE " in autocommit mode opens a
// transaction that lasts until commit, rollback or destruction.
//
// When a failure makes SQLite roll that transaction back by itself (a full
// disk, an I/O error, memory or a lock running out), the store remembers the
// failure's code: every later write, commit and dbClose answers it until
// rollback, which answers 0 and clears it. Writes answered 0 before the
// failure are never reported as committed.
#ifndef ZEV_DATABASES_VESKI_DATA_STORE_H_
#define ZEV_DATABASES_VESKI_DATA_STORE_H_

#include <cstdarg>
#include <cstddef>
#include <string>
#include <vector>

#include "databases/veski_pool.h"
#include "databases/veski_result.h"
#include "databases/veski_schemas.h"
#include "platform/export.h"

struct sqlite3;
struct sqlite3_stmt;

// Target schema version of a database family (and the version assumed for a
// file that carries none). Values other than 1 and 2 behave as 0.
enum schemaType : int {
  kSchemaTypeDefault = 0,  // target 2, assumed 0
  kSchemaTypePayload = 1,  // target 1, assumed 0
  kSchemaTypeMedia = 2,    // target 3, assumed 1
};

class ZEV_EXPORT VeskiDataStore {
 public:
  // A store that is not open.
  VeskiDataStore();
  // Opens folder/fileName with the SQLite open flags (1 read-only, 6
  // read-write and create). Unless skipAccess, a successful open also sets
  // the owner and modes of folder and file (shared or normal access).
  VeskiDataStore(const std::string& folder, const std::string& fileName, const VeskiSchemaVersion* schemas,
                 bool sharedAccess, bool skipAccess, ::schemaType type, bool useSchemas, int openFlags);
  // Closes the connection; every pooled result becomes invalid.
  ~VeskiDataStore();
  VeskiDataStore(const VeskiDataStore&) = delete;
  VeskiDataStore& operator=(const VeskiDataStore&) = delete;

  veskiResult dbOpen(int openFlags);
  // 0 when not open; else the close's mapped code (the store is closed anyway).
  veskiResult dbClose();

  // Formats and compiles one statement; *out is set only on 0.
  veskiResult prepare(sqlite3_stmt** out, const char* format, va_list arguments);
  // A statement without rows.
  veskiResult queryNR(const char* format, ...);
  // First column of the first row; 8 without rows (*out null), 0 with null
  // for a NULL cell; *out is "" when the statement could not be compiled.
  veskiResult querySingle(const char** out, const char* format, ...);
  // Every column of every row, row by row, ended by a null pointer; a NULL
  // cell is a null entry. 8 and an empty list without rows.
  veskiResult queryList(const char*** out, const char* format, ...);

  // Runs the statements of one schema version in one transaction.
  veskiResult loadSchema(int version);
  veskiResult commit();
  veskiResult rollback();

  // Memory from the pool (aligned for any type), for callers that fill it
  // themselves.
  void* allocBuffer(size_t size) { return pool.malloc(size); }

  int status = 1;
  sqlite3* db = nullptr;
  bool noAutoBegin = false;
  VeskiPool pool;
  std::string folder;
  std::string fileName;
  const VeskiSchemaVersion* schemas = nullptr;
  bool useSchemas = false;
  ::schemaType schemaType = kSchemaTypeDefault;

 private:
  // Follows the connection out of and into transactions after a statement;
  // a failure that ended the open transaction marks it lost.
  void trackTransaction(veskiResult failure);
  // The same before an operation, for a transaction that ended outside the
  // store's own statements (readers that use db directly).
  void checkTransaction();

  bool inTransaction_ = false;
  veskiResult lost_ = kVeskOK;  // code of the failure that lost the transaction
  std::vector<const char*> cells_;  // queryList's cells before they go to the pool
};

#endif  // ZEV_DATABASES_VESKI_DATA_STORE_H_
