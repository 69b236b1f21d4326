#include "databases/media_rows.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>

namespace veski {
namespace media {
namespace {

constexpr char kSelectTables[] = "SELECT tbl_name FROM sqlite_master WHERE type = 'table'";
// Table names come from the medium's file: always quoted identifiers.
constexpr char kCountRows[] = "SELECT COUNT(*) FROM \"%w\"";
constexpr char kSelectRows[] = "SELECT * FROM \"%w\"";
constexpr char kInsertRow[] = "INSERT OR REPLACE INTO \"%w\" VALUES (%s)";
constexpr char kFirstParameter[] = "?";
constexpr char kNextParameter[] = ", ?";
constexpr char kBegin[] = "BEGIN";
// A NULL cell arrives as the empty text.
constexpr char kNullCell[] = "";
// The medium's schema version and SQLite's own tables stay out of a merge.
constexpr char kMetaTable[] = "zmr_meta";
constexpr char kSqliteTablePrefix[] = "sqlite_";

bool isOpen(const VeskiDataStore& store) { return store.status == kVeskOK && store.db; }

// "INSERT OR REPLACE" into the table with one parameter per column.
SqliteText insertStatement(const std::string& table, int columns) {
  std::string parameters = kFirstParameter;
  for (int column = 1; column < columns; ++column) parameters += kNextParameter;
  return SqliteText(sqlite3_mprintf(kInsertRow, table.c_str(), parameters.c_str()));
}

veskiResult selectAll(const std::string& table, MergedTable& out) {
  SqliteText select(sqlite3_mprintf(kSelectRows, table.c_str()));
  if (!select) return kVeskErrNoMemory;
  out.name = table;
  out.select = select.get();
  return kVeskOK;
}

}  // namespace

veskiResult compile(sqlite3* db, const SqliteText& text, Statement& statement) {
  if (!text) return kVeskErrNoMemory;
  sqlite3_stmt* compiled = nullptr;
  const int rc = sqlite3_prepare_v2(db, text.get(), -1, &compiled, nullptr);
  statement.reset(compiled);
  return rc == SQLITE_OK ? kVeskOK : veskiSQLiteErrorMap(rc);
}

std::vector<std::string> copyList(const char* const* list) {
  std::vector<std::string> out;
  for (; list && *list; ++list) out.push_back(*list);
  return out;
}

bool mergedTable(const std::string& name) {
  const size_t prefix = sizeof kSqliteTablePrefix - 1;
  return strcasecmp(name.c_str(), kMetaTable) != 0 && strncasecmp(name.c_str(), kSqliteTablePrefix, prefix) != 0;
}

veskiResult Merge::run() {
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

veskiResult Merge::run(const std::vector<MergedTable>& tables) {
  veskiResult r = count(tables);
  for (size_t i = 0; r == kVeskOK && i < tables.size(); ++i) r = copyTable(tables[i]);
  return r;
}

veskiResult Merge::count(const std::vector<MergedTable>& tables) {
  for (const MergedTable& table : tables) {
    SqliteText statement(sqlite3_mprintf(kCountRows, table.name.c_str()));
    if (!statement) return kVeskErrNoMemory;
    const char* rows = nullptr;
    veskiResult r = source_.querySingle(&rows, "%s", statement.get());
    if (progress_.report(0.0) != 0) return kVeskErrCancelled;
    if (r != kVeskOK) return r;
    total_ += rows ? strtod(rows, nullptr) : 0.0;
  }
  return kVeskOK;
}

veskiResult Merge::copyTable(const MergedTable& table) {
  veskiResult r = isOpen(local_) && isOpen(source_) ? copyRows(table) : kVeskErrNotFound;
  return progress_.report(last_) != 0 ? kVeskErrCancelled : r;
}

// Rows are stepped from the source and bound, each cell as the text it
// reads as, to one insert compiled at the table's first row (an empty
// table needs none).
veskiResult Merge::copyRows(const MergedTable& table) {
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
    r = progress_.report(last_) != 0 ? kVeskErrCancelled : inserted;
  }
  if (r == kVeskOK && rc != SQLITE_DONE) r = veskiSQLiteErrorMap(rc);
  return r;
}

veskiResult Merge::insertRow(const std::string& table, sqlite3_stmt* row, int columns, Statement& insert) {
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

veskiResult finish(VeskiDataStore& local, veskiResult merged) {
  if (merged == kVeskOK) merged = local.commit();
  if (merged != kVeskOK) local.rollback();
  return merged;
}

}  // namespace media
}  // namespace veski
