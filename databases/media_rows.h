// The merge of rows: every row of the tables of a source store goes into the
// table of the same name of a local store, each value bound as the text it
// reads as (NULL as the empty text), with INSERT OR REPLACE, so that a row
// with a local row's key replaces it and local rows the source lacks stay.
// Table names are always quoted identifiers. Progress counts rows: 0.0 once
// per table while they are counted, then rows copied x 100.0 / total after
// every row and once more after every table; a non-zero answer stops the
// merge with 18. The first insert opens the local transaction; finish() then
// commits it after a merge that went through and rolls it back after any
// other, so that a merge leaves all of its rows or none.
#ifndef ZEV_DATABASES_MEDIA_ROWS_H_
#define ZEV_DATABASES_MEDIA_ROWS_H_

#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "databases/media_progress.h"
#include "databases/veski_data_store.h"
#include "databases/veski_result.h"

namespace veski {
namespace media {

struct SqliteFree {
  void operator()(char* text) const { sqlite3_free(text); }
};
typedef std::unique_ptr<char, SqliteFree> SqliteText;

struct StatementFinalize {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
typedef std::unique_ptr<sqlite3_stmt, StatementFinalize> Statement;

// Compiles text (3 when it could not be formed) on db.
veskiResult compile(sqlite3* db, const SqliteText& text, Statement& statement);

// The texts of a null-terminated list.
std::vector<std::string> copyList(const char* const* list);

// Whether a table of that name is merged: the schema version table
// "zmr_meta" and SQLite's own tables stay out.
bool mergedTable(const std::string& name);

// One table of a merge: its name, and what reads its rows on the source.
struct MergedTable {
  std::string name;
  std::string select;
};

class Merge {
 public:
  Merge(VeskiDataStore& local, VeskiDataStore& source, Progress& progress)
      : local_(local), source_(source), progress_(progress) {}

  // Every table of the source that is merged, all its columns, in the order
  // the source's schema lists them.
  veskiResult run();
  // The tables given, each read by its own statement, in that order.
  veskiResult run(const std::vector<MergedTable>& tables);

 private:
  veskiResult count(const std::vector<MergedTable>& tables);
  veskiResult copyTable(const MergedTable& table);
  veskiResult copyRows(const MergedTable& table);
  veskiResult insertRow(const std::string& table, sqlite3_stmt* row, int columns, Statement& insert);

  VeskiDataStore& local_;
  VeskiDataStore& source_;
  Progress& progress_;
  double total_ = 0.0;
  double copied_ = 0.0;
  double last_ = 0.0;
};

// After a merge that went through, its commit; after any other, the
// rollback, so that no row of it stays. The close that follows has nothing
// left to commit.
veskiResult finish(VeskiDataStore& local, veskiResult merged);

}  // namespace media
}  // namespace veski

#endif  // ZEV_DATABASES_MEDIA_ROWS_H_
