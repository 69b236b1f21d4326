#include "databases/veski_data_store.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "databases/veski_files.h"

namespace {

constexpr int kBusyTimeoutMillis = 2000;

constexpr const char kBegin[] = "BEGIN";
constexpr const char kCommit[] = "COMMIT";
constexpr const char kRollback[] = "ROLLBACK";
constexpr const char kMetaTableExists[] =
    "SELECT name FROM sqlite_master WHERE type = 'table' AND lower(name) = 'zmr_meta'";
constexpr const char kSelectSchemaVersion[] = "SELECT value FROM zmr_meta WHERE key = 'schema_version'";
constexpr const char kSelectCompatibilityVersion[] =
    "SELECT value FROM zmr_meta WHERE key = 'schema_compatibility_version'";
// Both versions in one statement, so one read of the file. The columns
// tell the rows apart under the key column's own collation, as the WHERE
// clauses of the two statements above do.
constexpr const char kMetaTable[] = "zmr_meta";
constexpr const char kSelectBothVersions[] =
    "SELECT key = 'schema_version', key = 'schema_compatibility_version', value FROM zmr_meta";

// Statements that open the implicit transaction: upper case, at the very
// start, trailing blank included.
constexpr const char* kAutoBeginPrefixes[] = {"INSERT ", "UPDATE ", "DELETE "};
constexpr const char kSelectPrefix[] = "SELECT";

struct VersionRule {
  int target;
  int assumed;
};
// Indexed by schemaType; other values behave as kSchemaTypeDefault.
constexpr VersionRule kVersionRules[] = {{2, 0}, {1, 0}, {3, 1}};

const VersionRule& versionRule(schemaType type) {
  int index = static_cast<int>(type);
  return kVersionRules[index == 1 || index == 2 ? index : 0];
}

const char kEmptyText[] = "";
const char* const kEmptyList[] = {nullptr};

bool startsWith(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

struct SqliteFree {
  void operator()(char* text) const { sqlite3_free(text); }
};
using SqliteText = std::unique_ptr<char, SqliteFree>;

// Owns one compiled statement; finalize() hands back the finalize code.
class Statement {
 public:
  Statement() = default;
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt** out() { return &stmt_; }
  sqlite3_stmt* get() const { return stmt_; }
  int finalize() {
    int rc = sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    return rc;
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// A version number stored as text: NULL, empty or non-numeric is unreadable.
bool parseVersion(const char* text, int& version) {
  if (!text || !*text) return false;
  errno = 0;
  char* end = nullptr;
  long value = strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < INT_MIN || value > INT_MAX) return false;
  version = static_cast<int>(value);
  return true;
}

}  // namespace

VeskiDataStore::VeskiDataStore() = default;

VeskiDataStore::VeskiDataStore(const std::string& folderPath, const std::string& name,
                               const VeskiSchemaVersion* schemaTable, bool sharedAccess, bool skipAccess,
                               ::schemaType type, bool checkSchemas, int openFlags) {
  try {
    folder = folderPath;
    fileName = name;
  } catch (const std::bad_alloc&) {
    status = kVeskErrNoMemory;
    return;
  }
  schemas = schemaTable;
  useSchemas = checkSchemas;
  schemaType = type;
  status = 1;
  status = dbOpen(openFlags);
  if (status == kVeskOK && !skipAccess) veskiSetDbAccess(folder, fileName, sharedAccess);
}

VeskiDataStore::~VeskiDataStore() { dbClose(); }

namespace {

// The path handed to SQLite: folder/fileName, made absolute.
bool absoluteFilePath(const VeskiDataStore& store, std::string& path) {
  std::string joined;
  if (!veskiPathAppend(store.folder, store.fileName, joined)) return false;
  if (joined[0] != '/') {
    // SQLite gets absolute paths only, so no name is ever read as a URI.
    std::vector<char> cwd(PATH_MAX);
    if (!getcwd(cwd.data(), cwd.size())) return false;
    std::string absolute;
    if (!veskiPathAppend(cwd.data(), joined, absolute)) return false;
    joined.swap(absolute);
  }
  path.swap(joined);
  return true;
}

veskiResult readVersion(VeskiDataStore& store, const char* statement, int& version) {
  const char* text = nullptr;
  veskiResult r = store.querySingle(&text, "%s", statement);
  if (r != kVeskOK) return r;
  return parseVersion(text, version) ? kVeskOK : kVeskErrNotFound;
}

// The versions as readVersions finds them, with one statement on the meta
// table once the schema that SQLite has read shows it is a table (a view
// does not count). False when that does not work out (no such table, a
// table without the columns, a failed read): readVersions then decides,
// statement by statement. A busy file is answered at once, as the first of
// those statements would answer it after the same wait.
bool readBothVersions(VeskiDataStore& store, int assumed, int& current, int& compatibility, veskiResult& result) {
  int rc = sqlite3_table_column_metadata(store.db, "main", kMetaTable, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, nullptr);
  Statement statement;
  if (rc == SQLITE_OK) rc = sqlite3_prepare_v2(store.db, kSelectBothVersions, -1, statement.out(), nullptr);
  sqlite3_stmt* compiled = statement.get();
  if (rc == SQLITE_BUSY) {
    result = kVeskErrBusy;
    return true;
  }
  if (rc != SQLITE_OK || !compiled) return false;
  bool haveCurrent = false, haveCompatibility = false;
  bool currentReadable = false, compatibilityReadable = false;
  int currentValue = assumed, compatibilityValue = assumed;
  while ((rc = sqlite3_step(compiled)) == SQLITE_ROW) {
    const char* value = reinterpret_cast<const char*>(sqlite3_column_text(compiled, 2));
    if (!value && sqlite3_column_type(compiled, 2) != SQLITE_NULL) return false;  // out of memory
    // The first row of a key is the one that querySingle would read.
    if (!haveCurrent && sqlite3_column_int(compiled, 0) != 0) {
      haveCurrent = true;
      currentReadable = parseVersion(value, currentValue);
    } else if (!haveCompatibility && sqlite3_column_int(compiled, 1) != 0) {
      haveCompatibility = true;
      compatibilityReadable = parseVersion(value, compatibilityValue);
    }
  }
  if (rc == SQLITE_BUSY) {
    result = kVeskErrBusy;
    return true;
  }
  if (rc != SQLITE_DONE || statement.finalize() != SQLITE_OK) return false;
  if (!currentReadable) {
    current = compatibility = assumed;
    result = kVeskErrNotFound;
    return true;
  }
  current = currentValue;
  compatibility = compatibilityReadable ? compatibilityValue : assumed;
  result = compatibilityReadable ? kVeskOK : kVeskErrNotFound;
  return true;
}

// 0 with both versions read; 8 when the table, a row or a readable value is
// missing (the versions then fall back to the assumed one); any other code
// when the file cannot be read at all.
veskiResult readVersions(VeskiDataStore& store, int assumed, int& current, int& compatibility) {
  veskiResult both = kVeskOK;
  if (readBothVersions(store, assumed, current, compatibility, both)) return both;
  const char* name = nullptr;
  veskiResult r = store.querySingle(&name, "%s", kMetaTableExists);
  if (r != kVeskOK) return r;
  r = readVersion(store, kSelectSchemaVersion, current);
  if (r != kVeskOK) {
    current = compatibility = assumed;
    return r;
  }
  r = readVersion(store, kSelectCompatibilityVersion, compatibility);
  if (r != kVeskOK) compatibility = assumed;
  return r;
}

}  // namespace

veskiResult VeskiDataStore::dbOpen(int openFlags) {
  try {
    std::string path;
    if (!absoluteFilePath(*this, path)) return kVeskErrBadArgument;
    if (!veskiFileExists(path)) {
      if (veskiPathExists(path)) return kVeskErrFailed;
      veskiResult made = veskiCreatePath(folder);
      if (made != kVeskOK) return made;
    }
    sqlite3* handle = nullptr;
    // A store is used on one thread at a time (the library starts none), so
    // its connection needs no mutex of its own around every call.
    int rc = sqlite3_open_v2(path.c_str(), &handle, openFlags | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_close_v2(handle);
      return veskiSQLiteErrorMap(rc);
    }
    db = handle;
    // A file may come from a less trusted hand: its schema must not be able
    // to corrupt it further, nor run functions of ours from its triggers
    // and views.
    if (sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr) != SQLITE_OK ||
        sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr) != SQLITE_OK) {
      dbClose();
      return kVeskErrDatabase;
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMillis);
    status = kVeskOK;
    if (!useSchemas) return kVeskOK;

    const VersionRule& rule = versionRule(schemaType);
    int current = rule.assumed;
    int compatibility = rule.assumed;
    veskiResult pending = readVersions(*this, rule.assumed, current, compatibility);
    if (pending != kVeskOK && pending != kVeskErrNotFound) {
      // Not a database, damaged or busy: no version to assume.
      dbClose();
      return pending;
    }
    if (rule.target < compatibility) {
      dbClose();
      return kVeskErrSchemaTooNew;
    }
    if (pending == kVeskErrNotFound && current >= rule.target) {
      // schema_version read, schema_compatibility_version missing.
      dbClose();
      return pending;
    }
    bool first = true;
    for (int version = current + 1; version <= rule.target; ++version) {
      veskiResult loaded = loadSchema(version);
      if (loaded == kVeskOK) {
        pending = kVeskOK;
        first = false;
        continue;
      }
      // A file that cannot take its first missing version stays as it is.
      pending = first ? kVeskOK : loaded;
      break;
    }
    if (pending != kVeskOK) {
      dbClose();
      return pending;
    }
    return kVeskOK;
  } catch (const std::bad_alloc&) {
    dbClose();
    return kVeskErrNoMemory;
  }
}

