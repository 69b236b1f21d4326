#include "databases/media_schema.h"

#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "databases/media_rows.h"
#include "databases/veski_guard.h"
#include "databases/veski_schemas.h"
#include "platform/posix_path.h"

namespace veski {
namespace media {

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

namespace {

constexpr char kBegin[] = "BEGIN";
constexpr char kNoCacheSpill[] = "PRAGMA cache_spill = OFF";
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
constexpr char kTableColumns[] = "SELECT name FROM pragma_table_info(%Q)";
// A medium's table of that name, a plain one: no view, no virtual table.
constexpr char kPlainTable[] =
    "SELECT name FROM sqlite_master WHERE type = 'table' AND lower(name) = lower('%q') AND sql LIKE "
    "'CREATE TABLE%%'";
constexpr char kSelectColumns[] = "SELECT %s FROM \"%w\"";
constexpr char kQuotedColumn[] = "\"%w\"";
constexpr char kColumnSeparator[] = ", ";
constexpr char kFieldSeparator = '\x1f';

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

}  // namespace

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

// A file of our own schema, holding the rows of the medium's tables that
// our schema knows; nothing else of the medium comes along.
veskiResult rebuild(VeskiDataStore& medium, const OwnSchema& own, platform::ReplacementFile& fresh,
                    Progress& progress) {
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

}  // namespace media
}  // namespace veski
