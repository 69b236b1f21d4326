#include "databases/media_merge.h"

#include <errno.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "databases/media_database.h"
#include "databases/payload_database.h"
#include "databases/veski_files.h"
#include "databases/veski_schemas.h"
#include "databases/veski_session.h"
#include "platform/file_descriptor.h"
#include "platform/posix_path.h"
#include "platform/replacement_file.h"

namespace {

constexpr char kMediaFileName[] = "Media_db.db";
constexpr char kLocalMediaFolder[] = "vesk";

constexpr char kSelectTables[] = "SELECT tbl_name FROM sqlite_master WHERE type = 'table'";
// Table names come from the medium's file: always quoted identifiers.
constexpr char kCountRows[] = "SELECT COUNT(*) FROM \"%w\"";
constexpr char kSelectRows[] = "SELECT * FROM \"%w\"";
constexpr char kInsertRow[] = "INSERT OR REPLACE INTO \"%w\" VALUES (%s)";
constexpr char kFirstParameter[] = "?";
constexpr char kNextParameter[] = ", ?";
constexpr char kBegin[] = "BEGIN";
constexpr char kNoCacheSpill[] = "PRAGMA cache_spill = OFF";
// A NULL cell arrives as the empty text.
constexpr char kNullCell[] = "";
// The medium's schema version and SQLite's own tables stay out of a merge.
constexpr char kMetaTable[] = "zmr_meta";
constexpr char kSqliteTablePrefix[] = "sqlite_";

// A medium's file is installed only when it is a sound media database:
// SQLite's own check passes and the version 1 tables are there.
constexpr char kQuickCheck[] = "PRAGMA quick_check";
constexpr char kCheckPassed[] = "ok";
constexpr char kCountMediaTables[] =
    "SELECT COUNT(DISTINCT lower(name)) FROM sqlite_master WHERE type = 'table' AND lower(name) IN "
    "('suites', 'suitepayloads', 'payloads', 'branding', 'payloaddata', 'dependencydata', 'eula_files')";
constexpr char kAllMediaTables[] = "7";
// Installed as it is only when its schema is exactly what our own versions
// make; else a file of our own schema takes its rows. No NULL comes out of
// these two (a NULL cell would end a list early).
constexpr char kSchemaObjects[] =
    "SELECT type, name, tbl_name, ifnull(sql, '') FROM sqlite_master ORDER BY 1, 2, 3, 4";
constexpr char kStoredVersions[] =
    "SELECT ifnull(key, ''), ifnull(value, '') FROM zmr_meta WHERE key IN ('schema_version', "
    "'schema_compatibility_version') ORDER BY 1, 2";
constexpr char kOwnTables[] = "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid";
// Types of the objects a local file may hold of ours alone, and the
// statements that take one of another's away.
constexpr char kTableType[] = "table";
constexpr char kTriggerType[] = "trigger";
constexpr char kViewType[] = "view";
constexpr char kDropTrigger[] = "DROP TRIGGER IF EXISTS \"%w\"";
constexpr char kDropView[] = "DROP VIEW IF EXISTS \"%w\"";
constexpr char kTriggerNames[] = "SELECT name FROM sqlite_master WHERE type = 'trigger'";
// The local file is there: it is never created here.
constexpr int kOpenExisting = SQLITE_OPEN_READWRITE;
constexpr char kTableColumns[] = "SELECT name FROM pragma_table_info(%Q)";
// A medium's table of that name, a plain one: no view, no virtual table.
constexpr char kPlainTable[] =
    "SELECT name FROM sqlite_master WHERE type = 'table' AND lower(name) = lower('%q') AND sql LIKE "
    "'CREATE TABLE%%'";
constexpr char kSelectColumns[] = "SELECT %s FROM \"%w\"";
constexpr char kQuotedColumn[] = "\"%w\"";
constexpr char kColumnSeparator[] = ", ";
constexpr char kFieldSeparator = '\x1f';
constexpr mode_t kInstalledMode = 0644;
// The file format's write and read versions in a database header: 1 rollback
// journal, 2 write-ahead log.
constexpr off_t kFileFormatOffset = 18;
constexpr unsigned char kLegacyFormat = 1;
constexpr unsigned char kWalFormat = 2;
constexpr char kJournal[] = "-journal";
constexpr char kLog[] = "-wal";
// SQLite's lock bytes: a reader's read lock on the shared range keeps every
// writer from changing the file. It is waited for as a store waits for a
// busy file.
constexpr off_t kPendingByte = 0x40000000;
constexpr off_t kSharedFirst = kPendingByte + 2;
constexpr off_t kSharedSize = 510;
constexpr int kBusyWaitMillis = 2000;
constexpr int kLockPollMillis = 10;

constexpr char kSelectProducts[] = "SELECT DISTINCT ProductID FROM Suites";
constexpr char kSelectPayloads[] = "SELECT DISTINCT PayloadID FROM Payloads";
constexpr const char* kCleanupTriggers[] = {
    "CREATE TRIGGER ctd_Suites BEFORE DELETE ON Suites BEGIN DELETE FROM SuitePayloads  WHERE ProductID = "
    "OLD.ProductID; END;",
    "CREATE TRIGGER ctd_Payloads BEFORE DELETE ON Payloads BEGIN DELETE FROM DependencyData WHERE PayloadID = "
    "OLD.PayloadID; DELETE FROM PayloadData WHERE PayloadID = OLD.PayloadID; DELETE FROM Branding WHERE "
    "ProductID = OLD.PayloadID; DELETE FROM EULA_Files WHERE ProductID = OLD.PayloadID; DELETE FROM EULA_Ref "
    "WHERE ProductID = OLD.PayloadID; END;",
};
constexpr char kSelectPayloadProducts[] = "SELECT ProductID FROM SuitePayloads WHERE PayloadID = '%q'";
constexpr char kDeletePayload[] = "DELETE FROM Payloads WHERE PayloadID = '%q'";
constexpr char kDeleteProduct[] = "DELETE FROM Suites WHERE ProductID = '%q'";
constexpr char kSelectEulaHashes[] = "SELECT eula_hash FROM EULA_Content";
constexpr char kCountEulaRefs[] = "SELECT COUNT(eula_hash) FROM EULA_Ref WHERE eula_hash = '%q'";
constexpr char kNoRefs[] = "0";
constexpr const char* kDeleteEula[] = {"DELETE FROM EULA_Content WHERE eula_hash = '%q'",
                                       "DELETE FROM EULA_Version WHERE eula_hash = '%q'"};
constexpr char kVacuum[] = "VACUUM";

typedef std::unique_ptr<VeskiSession, veskiResult (*)(VeskiSession*)> SessionHolder;

struct SqliteFree {
  void operator()(char* text) const { sqlite3_free(text); }
};
typedef std::unique_ptr<char, SqliteFree> SqliteText;

std::vector<std::string> copyList(const char* const* list) {
  std::vector<std::string> out;
  for (; list && *list; ++list) out.push_back(*list);
  return out;
}

bool mergedTable(const std::string& name) {
  const size_t prefix = sizeof kSqliteTablePrefix - 1;
  return strcasecmp(name.c_str(), kMetaTable) != 0 && strncasecmp(name.c_str(), kSqliteTablePrefix, prefix) != 0;
}

bool isOpen(const VeskiDataStore& store) { return store.status == kVeskOK && store.db; }

struct StatementFinalize {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
typedef std::unique_ptr<sqlite3_stmt, StatementFinalize> Statement;

veskiResult compile(sqlite3* db, const SqliteText& text, Statement& statement) {
  if (!text) return kVeskErrNoMemory;
  sqlite3_stmt* compiled = nullptr;
  const int rc = sqlite3_prepare_v2(db, text.get(), -1, &compiled, nullptr);
  statement.reset(compiled);
  return rc == SQLITE_OK ? kVeskOK : veskiSQLiteErrorMap(rc);
}

// "INSERT OR REPLACE" into the table with one parameter per column.
SqliteText insertStatement(const std::string& table, int columns) {
  std::string parameters = kFirstParameter;
  for (int column = 1; column < columns; ++column) parameters += kNextParameter;
  return SqliteText(sqlite3_mprintf(kInsertRow, table.c_str(), parameters.c_str()));
}

// One table of a merge: its name, and what reads its rows on the source.
struct MergedTable {
  std::string name;
  std::string select;
};

veskiResult selectAll(const std::string& table, MergedTable& out) {
  SqliteText select(sqlite3_mprintf(kSelectRows, table.c_str()));
  if (!select) return kVeskErrNoMemory;
  out.name = table;
  out.select = select.get();
  return kVeskOK;
}

class Merge {
 public:
  Merge(VeskiDataStore& local, VeskiDataStore& source, mdbProgressCallback progress)
      : local_(local), source_(source), progress_(progress) {}

