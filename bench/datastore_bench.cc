// The data store beside the floor of raw SQLite calls on the same kind of
// file: single-row reads (querySingle) and inserts inside one transaction
// (queryNR), each against the same statements made with sqlite3_mprintf and
// run with sqlite3_prepare_v2 / step / finalize; then queryList over 10,
// 1,000 and 100,000 rows against prepare / step / column_text / finalize, in
// a fresh session and in a session kept open whose pool already holds
// millions of rows. Everything lives under a temporary root removed at the end.
#include <ftw.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "bench/compare.h"
#include "databases/veski_data_store.h"

namespace {

constexpr int kRows = 100000;
constexpr int kInsertsPerCommit = 10000;
constexpr int kKeptSessionRows = 2000000;  // what the kept session's pool holds first
constexpr double kQueryTarget = 1.2;
constexpr double kWriteTarget = 1.3;
constexpr char kSelectOne[] = "SELECT v FROM t WHERE k = %d";
constexpr char kInsert[] = "INSERT INTO w VALUES (%d, '%q')";
constexpr char kInsertValue[] = "it's a value";
constexpr char kSelectList[] = "SELECT k, v FROM t LIMIT %d";

std::string gRoot;

std::string folder(const char* name) { return gRoot + "/" + name; }

int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

void run(sqlite3* db, const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

// A medium folder whose media file holds table t of kRows rows and an empty w.
void makeFixture(const char* name) {
  std::string dir = folder(name);
  mkdir(dir.c_str(), 0755);
  sqlite3* db = nullptr;
  sqlite3_open((dir + "/Media_db.db").c_str(), &db);
  run(db, "CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT NOT NULL); CREATE TABLE w (k INTEGER, v TEXT)");
  run(db, "BEGIN");
  for (int i = 0; i < kRows; ++i) {
    char* sql = sqlite3_mprintf("INSERT INTO t VALUES (%d, 'value number %d')", i, i);
    run(db, sql);
    sqlite3_free(sql);
  }
  run(db, "COMMIT");
  sqlite3_close(db);
}

// The exported store on a media file, opened as a media session opens it
// (read-write, no schemas, no access changes).
struct Session {
  explicit Session(const char* name)
      : store_(folder(name), "Media_db.db", gMdbSchemas, false, true, kSchemaTypeMedia, false,
               kVeskOpenReadWriteCreate) {}
  ~Session() { store_.commit(); }
  VeskiDataStore& store() { return store_; }
  VeskiDataStore store_;
};

struct Raw {
  explicit Raw(const char* name) {
    sqlite3_open_v2((folder(name) + "/Media_db.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_busy_timeout(db, 2000);
  }
  ~Raw() { sqlite3_close_v2(db); }
  sqlite3* db = nullptr;
};

template <typename T>
void keep(T value) {
  asm volatile("" : : "g"(value) : "memory");
}

// Formats, compiles, steps and finalizes one statement, reading every
// column's text of every row.
void rawQuery(sqlite3* db, const char* format, int argument) {
  char* sql = sqlite3_mprintf(format, argument);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
  const int columns = sqlite3_column_count(stmt);
  while (sqlite3_step(stmt) == SQLITE_ROW)
    for (int column = 0; column < columns; ++column) keep(sqlite3_column_text(stmt, column));
  sqlite3_finalize(stmt);
  sqlite3_free(sql);
}

void compareQuerySingle() {
  Session s("single");
  Raw r("single");
  int i = 0, j = 0;
  bench::Options options;
  options.iterations = 20000;
  options.target = kWriteTarget;
  bench::compare(
      "querySingle", options,
      [&] {
        const char* value = nullptr;
        s.store().querySingle(&value, kSelectOne, i++ % kRows);
        keep(value);
      },
      [&] { rawQuery(r.db, kSelectOne, j++ % kRows); });
}

void compareInsert() {
  // One file per side: each keeps its write transaction open across rounds.
  Session s("insert");
  Raw r("insert-raw");
  int i = 0, j = 0;
  run(r.db, "BEGIN");
  bench::Options options;
  options.iterations = kInsertsPerCommit;
  options.target = kWriteTarget;
  bench::compare(
      "insert, one commit per 10,000", options,
      [&] {
        s.store().queryNR(kInsert, i, kInsertValue);
        if (++i % kInsertsPerCommit == 0) s.store().commit();
      },
      [&] {
        char* sql = sqlite3_mprintf(kInsert, j, kInsertValue);
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(r.db, sql, -1, &stmt, nullptr);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
        }
        sqlite3_finalize(stmt);
        sqlite3_free(sql);
        if (++j % kInsertsPerCommit == 0) {
          run(r.db, "COMMIT");
          run(r.db, "BEGIN");
        }
      });
  s.store().commit();
  run(r.db, "COMMIT");
}

// queryList over rows rows, in a session opened afresh before each round or
// in one kept open (its pool grown first), against the raw floor.
void compareQueryList(int rows, bool kept) {
  std::unique_ptr<Session> session = std::make_unique<Session>("list");
  if (kept) {
    for (int held = 0; held < kKeptSessionRows; held += kRows) {
      const char** list = nullptr;
      session->store().queryList(&list, kSelectList, kRows);
    }
  }
  Raw r("list");
  bench::Options options;
  options.iterations = rows >= kRows ? 1 : rows >= 1000 ? 20 : 500;
  options.rounds = rows >= kRows ? 15 : 9;
  options.target = kQueryTarget;
  options.unitsPerCall = rows;
  options.unit = "row";
  if (!kept) options.beforeRound = [&] {
    session.reset();
    session = std::make_unique<Session>("list");
  };
  const std::string name =
      "queryList " + std::to_string(rows) + " rows, " + (kept ? "kept session" : "fresh session");
  bench::compare(
      name, options,
      [&] {
        const char** list = nullptr;
        session->store().queryList(&list, kSelectList, rows);
        keep(list);
      },
      [&] { rawQuery(r.db, kSelectList, rows); });
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/zevbench.XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  gRoot = tmpl;
  for (const char* name : {"single", "insert", "insert-raw", "list"}) makeFixture(name);
  compareQuerySingle();
  compareInsert();
  for (bool kept : {false, true})
    for (int rows : {10, 1000, kRows}) compareQueryList(rows, kept);
  const int answer = bench::finish();
  nftw(gRoot.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
  return answer;
}