veskiResult VeskiDataStore::dbClose() {
  // A failed open keeps its code in status for the queries that follow.
  if (!db) return kVeskOK;
  checkTransaction();
  int rc = sqlite3_close_v2(db);
  db = nullptr;
  status = 1;
  const veskiResult lost = lost_;
  lost_ = kVeskOK;
  inTransaction_ = false;
  return lost != kVeskOK ? lost : veskiSQLiteErrorMap(rc);
}

void VeskiDataStore::trackTransaction(veskiResult failure) {
  const bool open = !sqlite3_get_autocommit(db);
  if (inTransaction_ && !open && failure != kVeskOK) lost_ = failure;
  inTransaction_ = open;
}

void VeskiDataStore::checkTransaction() {
  if (!inTransaction_ || !sqlite3_get_autocommit(db)) return;
  // Ended by a failure only when the connection's last call failed.
  const int rc = sqlite3_errcode(db);
  trackTransaction(rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE ? kVeskOK : veskiSQLiteErrorMap(rc));
}

veskiResult VeskiDataStore::prepare(sqlite3_stmt** out, const char* format, va_list arguments) {
  if (!out || !format) return kVeskErrBadArgument;
  *out = nullptr;
  SqliteText text(sqlite3_vmprintf(format, arguments));
  if (!text) return kVeskErrNoMemory;
  if (status != kVeskOK || !db) {
    if (startsWith(text.get(), kSelectPrefix)) return kVeskErrNotFound;
    return status != kVeskOK ? status : kVeskErrFailed;
  }
  checkTransaction();
  veskiResult begun = kVeskOK;
  // After a lost transaction no write may silently begin a new one.
  if (lost_ == kVeskOK && sqlite3_get_autocommit(db) && !noAutoBegin) {
    for (const char* prefix : kAutoBeginPrefixes) {
      if (startsWith(text.get(), prefix)) {
        begun = queryNR("%s", kBegin);
        break;
      }
    }
  }
  Statement statement;
  int rc = sqlite3_prepare_v2(db, text.get(), -1, statement.out(), nullptr);
  if (rc != SQLITE_OK) return veskiSQLiteErrorMap(rc);
  if (begun != kVeskOK) return begun;
  if (lost_ != kVeskOK && statement.get() && !sqlite3_stmt_readonly(statement.get())) return lost_;
  *out = statement.get();
  *statement.out() = nullptr;
  return kVeskOK;
}