  // Every table of the source but its schema version and SQLite's own.
  veskiResult run() {
    const char** list = nullptr;
    veskiResult r = source_.queryList(&list, "%s", kSelectTables);
    if (r != kVeskOK) return r;
    std::vector<MergedTable> tables;
    for (const std::string& name : copyList(list)) {
      if (!mergedTable(name)) continue;
      tables.emplace_back();
      r = selectAll(name, tables.back());
      if (r != kVeskOK) return r;
    }
    return run(tables);
  }

  veskiResult run(const std::vector<MergedTable>& tables) {
    veskiResult r = count(tables);
    for (size_t i = 0; r == kVeskOK && i < tables.size(); ++i) r = copyTable(tables[i]);
    return r;
  }

 private:
  veskiResult count(const std::vector<MergedTable>& tables) {
    for (const MergedTable& table : tables) {
      SqliteText statement(sqlite3_mprintf(kCountRows, table.name.c_str()));
      if (!statement) return kVeskErrNoMemory;
      const char* rows = nullptr;
      veskiResult r = source_.querySingle(&rows, "%s", statement.get());
      if (progress_(0.0) != 0) return kVeskErrCancelled;
      if (r != kVeskOK) return r;
      total_ += rows ? strtod(rows, nullptr) : 0.0;
    }
    return kVeskOK;
  }

