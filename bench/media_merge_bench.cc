// UpdateLocalMediaDB merging a medium into an existing local media database,
// beside the floor of SQLite doing the same copy by itself: ATTACH the
// medium and INSERT OR REPLACE ... SELECT each of its tables into the same
// kind of local file. Every round starts from fresh local files, laid out
// untimed. Everything lives under a temporary root removed at the end.
#include <ftw.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/compare.h"
#include "databases/databases.h"
#include "databases/veski_schemas.h"

namespace {

constexpr char kMediaFile[] = "/Media_db.db";
constexpr double kTarget = 2.0;
// The medium's tables, as the merge takes them: SQLite's own and the
// schema version table stay out.
constexpr char kMergedTables[] =
    "SELECT tbl_name FROM src.sqlite_master WHERE type = 'table' AND lower(tbl_name) <> 'zmr_meta' "
    "AND lower(tbl_name) NOT LIKE 'sqlite\\_%' ESCAPE '\\'";

std::string gRoot;

int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

bool exec(sqlite3* db, const std::string& sql) {
  return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// A media database file at path in full schema holding rows rows: a quarter
// of them payloads, the rest three data rows for each payload.
bool makeMediaFile(const std::string& path, int rows) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK;
  for (const char* const* version : {gmediadbSchema_v1, gmediadbSchema_v2, gmediadbSchema_v3})
    for (const char* const* statement = version; ok && *statement; ++statement) ok = exec(db, *statement);
  ok = ok && exec(db, "BEGIN");
  for (int i = 0; ok && i < rows / 4; ++i) {
    char* sql = sqlite3_mprintf(
        "INSERT INTO Payloads VALUES ('{PAYLOAD-%06d}', 'family', 'payload %d', '1.0.%d', 'core');"
        "INSERT INTO PayloadData VALUES ('{PAYLOAD-%06d}', '0', 'ChannelID', 'channel %d'),"
        " ('{PAYLOAD-%06d}', '0', 'PayloadInfo', 'info of payload %d, with a quote '' inside'),"
        " ('{PAYLOAD-%06d}', '0', 'JQVersion', '5')",
        i, i, i, i, i, i, i, i);
    ok = exec(db, sql);
    sqlite3_free(sql);
  }
  ok = ok && exec(db, "COMMIT");
  sqlite3_close(db);
  return ok;
}

bool copyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out << bytes;
  return in.good() || in.eof() ? static_cast<bool>(out.flush()) : false;
}

int rowsIn(const std::string& path) {
  sqlite3* db = nullptr;
  int count = -1;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, "SELECT (SELECT COUNT(*) FROM Payloads) + (SELECT COUNT(*) FROM PayloadData)", -1,
                         &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW)
    count = sqlite3_column_int(statement, 0);
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return count;
}

// The floor: SQLite copies every merged table of the medium itself.
void attachAndCopy(const std::string& local, const std::string& medium) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(local.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 2000);
    char* attach = sqlite3_mprintf("ATTACH '%q' AS src", medium.c_str());
    exec(db, attach);
    sqlite3_free(attach);
    std::vector<std::string> tables;
    sqlite3_stmt* list = nullptr;
    if (sqlite3_prepare_v2(db, kMergedTables, -1, &list, nullptr) == SQLITE_OK)
      while (sqlite3_step(list) == SQLITE_ROW)
        tables.push_back(reinterpret_cast<const char*>(sqlite3_column_text(list, 0)));
    sqlite3_finalize(list);
    exec(db, "BEGIN");
    for (const std::string& table : tables) {
      char* copy = sqlite3_mprintf("INSERT OR REPLACE INTO main.\"%w\" SELECT * FROM src.\"%w\"", table.c_str(),
                                   table.c_str());
      exec(db, copy);
      sqlite3_free(copy);
    }
    exec(db, "COMMIT");
  }
  sqlite3_close(db);
}

void compareAt(int rows, int rounds) {
  const std::string medium = gRoot + "/medium-" + std::to_string(rows);
  const std::string empty = gRoot + "/empty" + kMediaFile;
  const std::string local = gRoot + "/appsupport/Tavrin/vesk" + kMediaFile;
  const std::string floor = gRoot + "/floor" + kMediaFile;
  mkdir(medium.c_str(), 0755);
  if (!makeMediaFile(medium + kMediaFile, rows)) {
    std::printf("medium of %d rows not made\n", rows);
    return;
  }
  bench::Options options;
  options.iterations = 1;
  options.rounds = rounds;
  options.target = kTarget;
  options.unitsPerCall = rows;
  options.unit = "row";
  options.beforeRound = [&] {
    copyFile(empty, local);
    copyFile(empty, floor);
  };
  // Both sides must have copied every row before they are timed.
  options.beforeRound();
  const veskiResult merged = UpdateLocalMediaDB(medium.c_str(), nullptr);
  attachAndCopy(floor, medium + kMediaFile);
  if (merged != kVeskOK || rowsIn(local) != rows || rowsIn(floor) != rows)
    std::printf("merge of %d rows answered %d with %d rows, floor %d rows\n", rows, merged, rowsIn(local),
                rowsIn(floor));
  const std::string name = "merge of " + std::to_string(rows) + " rows";
  bench::compare(
      name, options, [&] { UpdateLocalMediaDB(medium.c_str(), nullptr); },
      [&] { attachAndCopy(floor, medium + kMediaFile); });
}

bool setUp() {
  char root[] = "/tmp/zevbench.XXXXXX";
  if (!mkdtemp(root)) return false;
  gRoot = root;
  for (const char* folder : {"/home", "/appsupport", "/appsupport/Tavrin", "/appsupport/Tavrin/vesk", "/floor",
                             "/empty"})
    if (mkdir((gRoot + folder).c_str(), 0755) != 0) return false;
  setenv("ZEV_HOME", (gRoot + "/home").c_str(), 1);
  setenv("ZEV_APP_SUPPORT_DIR", (gRoot + "/appsupport").c_str(), 1);
  setenv("ZEV_CONSOLE_USER", std::to_string(geteuid()).c_str(), 1);
  setenv("ZEV_EUID", "0", 1);
  return makeMediaFile(gRoot + "/empty" + kMediaFile, 0);
}

}  // namespace

int main() {
  const bool ready = setUp();
  if (ready) {
    compareAt(10000, 9);
    compareAt(100000, 5);
  } else {
    std::printf("fixtures not made\n");
  }
  if (!gRoot.empty()) nftw(gRoot.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
  return ready ? bench::finish() : 1;
}