veskiResult VeskiDataStore::queryNR(const char* format, ...) {
  Statement statement;
  va_list arguments;
  va_start(arguments, format);
  veskiResult r = prepare(statement.out(), format, arguments);
  va_end(arguments);
  if (r != kVeskOK) return r;
  if (!statement.get()) return kVeskOK;  // nothing but blanks or comments
  int rc;
  while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
  }
  r = rc == SQLITE_DONE ? kVeskOK : veskiSQLiteErrorMap(rc);
  int finalized = statement.finalize();
  if (finalized != SQLITE_OK) r = veskiSQLiteErrorMap(finalized);
  trackTransaction(r);
  return r;
}

veskiResult VeskiDataStore::querySingle(const char** out, const char* format, ...) {
  if (!out) return kVeskErrBadArgument;
  *out = kEmptyText;
  Statement statement;
  va_list arguments;
  va_start(arguments, format);
  veskiResult r = prepare(statement.out(), format, arguments);
  va_end(arguments);
  if (r != kVeskOK) return r;
  *out = nullptr;
  if (!statement.get()) return kVeskErrNotFound;
  int rc = sqlite3_step(statement.get());
  if (rc == SQLITE_ROW) {
    r = kVeskOK;
    const char* text = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0));
    if (text) {
      char* copy = pool.copy(text, static_cast<size_t>(sqlite3_column_bytes(statement.get(), 0)));
      if (copy)
        *out = copy;
      else
        r = kVeskErrNoMemory;
    } else if (sqlite3_column_type(statement.get(), 0) != SQLITE_NULL) {
      r = kVeskErrNoMemory;  // SQLite could not make the text
    }
  } else {
    r = rc == SQLITE_DONE ? kVeskErrNotFound : veskiSQLiteErrorMap(rc);
  }
  int finalized = statement.finalize();
  if (finalized != SQLITE_OK) r = veskiSQLiteErrorMap(finalized);
  trackTransaction(r);
  return r;
}