  veskiResult copyTable(const MergedTable& table) {
    veskiResult r = isOpen(local_) && isOpen(source_) ? copyRows(table) : kVeskErrNotFound;
    return progress_(last_) != 0 ? kVeskErrCancelled : r;
  }

  // Rows are stepped from the source and bound, each cell as the text it
  // reads as, to one insert compiled at the table's first row (an empty
  // table needs none).
  veskiResult copyRows(const MergedTable& table) {
    Statement select;
    veskiResult r = compile(source_.db, SqliteText(sqlite3_mprintf("%s", table.select.c_str())), select);
    if (r != kVeskOK) return r;
    const int columns = sqlite3_column_count(select.get());
    Statement insert;
    int rc = SQLITE_DONE;
    while (r == kVeskOK && (rc = sqlite3_step(select.get())) == SQLITE_ROW) {
      const veskiResult inserted = insertRow(table.name, select.get(), columns, insert);
      copied_ += 1;
      last_ = total_ > 0 ? std::min(100.0, copied_ * 100.0 / total_) : 100.0;
      r = progress_(last_) != 0 ? kVeskErrCancelled : inserted;
    }
    if (r == kVeskOK && rc != SQLITE_DONE) r = veskiSQLiteErrorMap(rc);
    return r;
  }

  veskiResult insertRow(const std::string& table, sqlite3_stmt* row, int columns, Statement& insert) {
    if (!insert) {
      veskiResult r = compile(local_.db, insertStatement(table, columns), insert);
      if (r != kVeskOK) return r;
    }
    // The first insert opens the local transaction, as a store write does.
    if (sqlite3_get_autocommit(local_.db) && !local_.noAutoBegin) {
      veskiResult begun = local_.queryNR("%s", kBegin);
      if (begun != kVeskOK) return begun;
    }
    for (int column = 0; column < columns; ++column) {
      const char* text = reinterpret_cast<const char*>(sqlite3_column_text(row, column));
      if (!text) {
        if (sqlite3_column_type(row, column) != SQLITE_NULL) return kVeskErrNoMemory;
        text = kNullCell;
      }
      // -1: up to the first zero byte, as a cell's text was always taken.
      const int rc = sqlite3_bind_text(insert.get(), column + 1, text, -1, SQLITE_STATIC);
      if (rc != SQLITE_OK) return veskiSQLiteErrorMap(rc);
    }
    const int rc = sqlite3_step(insert.get());
    sqlite3_reset(insert.get());
    return rc == SQLITE_DONE ? kVeskOK : veskiSQLiteErrorMap(rc);
  }

  VeskiDataStore& local_;
  VeskiDataStore& source_;
  mdbProgressCallback progress_;
  double total_ = 0.0;
  double copied_ = 0.0;
  double last_ = 0.0;
};

// After a merge that went through, its commit; after any other, the
// rollback, so that no row of it stays. The close that follows has nothing
// left to commit.
veskiResult finish(VeskiDataStore& local, veskiResult merged) {
  if (merged == kVeskOK) merged = local.commit();
  if (merged != kVeskOK) local.rollback();
  return merged;
}

// ---- Installing the first medium ----

// The rows of a list of `columns` columns, each row's cells joined.
std::vector<std::string> joinedRows(const char* const* cells, size_t columns) {
  std::vector<std::string> rows;
  std::string row;
  for (size_t i = 0; cells && cells[i]; ++i) {
    if (i % columns) row += kFieldSeparator;
    row += cells[i];
    if (i % columns == columns - 1) rows.push_back(std::move(row)), row.clear();
  }
  return rows;
}

// What our own schema versions make of an empty file: its objects and
// stored versions after each version, and its tables in the order made;
// also every object that counts as ours in a local file: those of each
// version, and the cleanup's own triggers.
struct OwnSchema {
  std::vector<std::vector<std::string>> objects;
  std::vector<std::vector<std::string>> versions;
  std::vector<std::string> tables;
  std::set<std::string> ours;
};

struct SqliteClose {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};

// Rows of one statement on a connection of our own making, joined as
// joinedRows does.
bool ownRows(sqlite3* db, const char* sql, std::vector<std::string>& rows) {
  Statement statement;
  if (compile(db, SqliteText(sqlite3_mprintf("%s", sql)), statement) != kVeskOK) return false;
  rows.clear();
  const int columns = sqlite3_column_count(statement.get());
  int rc;
  while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
    std::string row;
    for (int column = 0; column < columns; ++column) {
      if (column) row += kFieldSeparator;
      const char* text = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), column));
      if (!text) return false;
      row += text;
    }
    rows.push_back(row);
  }
  return rc == SQLITE_DONE;
}

