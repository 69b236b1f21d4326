// The data store against the floor of raw SQLite calls on the same kind of
// file: single-row reads (querySingle) and inserts inside one transaction
// (queryNR), each beside the same statements made with sqlite3_mprintf and
// run with sqlite3_prepare_v2 / step / finalize. Then queryList over 10,
// 1,000 and 100,000 rows, whose cost per row should stay flat. At the end
// the rates and the store's cost as a multiple of the floor are printed.
// Everything lives under a temporary root that is removed at the end.
#include <benchmark/benchmark.h>
#include <ftw.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "databases/databases.h"
#include "databases/veski_session.h"

namespace {

constexpr int kRows = 100000;
constexpr int kInsertsPerCommit = 10000;
std::string gRoot;

std::string folder(const char* name) { return gRoot + "/" + name; }

int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

// A medium folder whose media file holds table t of kRows rows.
void makeFixture(const char* name) {
  std::string dir = folder(name);
  mkdir(dir.c_str(), 0755);
  sqlite3* db = nullptr;
  sqlite3_open((dir + "/Media_db.db").c_str(), &db);
  sqlite3_exec(db, "CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT NOT NULL); CREATE TABLE w (k INTEGER, v TEXT)",
               nullptr, nullptr, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  for (int i = 0; i < kRows; ++i) {
    char* sql = sqlite3_mprintf("INSERT INTO t VALUES (%d, 'value number %d')", i, i);
    sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    sqlite3_free(sql);
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

struct Session {
  explicit Session(const char* name) { mdbOpenSessionWithPath(&session, folder(name).c_str(), false); }
  ~Session() { mdbCloseSession(session); }
  VeskiDataStore& store() { return *session->store; }
  VeskiSession* session = nullptr;
};

struct Raw {
  explicit Raw(const char* name) {
    sqlite3_open_v2((folder(name) + "/Media_db.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_busy_timeout(db, 2000);
  }
  ~Raw() { sqlite3_close_v2(db); }
  sqlite3* db = nullptr;
};

void BM_StoreQuerySingle(benchmark::State& state) {
  Session s("single");
  int i = 0;
  for (auto _ : state) {
    const char* value = nullptr;
    s.store().querySingle(&value, "SELECT v FROM t WHERE k = %d", i++ % kRows);
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_RawQuerySingle(benchmark::State& state) {
  Raw r("single");
  int i = 0;
  for (auto _ : state) {
    char* sql = sqlite3_mprintf("SELECT v FROM t WHERE k = %d", i++ % kRows);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(r.db, sql, -1, &stmt, nullptr);
    if (sqlite3_step(stmt) == SQLITE_ROW) benchmark::DoNotOptimize(sqlite3_column_text(stmt, 0));
    sqlite3_finalize(stmt);
    sqlite3_free(sql);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_StoreInsert(benchmark::State& state) {
  Session s("insert");
  int i = 0;
  for (auto _ : state) {
    s.store().queryNR("INSERT INTO w VALUES (%d, '%q')", i, "it's a value");
    if (++i % kInsertsPerCommit == 0) s.store().commit();
  }
  s.store().commit();
  state.SetItemsProcessed(state.iterations());
}

void BM_RawInsert(benchmark::State& state) {
  Raw r("insert");
  int i = 0;
  sqlite3_exec(r.db, "BEGIN", nullptr, nullptr, nullptr);
  for (auto _ : state) {
    char* sql = sqlite3_mprintf("INSERT INTO w VALUES (%d, '%q')", i, "it's a value");
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(r.db, sql, -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
    }
    sqlite3_finalize(stmt);
    sqlite3_free(sql);
    if (++i % kInsertsPerCommit == 0) {
      sqlite3_exec(r.db, "COMMIT", nullptr, nullptr, nullptr);
      sqlite3_exec(r.db, "BEGIN", nullptr, nullptr, nullptr);
    }
  }
  sqlite3_exec(r.db, "COMMIT", nullptr, nullptr, nullptr);
  state.SetItemsProcessed(state.iterations());
}

// A fresh session per query keeps the pool from growing across iterations.
void BM_StoreQueryList(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto s = std::make_unique<Session>("list");
    state.ResumeTiming();
    const char** list = nullptr;
    s->store().queryList(&list, "SELECT k, v FROM t LIMIT %d", rows);
    benchmark::DoNotOptimize(list);
    state.PauseTiming();
    s.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * rows);
}

BENCHMARK(BM_StoreQuerySingle);
BENCHMARK(BM_RawQuerySingle);
BENCHMARK(BM_StoreInsert);
BENCHMARK(BM_RawInsert);
BENCHMARK(BM_StoreQueryList)->Arg(10)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// Keeps the time per item of every run for the summary.
class Summary : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      auto items = run.counters.find("items_per_second");
      if (items != run.counters.end() && items->second.value > 0)
        nanosPerItem[run.benchmark_name()] = 1e9 / items->second.value;
    }
  }
  std::map<std::string, double> nanosPerItem;
};

}  // namespace

int main(int argc, char** argv) {
  char tmpl[] = "/tmp/zevbench.XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  gRoot = tmpl;
  for (const char* name : {"single", "insert", "list"}) makeFixture(name);
  benchmark::Initialize(&argc, argv);
  Summary summary;
  benchmark::RunSpecifiedBenchmarks(&summary);
  auto& t = summary.nanosPerItem;
  auto ratio = [&](const char* store, const char* raw) {
    if (t.count(store) && t.count(raw))
      printf("%-12s store %8.0f ns, raw %8.0f ns, store/raw %.2fx (aim: at most 1.3x)\n", store + 3, t[store],
             t[raw], t[store] / t[raw]);
  };
  ratio("BM_StoreQuerySingle", "BM_RawQuerySingle");
  ratio("BM_StoreInsert", "BM_RawInsert");
  for (const char* rows : {"10", "1000", "100000"}) {
    std::string name = std::string("BM_StoreQueryList/") + rows;
    if (t.count(name)) printf("queryList %7s rows: %6.1f ns per row\n", rows, t[name]);
  }
  benchmark::Shutdown();
  nftw(gRoot.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
  return 0;
}