veskiResult VeskiDataStore::queryList(const char*** out, const char* format, ...) {
  if (!out) return kVeskErrBadArgument;
  *out = const_cast<const char**>(kEmptyList);
  Statement statement;
  va_list arguments;
  va_start(arguments, format);
  veskiResult r = prepare(statement.out(), format, arguments);
  va_end(arguments);
  if (r != kVeskOK) return r;
  if (!statement.get()) return kVeskErrNotFound;
  try {
    sqlite3_stmt* stmt = statement.get();
    const int columns = sqlite3_column_count(stmt);
    cells_.clear();
    int rc = SQLITE_DONE;
    while (r == kVeskOK && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      for (int column = 0; column < columns; ++column) {
        // A null text is a NULL cell, or SQLite out of memory.
        const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
        const char* cell = nullptr;
        if (text) {
          cell = pool.copy(text, strlen(text));
          if (!cell) r = kVeskErrNoMemory;
        } else if (sqlite3_column_type(stmt, column) != SQLITE_NULL) {
          r = kVeskErrNoMemory;
        }
        if (r != kVeskOK) break;
        cells_.push_back(cell);
      }
    }
    if (r == kVeskOK) {
      if (rc != SQLITE_DONE)
        r = veskiSQLiteErrorMap(rc);
      else if (cells_.empty())
        r = kVeskErrNotFound;
    }
    if (r == kVeskOK) {
      void* block = cells_.size() < SIZE_MAX / sizeof(const char*) - 1
                        ? pool.malloc((cells_.size() + 1) * sizeof(const char*))
                        : nullptr;
      if (!block) {
        *out = nullptr;
        r = kVeskErrNoMemory;
      } else {
        const char** list = static_cast<const char**>(block);
        memcpy(list, cells_.data(), cells_.size() * sizeof(const char*));
        list[cells_.size()] = nullptr;
        *out = list;
      }
    }
  } catch (const std::bad_alloc&) {
    r = kVeskErrNoMemory;
  }
  cells_.clear();
  int finalized = statement.finalize();
  if (finalized != SQLITE_OK) r = veskiSQLiteErrorMap(finalized);
  trackTransaction(r);
  return r;
}

veskiResult VeskiDataStore::loadSchema(int version) {
  if (!db) return kVeskErrFailed;
  if (version < 1) return kVeskErrBadArgument;
  if (!schemas) return kVeskErrMissing;
  for (int entry = 0; entry < version; ++entry)
    if (!schemas[entry]) return kVeskErrMissing;
  // The version's transaction is its own: losing it fails the version only.
  const veskiResult lostBefore = lost_;
  veskiResult r = kVeskOK;
  queryNR("%s", kBegin);
  for (const char* const* statement = schemas[version - 1]; *statement; ++statement) {
    if (queryNR("%s", *statement) != kVeskOK) {
      queryNR("%s", kRollback);
      r = kVeskErrFailed;
      break;
    }
  }
  if (r == kVeskOK) r = queryNR("%s", kCommit);
  lost_ = lostBefore;
  return r;
}

veskiResult VeskiDataStore::commit() {
  if (status != kVeskOK || !db) return kVeskOK;
  checkTransaction();
  if (lost_ != kVeskOK) return lost_;
  if (!sqlite3_get_autocommit(db)) {
    veskiResult r = queryNR("%s", kCommit);
    if (r != kVeskOK) return r;
  }
  try {
    std::string path;
    if (veskiPathAppend(folder, fileName, path)) veskiFlushFileBuffers(path);
  } catch (const std::bad_alloc&) {
  }
  return kVeskOK;
}

veskiResult VeskiDataStore::rollback() {
  if (status != kVeskOK || !db) return kVeskOK;
  // The caller has heard of the lost transaction; writes may begin anew.
  lost_ = kVeskOK;
  if (sqlite3_get_autocommit(db)) {
    inTransaction_ = false;
    return kVeskOK;
  }
  veskiResult r = queryNR("%s", kRollback);
  lost_ = kVeskOK;
  return r;
}