bool buildOwnSchema(OwnSchema& own) {
  sqlite3* opened = nullptr;
  const int rc = sqlite3_open_v2(":memory:", &opened, SQLITE_OPEN_READWRITE, nullptr);
  std::unique_ptr<sqlite3, SqliteClose> db(opened);
  if (rc != SQLITE_OK) return false;
  for (const VeskiSchemaVersion* version = gMdbSchemas; *version; ++version) {
    for (const char* const* statement = *version; *statement; ++statement)
      if (sqlite3_exec(db.get(), *statement, nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    std::vector<std::string> objects, versions;
    if (!ownRows(db.get(), kSchemaObjects, objects)) return false;
    if (version != gMdbSchemas && !ownRows(db.get(), kStoredVersions, versions)) return false;
    own.objects.push_back(objects);
    own.versions.push_back(versions);
  }
  if (!ownRows(db.get(), kOwnTables, own.tables)) return false;
  // The cleanup's triggers take effect only where none of that name
  // stands: ours go first.
  std::vector<std::string> names;
  if (!ownRows(db.get(), kTriggerNames, names)) return false;
  for (const std::string& name : names) {
    SqliteText drop(sqlite3_mprintf(kDropTrigger, name.c_str()));
    if (!drop || sqlite3_exec(db.get(), drop.get(), nullptr, nullptr, nullptr) != SQLITE_OK) return false;
  }
  for (const char* trigger : kCleanupTriggers)
    if (sqlite3_exec(db.get(), trigger, nullptr, nullptr, nullptr) != SQLITE_OK) return false;
  std::vector<std::string> withCleanupTriggers;
  if (!ownRows(db.get(), kSchemaObjects, withCleanupTriggers)) return false;
  own.ours.insert(withCleanupTriggers.begin(), withCleanupTriggers.end());
  for (const std::vector<std::string>& objects : own.objects) own.ours.insert(objects.begin(), objects.end());
  return true;
}

// Our versions stay the same while the library is loaded: what they make
// is built once, when first needed; a build that failed is tried again.
// Null when it fails.
const OwnSchema* ownSchema() {
  static std::atomic<const OwnSchema*> built(nullptr);
  const OwnSchema* own = built.load(std::memory_order_acquire);
  if (own) return own;
  std::unique_ptr<OwnSchema> fresh(new OwnSchema);
  if (!buildOwnSchema(*fresh)) return nullptr;
  const OwnSchema* earlier = nullptr;
  if (!built.compare_exchange_strong(earlier, fresh.get(), std::memory_order_acq_rel)) return earlier;
  return fresh.release();
}

// ---- Keeping the local file's schema ours ----

// The cells of a row as joinedRows joins them (ours hold no separator).
std::vector<std::string> cellsOf(const std::string& row) {
  std::vector<std::string> cells(1);
  for (char c : row) {
    if (c == kFieldSeparator)
      cells.emplace_back();
    else
      cells.back() += c;
  }
  return cells;
}

// A name as SQLite compares names: ASCII letters without case.
std::string folded(std::string name) {
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name;
}

// What a local file holds: the triggers and views that are not exactly
// ours (type and name; triggers first), and the names of its tables and of
// the triggers that stay.
struct LocalSchema {
  std::vector<std::pair<std::string, std::string>> foreign;
  std::set<std::string> tables;
  std::set<std::string> triggers;
};

// One read of the file's schema. Its objects come ordered by type, so
// triggers before views: a view takes its own triggers with it.
veskiResult readLocalSchema(VeskiDataStore& local, const std::set<std::string>& ours, LocalSchema& out) {
  const char** list = nullptr;
  veskiResult r = local.queryList(&list, "%s", kSchemaObjects);
  if (r == kVeskErrNotFound) return kVeskOK;
  if (r != kVeskOK) return r;
  const std::vector<std::string> rows = joinedRows(list, 4);
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string type = list[4 * i], name = list[4 * i + 1];
    if (type == kTableType) out.tables.insert(folded(name));
    if (type != kTriggerType && type != kViewType) continue;
    if (!ours.count(rows[i]))
      out.foreign.emplace_back(type, name);
    else if (type == kTriggerType)
      out.triggers.insert(folded(name));
  }
  return kVeskOK;
}

// The texts of our triggers that the file lacks by name, of the last of
// our versions whose tables it has all.
std::vector<std::string> missingTriggers(const OwnSchema& own, const LocalSchema& local) {
  const auto hasTables = [&](const std::vector<std::string>& objects) {
    for (const std::string& row : objects) {
      const std::vector<std::string> cells = cellsOf(row);
      if (cells[0] == kTableType && !local.tables.count(folded(cells[1]))) return false;
    }
    return true;
  };
  const std::vector<std::string>* reached = nullptr;
  for (size_t version = 0; version < own.objects.size() && hasTables(own.objects[version]); ++version)
    reached = &own.objects[version];
  std::vector<std::string> missing;
  for (size_t i = 0; reached && i < reached->size(); ++i) {
    const std::vector<std::string> cells = cellsOf((*reached)[i]);
    if (cells[0] == kTriggerType && !local.triggers.count(folded(cells[1]))) missing.push_back(cells[3]);
  }
  return missing;
}

// Takes from the local file every trigger and view that is not exactly one
// of ours (those our versions and the cleanup make), then gives back by
// name our triggers it lacks, so that a text of ours written otherwise
// keeps its checks. One transaction: a failure leaves the file as it was.
// A file with nothing to change is only read.
veskiResult keepOwnSchemaOnly(VeskiDataStore& local) {
  const OwnSchema* own = ownSchema();
  if (!own) return kVeskErrNoMemory;
  LocalSchema found;
  veskiResult r = readLocalSchema(local, own->ours, found);
  if (r != kVeskOK) return r;
  const std::vector<std::string> missing = missingTriggers(*own, found);
  if (found.foreign.empty() && missing.empty()) return kVeskOK;
  r = local.queryNR("%s", kBegin);
  for (size_t i = 0; r == kVeskOK && i < found.foreign.size(); ++i) {
    const auto& object = found.foreign[i];
    r = local.queryNR(object.first == kTriggerType ? kDropTrigger : kDropView, object.second.c_str());
  }
  for (size_t i = 0; r == kVeskOK && i < missing.size(); ++i) r = local.queryNR("%s", missing[i].c_str());
  // A drop that left the object's row (a name SQLite reads otherwise than
  // the row states it): a damaged file.
  LocalSchema after;
  if (r == kVeskOK) r = readLocalSchema(local, own->ours, after);
  if (r == kVeskOK && !after.foreign.empty()) r = kVeskErrIO;
  return finish(local, r);
}

// A journal or log with content beside the medium's file: a write to it is
// under way or was cut off, and the file alone is not what its writer
// committed. What stands there is looked at, never opened nor followed.
bool inUse(const std::string& sideFile) {
  struct stat st;
  if (lstat(sideFile.c_str(), &st) != 0) return errno != ENOENT;
  return !S_ISREG(st.st_mode) || st.st_size != 0;
}

// A lock of this descriptor alone (a lock of the process would go with the
// first close of any descriptor of the file). -1 when another holds it, 0
// taken, 1 when the file system has no such locks.
int lockRange(int fd, short type, off_t start, off_t length) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return 0;
  return errno == EAGAIN || errno == EACCES ? -1 : 1;
}

// Takes the read lock an SQLite reader takes, held until fd closes. False
// when a writer keeps it past the wait.
bool readLock(int fd) {
  for (int waited = 0;; waited += kLockPollMillis) {
    const int pending = lockRange(fd, F_RDLCK, kPendingByte, 1);
    if (pending > 0) return true;
    if (pending == 0) {
      const int shared = lockRange(fd, F_RDLCK, kSharedFirst, kSharedSize);
      lockRange(fd, F_UNLCK, kPendingByte, 1);
      if (shared >= 0) return true;
    }
    if (waited >= kBusyWaitMillis) return false;
    usleep(kLockPollMillis * 1000);
  }
}

// Copies the medium's file into `copy` from one descriptor, opened without
// following links and only of a regular file with no other name (a hard
// link may be another's file): the bytes checked or merged later are the
// bytes read here, under a reader's lock. 0, 18 stopped, 8 no such file,
// 14 a write to it under way, -16.
veskiResult copyMedium(const std::string& sourcePath, platform::ReplacementFile& copy,
                       mdbProgressCallback progress) {
  platform::UniqueFd in(open(sourcePath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!in.valid() || fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1)
    return kVeskErrNotFound;
  if (!readLock(in.get()) || inUse(sourcePath + kJournal) || inUse(sourcePath + kLog)) return kVeskErrBusy;
  if (!copy.valid()) return kVeskErrCopyFailed;
  constexpr int kCopied = 0, kStopped = 2;
  const int copied = veski::copyWithProgress(in.get(), static_cast<double>(st.st_size), copy.fd(), progress);
  if (copied != kCopied) return copied == kStopped ? kVeskErrCancelled : kVeskErrCopyFailed;
  // Writers in write-ahead log mode pass a reader's lock: a log begun while
  // the bytes were read.
  if (inUse(sourcePath + kLog)) return kVeskErrBusy;
  // A file in write-ahead log mode comes without its log, and would make
  // every reader of the local file need shared memory beside it: it is
  // installed in rollback journal mode.
  unsigned char versions[2];
  if (pread(copy.fd(), versions, sizeof versions, kFileFormatOffset) == sizeof versions &&
      versions[0] == kWalFormat && versions[1] == kWalFormat) {
    const unsigned char legacy[2] = {kLegacyFormat, kLegacyFormat};
    if (pwrite(copy.fd(), legacy, sizeof legacy, kFileFormatOffset) != sizeof legacy) return kVeskErrCopyFailed;
  }
  return kVeskOK;
}

// A store on a file of the local folder that loads no schema version (a
// temporary file, or the local file before its session opens).
std::unique_ptr<VeskiDataStore> temporaryStore(const std::string& path, int flags) {
  return std::unique_ptr<VeskiDataStore>(new VeskiDataStore(platform::posixDirname(path),
                                                            platform::posixBasename(path), gMdbSchemas, false,
                                                            true, kSchemaTypeMedia, false, flags));
}

// 0 when the copy is a sound media database; `exact` tells whether its
// schema is exactly that of one of our versions. Else 4, or the open's code.
veskiResult checkCopy(VeskiDataStore& copy, const OwnSchema& own, bool& exact) {
  if (copy.status != kVeskOK) return copy.status;
  const char** list = nullptr;
  // Every line of the verdict: a damaged file gives one per fault.
  veskiResult r = copy.queryList(&list, "%s", kQuickCheck);
  if (r != kVeskOK) return r == kVeskErrNotFound ? kVeskErrIO : r;
  if (!list[0] || strcmp(list[0], kCheckPassed) != 0 || list[1]) return kVeskErrIO;
  const char* verdict = nullptr;
  r = copy.querySingle(&verdict, "%s", kCountMediaTables);
  if (r != kVeskOK) return r;
  if (!verdict || strcmp(verdict, kAllMediaTables) != 0) return kVeskErrIO;
  r = copy.queryList(&list, "%s", kSchemaObjects);
  if (r != kVeskOK) return r;
  const std::vector<std::string> objects = joinedRows(list, 4);
  exact = false;
  for (size_t version = 0; version < own.objects.size(); ++version) {
    if (objects != own.objects[version]) continue;
    // The versions it states must be those its objects are of.
    if (version > 0) {
      r = copy.queryList(&list, "%s", kStoredVersions);
      if (r != kVeskOK && r != kVeskErrNotFound) return r;
    }
    exact = version == 0 || joinedRows(list, 2) == own.versions[version];
    break;
  }
  return kVeskOK;
}

// The tables of our schema that the medium has as plain tables, in the
// order our schema makes them, each read by the columns our table has.
veskiResult knownTables(VeskiDataStore& fresh, VeskiDataStore& medium, const OwnSchema& own,
                        std::vector<MergedTable>& tables) {
  for (const std::string& table : own.tables) {
    if (!mergedTable(table)) continue;
    const char* name = nullptr;
    veskiResult r = medium.querySingle(&name, kPlainTable, table.c_str());
    if (r == kVeskErrNotFound) continue;
    if (r != kVeskOK) return r;
    const char** columns = nullptr;
    r = fresh.queryList(&columns, kTableColumns, table.c_str());
    if (r != kVeskOK) return r;
    std::string names;
    for (const char* const* column = columns; *column; ++column) {
      SqliteText quoted(sqlite3_mprintf(kQuotedColumn, *column));
      if (!quoted) return kVeskErrNoMemory;
      if (!names.empty()) names += kColumnSeparator;
      names += quoted.get();
    }
    SqliteText select(sqlite3_mprintf(kSelectColumns, names.c_str(), table.c_str()));
    if (!select) return kVeskErrNoMemory;
    tables.push_back(MergedTable{table, select.get()});
  }
  return kVeskOK;
}

// A file of our own schema, holding the rows of the medium's tables that
// our schema knows; nothing else of the medium comes along.
veskiResult rebuild(VeskiDataStore& medium, const OwnSchema& own, platform::ReplacementFile& fresh,
                    mdbProgressCallback progress) {
  if (!fresh.valid()) return kVeskErrCopyFailed;
  std::unique_ptr<VeskiDataStore> store = temporaryStore(fresh.temporaryPath(), kVeskOpenReadWriteCreate);
  if (store->status != kVeskOK) return store->status;
  for (int version = 1; gMdbSchemas[version - 1]; ++version) {
    veskiResult r = store->loadSchema(version);
    if (r != kVeskOK) return r;
  }
  std::vector<MergedTable> tables;
  veskiResult r = knownTables(*store, medium, own, tables);
  if (r != kVeskOK) return r;
  store->queryNR("%s", kNoCacheSpill);
  r = finish(*store, veski::guarded([&] { return Merge(*store, medium, progress).run(tables); }));
  if (r != kVeskOK) return r;
  return store->dbClose();
}

// Merges the medium into the existing local file. The medium is read from
// a copy of its file in the local folder, made from one descriptor: nothing
// beside the medium's file is opened, nothing in its folder is written, and
// the copy goes on every way out. The copy reports no progress; the rows do.
// Before our schema versions load into the local file or a row goes in,
// the file is left no schema object but ours; that stays even when the
// merge then fails. A local file that does not open is answered before the
// medium is read.
veskiResult mergeInto(const std::string& sourcePath, const std::string& localPath, mdbProgressCallback progress) {
  std::unique_ptr<VeskiDataStore> plain = temporaryStore(localPath, kOpenExisting);
  if (plain->status != kVeskOK) return plain->status;
  platform::ReplacementFile copy(localPath);
  veskiResult r = copyMedium(sourcePath, copy, nullptr);
  if (r != kVeskOK) return r;
  r = keepOwnSchemaOnly(*plain);
  if (r != kVeskOK) return r;
  plain.reset();
  VeskiSession* opened = nullptr;
  r = mdbOpenSession(&opened, kVeskOpenReadWriteCreate);
  if (r != kVeskOK) return r;
  SessionHolder local(opened, mdbCloseSession);
  std::unique_ptr<VeskiDataStore> source = temporaryStore(copy.temporaryPath(), kVeskOpenReadOnly);
  if (source->status != kVeskOK) return source->status;
  VeskiDataStore* localStore = veski::storeOf(local.get());
  if (!localStore) return kVeskErrBadArgument;
  r = veski::guarded([&] { return Merge(*localStore, *source, progress).run(); });
  return finish(*localStore, r);
}

// Installs the medium's file as the local media database: exactly the bytes
// checked when its schema is ours, else a file of our schema with its rows.
// Whatever fails leaves nothing in the local folder.
veskiResult install(const std::string& sourcePath, const std::string& localPath, mdbProgressCallback progress) {
  platform::ReplacementFile copy(localPath);
  veskiResult r = copyMedium(sourcePath, copy, progress);
  if (r != kVeskOK) return r;
  const OwnSchema* own = ownSchema();
  if (!own) return kVeskErrNoMemory;
  std::unique_ptr<VeskiDataStore> checked = temporaryStore(copy.temporaryPath(), kVeskOpenReadOnly);
  bool exact = false;
  r = checkCopy(*checked, *own, exact);
  if (r != kVeskOK) return r;
  if (!exact) {
    platform::ReplacementFile fresh(localPath);
    r = rebuild(*checked, *own, fresh, progress);
    if (r != kVeskOK) return r;
    checked.reset();
    return fresh.commit(kInstalledMode) ? kVeskOK : kVeskErrCopyFailed;
  }
  r = checked->dbClose();
  if (r != kVeskOK) return r;
  return copy.commit(kInstalledMode) ? kVeskOK : kVeskErrCopyFailed;
}

// The maker folder, its folder of the local media database, and the file.
bool localPaths(std::string& maker, std::string& folder, std::string& localPath) {
  return veskiDbPath(maker) && veskiPathAppend(maker, kLocalMediaFolder, folder) &&
         veskiPathAppend(folder, kMediaFileName, localPath);
}

veskiResult update(const char* sourceFolder, mdbProgressCallback progress) {
  if (!sourceFolder) return kVeskErrBadArgument;
  std::string sourcePath;
  if (!veskiPathExists(sourceFolder) || !veskiPathAppend(sourceFolder, kMediaFileName, sourcePath) ||
      !veskiFileExists(sourcePath))
    return kVeskErrNotFound;
  std::string maker, folder, localPath;
  if (!localPaths(maker, folder, localPath)) return kVeskErrFailed;
  for (const std::string* path : {&maker, &folder}) {
    if (veskiDirectoryExists(*path)) continue;
    veskiResult made = veskiCreateDirectory(*path);
    if (made != kVeskOK) return made;
  }
  if (!veskiFileExists(localPath)) {
    veskiResult r = install(sourcePath, localPath, progress);
    if (r == kVeskOK) veskiFlushFileBuffers(localPath);
    return r;
  }
  veskiResult r = mergeInto(sourcePath, localPath, progress);
  if (r == kVeskOK) veskiFlushFileBuffers(localPath);
  return r;
}

// What the payload database says of an ID: recorded, not recorded, or
// nothing to go by (no database, or an answer other than 0 and 8).
enum Recorded { kRecorded, kNotRecorded, kUnknown };

Recorded recordedIn(VeskiSession* pdb, const std::string& id) {
  if (!pdb) return kUnknown;
  int state = 0;
  switch (pdbGetInstallState(pdb, id.c_str(), &state)) {
    case kVeskOK:
      return kRecorded;
    case kVeskErrNotFound:
      return kNotRecorded;
    default:
      return kUnknown;
  }
}

void removeEulas(VeskiDataStore& media) {
  const char** list = nullptr;
  if (media.queryList(&list, "%s", kSelectEulaHashes) != kVeskOK) return;
  for (const std::string& hash : copyList(list)) {
    const char* count = nullptr;
    if (media.querySingle(&count, kCountEulaRefs, hash.c_str()) != kVeskOK) return;
    if (!count || strcmp(count, kNoRefs) != 0) continue;
    for (const char* statement : kDeleteEula) media.queryNR(statement, hash.c_str());
  }
}

void sweep(VeskiDataStore& media) {
  const char** list = nullptr;
  if (media.queryList(&list, "%s", kSelectProducts) != kVeskOK) return;
  const std::vector<std::string> products = copyList(list);

  VeskiSession* opened = nullptr;
  SessionHolder pdb(nullptr, pdbCloseSession);
  if (pdbOpenSessionNoCreate(&opened, kVeskOpenReadWriteCreate) == kVeskOK && opened) pdb.reset(opened);
  std::map<std::string, Recorded> productState;
  for (const std::string& product : products) productState[product] = recordedIn(pdb.get(), product);

  if (media.queryList(&list, "%s", kSelectPayloads) != kVeskOK) return;
  const std::vector<std::string> payloads = copyList(list);
  for (const char* trigger : kCleanupTriggers) media.queryNR("%s", trigger);

  // Nothing is removed on the word of a payload database that could not
  // be read.
  for (const std::string& payload : payloads) {
    if (recordedIn(pdb.get(), payload) != kNotRecorded) continue;
    if (media.queryList(&list, kSelectPayloadProducts, payload.c_str()) != kVeskOK) continue;
    bool keep = false;
    for (const std::string& product : copyList(list)) {
      auto found = productState.find(product);
      if (found != productState.end() && found->second != kNotRecorded) keep = true;
    }
    if (!keep) media.queryNR(kDeletePayload, payload.c_str());
  }
  for (const std::string& product : products)
    if (productState[product] == kNotRecorded) media.queryNR(kDeleteProduct, product.c_str());
  removeEulas(media);
  media.commit();
  media.queryNR("%s", kVacuum);
  // The payload session closes here, before the media session.
}

}  // namespace

extern "C" {

int mdbNoProgress(double) { return 0; }

veskiResult UpdateLocalMediaDB(const char* sourceFolder, mdbProgressCallback progress) {
  if (!progress) progress = mdbNoProgress;
  if (progress(0.0) != 0) return kVeskErrCancelled;
  const veskiResult r = veski::guarded([&] { return update(sourceFolder, progress); });
  progress(100.0);
  return r;
}

veskiResult mdbPerformCleanup(void) {
  return veski::guarded([&]() -> veskiResult {
    // Nothing but our own triggers runs on the deletions, nor on the
    // loading of our schema versions at the open.
    std::string maker, folder, localPath;
    if (localPaths(maker, folder, localPath) && veskiFileExists(localPath)) {
      std::unique_ptr<VeskiDataStore> plain = temporaryStore(localPath, kOpenExisting);
      veskiResult kept = plain->status == kVeskOK ? keepOwnSchemaOnly(*plain) : plain->status;
      if (kept != kVeskOK) return kept;
    }
    VeskiSession* media = nullptr;
    veskiResult r = mdbOpenSessionNoCreate(&media, kVeskOpenReadWriteCreate);
    if (r != kVeskOK) return r;
    if (VeskiDataStore* store = veski::storeOf(media)) veski::guarded([&] {
        sweep(*store);
        return kVeskOK;
      });
    return mdbCloseSession(media);
  });
}

}  // extern "C"
