/*
 * Exercises four layers from the bottom up: the mapping of SQLite codes to results, the memory
 * pool, the data store on a SQLite connection, and the sessions wrapped around a store. The store
 * tests share a fixture that puts t.db in a sandbox folder and looks at the file through a second
 * connection, so they can tell what is committed from what the store merely sees itself. Lost
 * transactions are provoked by a file layer that fails chosen reads or writes, and it has to exist
 * before the store opens. Results appear mostly as bare numbers, and the first test ties the
 * SQLite codes to them.
 */
#include "databases/veski_data_store.h"

#include <gtest/gtest.h>
#include <sanitizer/asan_interface.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "databases/databases.h"
#include "databases/veski_files.h"
#include "databases/veski_session.h"
#include "tests/support/db_test_util.h"
#include "tests/support/failing_vfs.h"
#include "tests/support/sandbox.h"

namespace {

using testing_support::Sandbox;
using testing_support::makeFolders;
using testing_support::readFile;
using testing_support::writeFile;

// The map looks at the whole code, not its low byte: 266 is the extended read error 10 + 256, and
// it gets the general 12 although plain 10 gets 4. The row and done codes, 100 and 101, count as
// success, and values outside the known range, such as -1 and 102, fall back to 12.
TEST(VeskiErrorMap, MapsEveryPrimaryCode) {
  struct Case {
    int sqlite;
    veskiResult result;
  } cases[] = {
      {0, 0},   {1, 12},  {2, 12},  {3, 11},  {4, 12},  {5, 14},   {6, 12},   {7, 3},   {8, 11},  {9, 12},
      {10, 4},  {11, 4},  {12, 8},  {13, 4},  {14, 11}, {15, 12},  {16, 8},   {17, 12}, {18, 12}, {19, 6},
      {20, 12}, {21, 12}, {22, 12}, {23, 11}, {24, 12}, {25, 12},  {26, 4},   {100, 0}, {101, 0}, {-1, 12},
      {27, 12}, {99, 12}, {102, 12}, {266, 12},
  };
  for (const Case& c : cases) EXPECT_EQ(veskiSQLiteErrorMap(c.sqlite), c.result) << "SQLite code " << c.sqlite;
}

// Copies and blocks of every size stay whole and apart until the pool goes,
// and blocks are aligned for any record a caller puts in them.
TEST(VeskiPoolMemory, EveryBlockKeepsItsContentAndAlignment) {
  VeskiPool pool;
  struct Held {
    const char* text;
    std::string expected;
  };
  std::vector<Held> held;
  for (size_t i = 0; i < 3000; ++i) {
    // Mixes many small lengths with a large one at every hundredth step: i = 1 gives 7919 % 300 =
    // 119, i = 300 gives 2375700 % 700000 = 275700. Step 0 asks malloc for 0 bytes, which must
    // still answer an aligned block and not null.
    const size_t length = (i * 7919) % (i % 100 == 0 ? 700000 : 300);
    std::string text(length, static_cast<char>('a' + i % 26));
    if (i % 3 == 0) {
      void* block = pool.malloc(length);
      ASSERT_NE(block, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignof(std::max_align_t), 0u) << "block " << i;
      memcpy(block, text.data(), length);
      held.push_back({static_cast<const char*>(block), text});
    } else {
      const char* copy = pool.copy(text.data(), length);
      ASSERT_NE(copy, nullptr);
      // A copy must end in a NUL that the caller did not pass, so the expected text is one byte
      // longer than the source. Blocks from malloc are compared without it.
      held.push_back({copy, text + '\0'});
    }
  }
  // Compared only after all 3000 blocks are handed out, so a later block that overlaps an earlier
  // one shows up here.
  for (size_t i = 0; i < held.size(); ++i)
    ASSERT_EQ(std::string(held[i].text, held[i].expected.size()), held[i].expected) << "block " << i;
}

// Large chunks of a closed pool are given to the pools that come next. A
// pool that takes one must see only what it wrote itself, and a pool still
// open keeps its content while others close and reuse what they gave back.
TEST(VeskiPoolMemory, ChunksGivenBackServeLaterPoolsWithTheirOwnContent) {
  // Enough cells of 1,000 bytes to fill a dozen chunks of 2 MiB.
  constexpr size_t kCells = 25000;
  constexpr size_t kLength = 1000;
  // An ASSERT inside a lambda returns from the lambda alone, so after a failed fill the test goes
  // on with the cells collected so far.
  auto fill = [&](VeskiPool& pool, char mark, std::vector<const char*>& cells) {
    const std::string text(kLength, mark);
    for (size_t i = 0; i < kCells; ++i) {
      const char* copy = pool.copy(text.data(), kLength);
      ASSERT_NE(copy, nullptr);
      cells.push_back(copy);
    }
  };
  // Builds each string up to its NUL, so a lost terminator or a neighbour's bytes fail the
  // comparison as well.
  auto check = [&](const std::vector<const char*>& cells, char mark) {
    const std::string expected(kLength, mark);
    for (size_t i = 0; i < cells.size(); ++i)
      ASSERT_EQ(std::string(cells[i]), expected) << "pool " << mark << ", cell " << i;
  };
  // Held by pointer so that the test picks the moment this pool closes: after the three
  // short-lived pools, before the last one.
  auto kept = std::make_unique<VeskiPool>();
  std::vector<const char*> keptCells;
  fill(*kept, 'k', keptCells);
  // Each round's pool closes at the end of the loop body, so the next round can be served from its
  // chunks. The kept pool is checked every round because a chunk handed to two pools would be
  // overwritten with the new mark.
  for (char mark : {'a', 'b', 'c'}) {
    VeskiPool pool;
    std::vector<const char*> cells;
    fill(pool, mark, cells);
    check(cells, mark);
    check(keptCells, 'k');
  }
  // Closing before the next pool opens lets that pool draw on these chunks too.
  kept.reset();
  VeskiPool last;
  std::vector<const char*> cells;
  fill(last, 'z', cells);
  check(cells, 'z');
}

// A spare chunk is 2 MiB: a request above that in a new pool must get
// memory of its own, every byte of it, even while spares are waiting.
TEST(VeskiPoolMemory, ARequestAboveTheSpareChunkSizeGetsAllItsBytes) {
  constexpr size_t kMiB = size_t{1} << 20;
  {
    // The inner scope closes this pool before the loop starts, so that its memory has been given
    // back by then.
    VeskiPool giver;
    for (int i = 0; i < 8; ++i) ASSERT_NE(giver.malloc(2 * kMiB), nullptr);
  }
  // 2 MiB + 1 is the smallest request that a spare chunk cannot hold, so it catches a size check
  // that is off by one.
  for (size_t size : {2 * kMiB + 1, 3 * kMiB, 4 * kMiB}) {
    VeskiPool pool;
    char* block = static_cast<char*>(pool.malloc(size));
    ASSERT_NE(block, nullptr) << size;
    // Touches the whole block, so one that is too short corrupts memory or is reported by a
    // sanitizer, even if its last byte happens to read back well.
    memset(block, 'x', size);
    EXPECT_EQ(block[size - 1], 'x') << size;
  }
}

// Releasing to a mark gives back only what came after it: what was handed
// out before keeps its content, and the pool serves new blocks again, in
// rounds of small cells, chunk-sized cells and blocks of their own.
TEST(VeskiPoolMemory, ReleaseToAMarkKeepsWhatCameBefore) {
  VeskiPool pool;
  std::vector<const char*> before;
  for (size_t i = 0; i < 300; ++i) before.push_back(pool.copy("before", 6));
  for (int round = 0; round < 20; ++round) {
    const VeskiPool::Mark mark = pool.mark();
    // Nothing is handed out between the two marks, so they stand for the same position. Releasing
    // to the outer one after the inner one then has nothing left to give back and must do no harm.
    const VeskiPool::Mark inner = pool.mark();
    std::vector<std::pair<const char*, std::string>> after;
    for (size_t i = 0; i < 200; ++i) {
      // Every fiftieth cell may reach 900,000 bytes, the others stay below 5,000: in round 0, i =
      // 150 gives 1187850 % 900000 = 287850. Adding the round shifts the lengths, so reused space
      // is cut up differently each time.
      const size_t length = (i * 7919 + round) % (i % 50 == 0 ? 900000 : 5000);
      const std::string text(length, static_cast<char>('a' + (i + round) % 26));
      after.emplace_back(pool.copy(text.data(), length), text);
      ASSERT_NE(after.back().first, nullptr);
    }
    for (const auto& [copy, text] : after) ASSERT_EQ(std::string(copy), text) << "round " << round;
    pool.releaseTo(inner);
    pool.releaseTo(mark);
    // A release that went back too far would let the next round write over these cells, which is
    // why they are read again in every round.
    for (const char* copy : before) ASSERT_STREQ(copy, "before") << "round " << round;
  }
}

// Under AddressSanitizer a released block is unreachable until handed out
// again: a result read after its scope ended is reported, not read.
TEST(VeskiPoolMemory, ReleasedBlocksArePoisonedUnderAddressSanitizer) {
#if !defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "needs AddressSanitizer";
#else
  VeskiPool pool;
  const char* kept = pool.copy("kept", 4);
  const VeskiPool::Mark mark = pool.mark();
  const char* small = pool.copy("small", 5);
  void* block = pool.malloc(64);
  // 3 MiB is more than a 2 MiB chunk holds, so this copy covers a block that needs memory of its
  // own.
  const std::string large(3 << 20, 'x');
  const char* own = pool.copy(large.data(), large.size());
  ASSERT_TRUE(small && block && own);
  EXPECT_FALSE(__asan_address_is_poisoned(small));
  EXPECT_FALSE(__asan_address_is_poisoned(static_cast<char*>(block) + 63));
  // The byte at offset size() is the terminator, the last byte that belongs to the copy.
  EXPECT_FALSE(__asan_address_is_poisoned(own + large.size()));
  // Five characters and the NUL take offsets 0 to 5, so offset 6 is the first byte outside the
  // copy. It must stay poisoned although another block has been handed out since.
  EXPECT_TRUE(__asan_address_is_poisoned(small + 6)) << "space not handed out yet";
  pool.releaseTo(mark);
  EXPECT_FALSE(__asan_address_is_poisoned(kept + 4)) << "a block from before the mark";
  EXPECT_TRUE(__asan_address_is_poisoned(small));
  EXPECT_TRUE(__asan_address_is_poisoned(block));
  const char* again = pool.copy("again", 5);
  // Needed for the two checks below: they show that the same bytes turn reachable again, and only
  // as many as the new copy needs.
  ASSERT_EQ(again, small) << "the released space is handed out again";
  EXPECT_FALSE(__asan_address_is_poisoned(again + 5));
  EXPECT_TRUE(__asan_address_is_poisoned(again + 6));
#endif
}

// A querySingle value: expected nullptr for a null out, "<empty>" for the
// static empty string, else the text.
void expectSingleValue(const char* out, const char* expected, const char* label) {
  // Null has to be sorted out first, because building a std::string from a null pointer is
  // undefined.
  if (!expected)
    EXPECT_EQ(out, nullptr) << label;
  else if (std::string(expected) == "<empty>")
    EXPECT_STREQ(out, "") << label;
  else
    EXPECT_STREQ(out, expected) << label;
}

// A store of the default family on <root>/db/t.db, and a raw look at it.
class VeskiStore : public ::testing::Test {
 protected:
  std::string folder() const { return box.path("db"); }
  std::string file() const { return box.path("db/t.db"); }
  // Each call makes a new store and with it a new connection. The flags follow SQLite's open
  // flags: 6 is read-write plus create (2 + 4), 1 is read-only. The folder is usually made
  // beforehand, since whether the store creates it depends on the user it runs as.
  std::unique_ptr<VeskiDataStore> open(const VeskiSchemaVersion* schemas = gZmrSchemas, int flags = 6,
                                       schemaType type = kSchemaTypeDefault, bool useSchemas = true) {
    return std::make_unique<VeskiDataStore>(folder(), "t.db", schemas, false, true, type, useSchemas, flags);
  }
  // Uses no schemas, so t is the only table. The checks are EXPECT because ASSERT cannot be used
  // in a function that returns a value, so a caller may get a store whose set-up failed.
  std::unique_ptr<VeskiDataStore> plain() {
    makeFolders(folder());
    auto store = open(nullptr, 6, kSchemaTypeDefault, false);
    EXPECT_EQ(store->status, 0);
    EXPECT_EQ(store->queryNR("CREATE TABLE t (a TEXT, b TEXT)"), 0);
    return store;
  }
  // A file made with sql opens (status 0) and is left byte for byte.
  void expectOpensUnchanged(const std::string& sql) {
    makeFolders(folder());
    ASSERT_EQ(dbtest::exec(file(), sql), "");
    const std::string before = readFile(file());
    // The store is destroyed before the file is read again, so that anything written while closing
    // is caught too.
    auto store = open();
    EXPECT_EQ(store->status, 0);
    store.reset();
    EXPECT_EQ(readFile(file()), before);
  }
  // Sorted by key, because SQL promises no row order without it and callers compare whole lists.
  std::vector<std::string> meta() {
    return dbtest::rows(file(), "SELECT key || '=' || value FROM zmr_meta ORDER BY key");
  }
  // GoogleTest builds a new fixture object for each test, so no test sees another's sandbox.
  Sandbox box;
};

// What refuses the file is the compatibility version 3. The next test has a higher schema version,
// 5, but compatibility 1, and opens.
TEST_F(VeskiStore, TooNewFilesAreRefusedAndLeftByteIdentical) {
  makeFolders(folder());
  ASSERT_EQ(dbtest::exec(file(), "CREATE TABLE zmr_meta (key TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY "
                                 "(key)); INSERT INTO zmr_meta VALUES ('schema_version', 4), "
                                 "('schema_compatibility_version', 3);"),
            "");
  const std::string before = readFile(file());
  auto store = open();
  EXPECT_EQ(store->status, 13);
  EXPECT_EQ(store->db, nullptr);
  // A refused open leaves no connection behind, so closing has nothing to do and answers 0, while
  // statements keep giving the 13.
  EXPECT_EQ(store->dbClose(), 0);
  EXPECT_EQ(store->queryNR("DELETE FROM zmr_meta"), 13) << "statements answer the failed open's code";
  store.reset();
  EXPECT_EQ(readFile(file()), before);
}

TEST_F(VeskiStore, NewerButCompatibleFilesOpenUnchanged) {
  expectOpensUnchanged("CREATE TABLE zmr_meta (key TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY "
                       "(key)); INSERT INTO zmr_meta VALUES ('schema_version', 5), "
                       "('schema_compatibility_version', 1);");
  // The family's own tables must not have been added to a file that already states a newer
  // version.
  EXPECT_EQ(dbtest::objects(file()), (std::vector<std::string>{"table zmr_meta"}));
}

// Only a table carries versions: a view of that name is no meta table, so
// the family's first version is tried, fails on the name and is dropped.
TEST_F(VeskiStore, AMetaViewCarriesNoVersion) {
  // Compatibility 3 in a real table is refused with 13, so status 0 here shows that the view's
  // values were not taken as versions.
  expectOpensUnchanged("CREATE VIEW zmr_meta (key, value) AS SELECT 'schema_version', 5 UNION ALL "
                       "SELECT 'schema_compatibility_version', 3;");
}

// The 8 is what querySingle answers when no row matches. A version that can be read needs its
// compatibility row, and no default is assumed for it.
TEST_F(VeskiStore, ReadableVersionWithoutCompatibilityRowFailsWith8) {
  makeFolders(folder());
  ASSERT_EQ(dbtest::exec(file(), "CREATE TABLE zmr_meta (key TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY "
                                 "(key)); INSERT INTO zmr_meta VALUES ('schema_version', 2);"),
            "");
  EXPECT_EQ(open()->status, 8);
}

TEST_F(VeskiStore, UnreadableVersionValuesFallBackToTheAssumedVersion) {
  // NULL and text values: the family's version 1 then fails on the existing
  // table and is dropped, so the file opens as it is.
  for (const char* value : {"NULL", "'abc'", "''", "'1x'"}) {
    // '1x' is among the values because a leading digit is not enough: the whole text has to be a
    // number. The table is declared without NOT NULL so that it can take the NULL.
    makeFolders(folder());
    ASSERT_EQ(dbtest::exec(file(), std::string("CREATE TABLE zmr_meta (key TEXT, value TEXT); INSERT INTO "
                                               "zmr_meta VALUES ('schema_version', ") +
                                       value + "), ('schema_compatibility_version', " + value + ");"),
              "");
    auto store = open();
    EXPECT_EQ(store->status, 0) << value;
    store.reset();
    // The next value needs an empty folder, otherwise its CREATE TABLE would fail on the existing
    // table.
    testing_support::removeTree(folder());
  }
}

TEST_F(VeskiStore, FilesThatAreNoDatabaseOrBusyFailTheOpen) {
  makeFolders(folder());
  // 4096 bytes without the SQLite header give SQLITE_NOTADB, code 26, which maps to 4. The content
  // must survive the refusal.
  writeFile(file(), std::string(4096, 'j'));
  EXPECT_EQ(open()->status, 4);
  EXPECT_EQ(readFile(file()), std::string(4096, 'j'));

  unlink(file().c_str());
  { ASSERT_EQ(open()->status, 0); }
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(file().c_str(), &other), SQLITE_OK);
  // The second connection's lock makes the open fail with SQLITE_BUSY, code 5, which maps to 14.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(open()->status, 14);
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
}

TEST_F(VeskiStore, SomethingOtherThanAFileAtThePathAnswers1) {
  makeFolders(folder() + "/t.db");
  EXPECT_EQ(open()->status, 1);
  testing_support::removeTree(folder());
  makeFolders(folder());
  // An empty file is a valid empty database to SQLite, so only the link itself can be the reason
  // for the refusal. The target staying empty shows that nothing was written through it.
  writeFile(box.path("elsewhere.db"), "");
  ASSERT_EQ(symlink(box.path("elsewhere.db").c_str(), file().c_str()), 0);
  EXPECT_EQ(open()->status, 1);
  EXPECT_EQ(readFile(box.path("elsewhere.db")), "");
}

TEST_F(VeskiStore, ReadOnlyOpenOfAMissingFileCreatesOnlyTheFolderForRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  EXPECT_EQ(open(gZmrSchemas, 1)->status, 11);
  EXPECT_TRUE(veskiDirectoryExists(folder()));
  EXPECT_FALSE(veskiPathExists(file()));
  testing_support::removeTree(folder());
  // Makes the store take the user for an ordinary one although the process runs as root, and then
  // even the folder is not created. The tree was removed just before, so that a folder left from
  // the first open cannot be mistaken for a new one.
  box.set("ZEV_EUID", "501");
  EXPECT_EQ(open(gZmrSchemas, 1)->status, 11);
  EXPECT_FALSE(veskiPathExists(folder()));
}

TEST_F(VeskiStore, RelativeFoldersReachSQLiteAsAbsolutePaths) {
  // A name that begins with "file:" can be read by SQLite as a URI. Made absolute, the path begins
  // with a slash and is taken as a plain path.
  makeFolders(box.path("rel/file:x"));
  char cwd[4096];
  // The working directory belongs to the whole process, so it is saved here and put back for the
  // tests that follow.
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(box.path("rel").c_str()), 0);
  {
    VeskiDataStore store("file:x", "m.db", nullptr, false, true, kSchemaTypeDefault, false, 6);
    EXPECT_EQ(store.status, 0);
    EXPECT_EQ(store.queryNR("CREATE TABLE t (a)"), 0);
  }
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_TRUE(veskiFileExists(box.path("rel/file:x/m.db")));
}

TEST_F(VeskiStore, QuerySingleAnswersValueNullOrEmpty) {
  auto store = plain();
  // Lower case on purpose: such an insert opens no transaction and is committed at once, as
  // WritesOpenOneTransactionThatCommitOrRollbackEnds shows.
  ASSERT_EQ(store->queryNR("insert into t VALUES ('x', NULL)"), 0);
  struct Case {
    const char* sql;
    veskiResult result;
    const char* value;  // nullptr: null out; "<empty>": the static empty string
  } cases[] = {
      {"SELECT a FROM t", 0, "x"},
      {"SELECT b FROM t", 0, nullptr},
      {"SELECT a FROM t WHERE a = 'none'", 8, nullptr},
      {"SELECT nothing FROM nowhere", 12, "<empty>"},
  };
  for (const Case& c : cases) {
    // A value no query returns, so each case proves that the out pointer was written, on failure
    // as well. A null cell and a missing row both give null and differ only in the result, 0
    // against 8.
    const char* out = "sentinel";
    // The SQL goes in as an argument because the first text is a format: a percent sign in it
    // would be interpreted.
    EXPECT_EQ(store->querySingle(&out, "%s", c.sql), c.result) << c.sql;
    expectSingleValue(out, c.value, c.sql);
  }
  EXPECT_EQ(store->querySingle(nullptr, "SELECT 1"), 10);
}

TEST_F(VeskiStore, QueryListFlattensRowsAndKeepsNullCells) {
  auto store = plain();
  ASSERT_EQ(store->queryNR("insert into t VALUES ('1', 'a'), ('2', NULL), ('3', 'c')"), 0);
  const char** list = nullptr;
  ASSERT_EQ(store->queryList(&list, "SELECT a, b FROM t ORDER BY a"), 0);
  // Cells lie row after row, so row r, column c is entry 2 * r + c, and the null cell of row 1 is
  // entry 3. A null therefore does not always mean the end: with nullable columns the caller
  // cannot find the end by looking for it.
  const char* expected[] = {"1", "a", "2", nullptr, "3", "c"};
  for (int i = 0; i < 6; ++i) {
    if (expected[i])
      EXPECT_STREQ(list[i], expected[i]) << "entry " << i;
    else
      EXPECT_EQ(list[i], nullptr) << "entry " << i;
  }
  EXPECT_EQ(list[6], nullptr);

  ASSERT_EQ(store->queryList(&list, "SELECT a FROM t WHERE a = 'none'"), 8);
  // Without rows the list is still a valid pointer to a single null, so callers may loop over it
  // without checking the result first.
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list[0], nullptr);

  // The third row overflows: the whole query fails with an empty list.
  ASSERT_EQ(store->queryNR("insert into t VALUES ('-9223372036854775808', 'x')"), 0);
  // The smallest 64-bit integer has no positive counterpart, so abs() raises SQLite's general
  // error 1, which maps to 12. In rowid order the good rows come first, and their values must not
  // be left in the list.
  EXPECT_EQ(store->queryList(&list, "SELECT abs(CAST(a AS INTEGER)) FROM t ORDER BY rowid"), 12);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list[0], nullptr);
  EXPECT_EQ(store->queryList(nullptr, "SELECT 1"), 10);
}

// A session kept open keeps every list it handed out, however many follow.
TEST_F(VeskiStore, ListsOfASessionKeptOpenLiveUntilItCloses) {
  auto store = plain();
  // The text passes through queryNR's formatting, so %%d reaches SQLite as %d for its own printf.
  ASSERT_EQ(store->queryNR("insert into t WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                           "5000) SELECT i, printf('row %%d of many', i) FROM n"),
            0);
  std::vector<const char**> lists;
  // Limits of 1, 3, 9, 27, 81, 243, 729 and 2187 rows give eight lists of growing size, all
  // checked only after the last one is made.
  for (int limit = 1; limit <= 5000; limit *= 3) {
    const char** list = nullptr;
    ASSERT_EQ(store->queryList(&list, "SELECT a, b FROM t ORDER BY rowid LIMIT %d", limit), 0);
    lists.push_back(list);
  }
  for (size_t n = 0, limit = 1; n < lists.size(); ++n, limit *= 3) {
    size_t rows = 0;
    // Stopping at the first null works here because neither column holds a NULL. Each row takes
    // two cells.
    for (const char** cell = lists[n]; *cell; cell += 2, ++rows) {
      ASSERT_EQ(std::string(cell[0]), std::to_string(rows + 1)) << "list " << n;
      ASSERT_EQ(std::string(cell[1]), "row " + std::to_string(rows + 1) + " of many") << "list " << n;
    }
    EXPECT_EQ(rows, limit) << "list " << n;
  }
}

TEST_F(VeskiStore, HostileTextIsQuotedByPercentQ) {
  auto store = plain();
  const char* hostile = "x'); DROP TABLE t; --'\"";
  // %q doubles each single quote but adds none around the text, so the quotes in the format are
  // needed.
  ASSERT_EQ(store->queryNR("INSERT INTO t VALUES ('%q', '%q')", hostile, "b"), 0);
  const char* out = nullptr;
  ASSERT_EQ(store->querySingle(&out, "SELECT a FROM t WHERE b = '%q'", "b"), 0);
  EXPECT_STREQ(out, hostile);
  ASSERT_EQ(store->querySingle(&out, "SELECT b FROM t WHERE a = '%q'", hostile), 0);
  EXPECT_STREQ(out, "b");
}

TEST_F(VeskiStore, WritesOpenOneTransactionThatCommitOrRollbackEnds) {
  auto store = plain();
  // Reads through a connection of its own and so sees committed rows only.
  auto visible = [&] { return dbtest::rows(file(), "SELECT a FROM t ORDER BY a"); };
  // An upper-case INSERT, UPDATE or DELETE at the very start of the statement opens the
  // transaction, and the UPDATE that follows joins it.
  ASSERT_EQ(store->queryNR("INSERT INTO t VALUES ('%q', 'x')", "one"), 0);
  ASSERT_EQ(store->queryNR("UPDATE t SET b = 'y'"), 0);
  const char* seen = nullptr;
  ASSERT_EQ(store->querySingle(&seen, "SELECT b FROM t"), 0);
  EXPECT_STREQ(seen, "y") << "the session sees its own writes";
  EXPECT_TRUE(visible().empty()) << "others do not";
  ASSERT_EQ(store->commit(), 0);
  EXPECT_EQ(visible(), (std::vector<std::string>{"one"}));

  ASSERT_EQ(store->queryNR("DELETE FROM t"), 0);
  ASSERT_EQ(store->rollback(), 0);
  EXPECT_EQ(visible(), (std::vector<std::string>{"one"}));

  // Lower case, leading blanks and REPLACE start no transaction.
  ASSERT_EQ(store->queryNR("insert into t VALUES ('two', 'x')"), 0);
  ASSERT_EQ(store->queryNR("  INSERT INTO t VALUES ('three', 'x')"), 0);
  ASSERT_EQ(store->queryNR("REPLACE INTO t VALUES ('four', 'x')"), 0);
  // No commit was called, so the three rows can be visible only because each statement was
  // committed by itself.
  EXPECT_EQ(visible(), (std::vector<std::string>{"four", "one", "three", "two"}));

  ASSERT_EQ(store->queryNR("INSERT INTO t VALUES ('five', 'x')"), 0);
  store.reset();
  EXPECT_EQ(visible().size(), 4u) << "destroying a store without commit loses its writes";
}

// A write that fails while the disk is full makes SQLite throw the open
// transaction away. The writes answered 0 before it must not be reported as
// committed, nor may later writes start a transaction of their own.
TEST_F(VeskiStore, ATransactionThatSQLiteThrewAwayAnswersItsFailureUntilRolledBack) {
  constexpr int kRowsAnswered = 2258;
  const struct {
    int failure;
    veskiResult result;
  } cases[] = {{SQLITE_FULL, kVeskErrIO}, {SQLITE_IOERR, kVeskErrIO}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure);
    // Declared before the store so that it is in place when the connection opens and, being
    // destroyed in reverse order, outlives it.
    testing_support::FailingVfs vfs;
    auto store = plain();
    ASSERT_EQ(store->queryNR("CREATE TABLE u (a TEXT)"), 0);
    // Each of these rows is answered 0 but none is committed. The count of 0 further down shows
    // that they were all lost together.
    for (int i = 0; i < kRowsAnswered; ++i) ASSERT_EQ(store->queryNR("INSERT INTO t VALUES ('%d', 'x')", i), 0);
    // The first page of u goes to the journal: that write fails.
    vfs.failWrites(0, 1, c.failure);
    EXPECT_EQ(store->queryNR("INSERT INTO u VALUES ('refused')"), c.result);
    ASSERT_EQ(vfs.failedWrites(), 1);

    EXPECT_EQ(store->queryNR("INSERT INTO t VALUES ('later', 'x')"), c.result);
    // This form would normally be committed at once. It has to be refused too, or it would survive
    // while the writes before it are gone.
    EXPECT_EQ(store->queryNR("insert into t VALUES ('at once', 'x')"), c.result);
    const char* count = nullptr;
    EXPECT_EQ(store->querySingle(&count, "SELECT count(*) FROM t"), 0) << "reads still work";
    EXPECT_STREQ(count, "0");
    EXPECT_EQ(store->commit(), c.result);
    EXPECT_EQ(store->commit(), c.result) << "until the caller rolls back";
    EXPECT_EQ(dbtest::rows(file(), "SELECT count(*) FROM t"), (std::vector<std::string>{"0"}));

    // Only the rollback clears the remembered failure. After it the store takes writes and commits
    // as usual.
    EXPECT_EQ(store->rollback(), 0);
    EXPECT_EQ(store->queryNR("INSERT INTO t VALUES ('anew', 'x')"), 0);
    EXPECT_EQ(store->commit(), 0);
    EXPECT_EQ(dbtest::rows(file(), "SELECT a FROM t"), (std::vector<std::string>{"anew"}));

    ASSERT_EQ(store->queryNR("INSERT INTO t VALUES ('lost', 'x')"), 0);
    vfs.failWrites(0, 1, c.failure);
    EXPECT_EQ(store->queryNR("INSERT INTO u VALUES ('refused')"), c.result);
    // Called directly because a destructor has no result to return, and the caller would not learn
    // of the loss.
    EXPECT_EQ(store->dbClose(), c.result) << "closing does not hide the loss";
    EXPECT_EQ(dbtest::rows(file(), "SELECT a FROM t"), (std::vector<std::string>{"anew"}));
    store.reset();
    testing_support::removeTree(folder());
  }
}

// Readers that use the connection directly (sqlite3_get_table) can lose the
// transaction too: a failed read makes SQLite roll it back.
TEST_F(VeskiStore, ATransactionLostByAReadPastTheStoreIsAnsweredToo) {
  testing_support::FailingVfs vfs;
  auto store = plain();
  // Inserted by another connection, so the store's connection has not read this row yet and must
  // go to the file, where the read can fail.
  ASSERT_EQ(dbtest::exec(file(), "CREATE TABLE u (a TEXT); INSERT INTO u VALUES ('unread');"), "");
  ASSERT_EQ(store->queryNR("INSERT INTO t VALUES ('written', 'x')"), 0);
  vfs.failReads(0, 1, SQLITE_IOERR);
  char** cells = nullptr;
  int rows = 0, columns = 0;
  // Goes past the store, which therefore sees no failing call of its own and must notice at its
  // next statement that the transaction is gone.
  EXPECT_EQ(sqlite3_get_table(store->db, "SELECT a FROM u", &cells, &rows, &columns, nullptr), SQLITE_IOERR);
  sqlite3_free_table(cells);
  ASSERT_EQ(vfs.failedReads(), 1);
  EXPECT_EQ(store->queryNR("INSERT INTO t VALUES ('later', 'x')"), kVeskErrIO);
  EXPECT_EQ(store->commit(), kVeskErrIO);
  EXPECT_EQ(store->rollback(), 0);
  // With the loss cleared and no transaction open, a commit has nothing to do and answers 0.
  EXPECT_EQ(store->commit(), 0);
  EXPECT_EQ(dbtest::rows(file(), "SELECT count(*) FROM t"), (std::vector<std::string>{"0"}));
}

// Every database family's commit and close answer the loss, and its rollback
// clears it.
TEST_F(VeskiStore, EveryFamilysCommitAndCloseAnswerALostTransaction) {
  if (geteuid() != 0) GTEST_SKIP() << "creating the database folders needs root";
  using Call = veskiResult (*)(VeskiSession*);
  // Lambdas without captures turn into plain function pointers, which brings open functions with
  // different second parameters into one table. The cache has only an open of its own and shares
  // zmr's commit, rollback and close.
  const struct {
    const char* name;
    veskiResult (*open)(VeskiSession**);
    Call commit, rollback, close;
  } families[] = {
      {"vesk", [](VeskiSession** s) { return veskOpenSession(s, false); }, veskSessionCommit, veskSessionRollback,
       veskCloseSession},
      {"zmr", [](VeskiSession** s) { return zmrOpenSession(s, false); }, zmrSessionCommit, zmrSessionRollback,
       zmrCloseSession},
      {"cache", [](VeskiSession** s) { return zmrOpenCacheSession(s, false); }, zmrSessionCommit,
       zmrSessionRollback, zmrCloseSession},
      {"pdb", [](VeskiSession** s) { return pdbOpenSession(s, 6); }, pdbSessionCommit, pdbSessionRollback,
       pdbCloseSession},
      {"mdb", [](VeskiSession** s) { return mdbOpenSession(s, 6); }, mdbSessionCommit, mdbSessionRollback,
       mdbCloseSession},
  };
  testing_support::FailingVfs vfs;
  for (const auto& f : families) {
    SCOPED_TRACE(f.name);
    VeskiSession* session = nullptr;
    ASSERT_EQ(f.open(&session), 0);
    VeskiDataStore& store = *session->store;
    ASSERT_EQ(store.queryNR("CREATE TABLE zev_probe (a TEXT)"), 0);
    vfs.failWrites(0, 1, SQLITE_FULL);
    EXPECT_EQ(store.queryNR("INSERT INTO zev_probe VALUES ('one')"), kVeskErrIO);
    // The injected failure was used up by the statement before, so this one is refused because of
    // the lost transaction, not because of the disk.
    EXPECT_EQ(store.queryNR("INSERT INTO zev_probe VALUES ('two')"), kVeskErrIO);
    EXPECT_EQ(f.commit(session), kVeskErrIO);
    EXPECT_EQ(f.rollback(session), 0);
    EXPECT_EQ(store.queryNR("INSERT INTO zev_probe VALUES ('three')"), 0);
    EXPECT_EQ(f.commit(session), 0);
    vfs.failWrites(0, 1, SQLITE_FULL);
    EXPECT_EQ(store.queryNR("INSERT INTO zev_probe VALUES ('four')"), kVeskErrIO);
    // Put together before the close, since the session and its store are not to be used
    // afterwards.
    std::string path = store.folder + "/" + store.fileName;
    EXPECT_EQ(f.close(session), kVeskErrIO);
    EXPECT_EQ(dbtest::rows(path, "SELECT a FROM zev_probe"), (std::vector<std::string>{"three"}));
  }
}

// Files may come from a less trusted hand (a medium, a folder others write
// to): no connection lets their schema corrupt them or call our functions.
TEST_F(VeskiStore, EveryConnectionIsDefensiveAndTrustsNoSchema) {
  makeFolders(folder());
  const struct {
    const char* name;
    bool useSchemas;
    int flags;
  } cases[] = {{"schema checked, read-write", true, 6}, {"plain, read-write", false, 6}, {"read-only", true, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = open(gZmrSchemas, c.flags, kSchemaTypeDefault, c.useSchemas);
    ASSERT_EQ(store->status, 0);
    int defensive = -1, trusted = -1;
    // The argument -1 changes nothing and only reports the current setting.
    ASSERT_EQ(sqlite3_db_config(store->db, SQLITE_DBCONFIG_DEFENSIVE, -1, &defensive), SQLITE_OK);
    ASSERT_EQ(sqlite3_db_config(store->db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, -1, &trusted), SQLITE_OK);
    EXPECT_EQ(defensive, 1);
    EXPECT_EQ(trusted, 0);
    const char* value = nullptr;
    EXPECT_EQ(store->querySingle(&value, "PRAGMA trusted_schema"), 0);
    EXPECT_STREQ(value, "0");
    if (c.flags == 6) {
      store->queryNR("PRAGMA writable_schema = ON");
      EXPECT_NE(store->queryNR("UPDATE sqlite_master SET sql = 'CREATE TABLE x (y)'"), 0);
      EXPECT_EQ(store->rollback(), 0);
    }
  }
}

// The write that fails may be any of the upgrade's: one that loses the
// commit of the first missing version drops that version and the store
// stays usable; a later one is answered by the open.
TEST_F(VeskiStore, ASchemaVersionWhoseCommitIsLostLeavesAUsableStoreOrAFailedOpen) {
  makeFolders(folder());
  // A media database of version 1: versions 2 and 3 are missing.
  ASSERT_EQ(dbtest::execAll(file(), gmediadbSchema_v1), "");
  const std::string older = readFile(file());
  int opened = 0, refused = 0;
  // Round n lets n writes pass and fails the next, so the failure moves through the whole upgrade.
  // The loop ends at the first round in which no write fails, and 200 is only an upper bound.
  for (int after = 0; after < 200; ++after) {
    SCOPED_TRACE("write " + std::to_string(after) + " fails");
    testing_support::removeTree(folder());
    makeFolders(folder());
    ASSERT_TRUE(writeFile(file(), older));
    testing_support::FailingVfs vfs;
    vfs.failWrites(after, 1, SQLITE_FULL);
    auto store = open(gMdbSchemas, 6, kSchemaTypeMedia);
    const bool failed = vfs.failedWrites() > 0;
    // Switches the failures off so that the test's own insert and commit are not hit. Whether one
    // occurred has to be noted before this.
    vfs.failWrites(0, 0);
    if (store->status != 0) {
      ++refused;
      // A refused open is acceptable only if a write really failed in this round.
      EXPECT_TRUE(failed);
      continue;
    }
    ++opened;
    EXPECT_EQ(store->queryNR("INSERT INTO Suites VALUES ('S', 'g', 'f', 'd')"), 0);
    EXPECT_EQ(store->commit(), 0);
    store.reset();
    EXPECT_EQ(dbtest::rows(file(), "SELECT ProductID FROM Suites"), (std::vector<std::string>{"S"}));
    if (!failed) break;
  }
  // The last round, without any failure, counts as one opened store, so more than one means that
  // at least one store opened in spite of a failed write.
  EXPECT_GT(opened, 1) << "some lost commits were dropped";
  EXPECT_GT(refused, 0) << "some were answered";
}

TEST_F(VeskiStore, AStoreThatIsNotOpenAnswersWithoutSQLite) {
  // Without a connection, queryNR and loadSchema answer the status 1 and querySingle answers 8.
  // Commit, rollback and close have nothing to end and answer 0.
  VeskiDataStore closed;
  EXPECT_EQ(closed.status, 1);
  const char* out = nullptr;
  EXPECT_EQ(closed.querySingle(&out, "SELECT 1"), 8);
  EXPECT_EQ(closed.queryNR("INSERT INTO t VALUES (1)"), 1);
  EXPECT_EQ(closed.commit(), 0);
  EXPECT_EQ(closed.rollback(), 0);
  EXPECT_EQ(closed.loadSchema(1), 1);
  EXPECT_EQ(closed.dbClose(), 0);
}

TEST_F(VeskiStore, LoadSchemaChecksItsVersion) {
  makeFolders(folder());
  auto store = open(gHbSchemas);
  ASSERT_EQ(store->status, 0);
  const std::vector<std::string> before = dbtest::objects(file());
  // Versions count from 1 and this family has two, so 0 is a bad argument and 3 is beyond the end.
  // The two get different codes.
  EXPECT_EQ(store->loadSchema(0), 10);
  EXPECT_EQ(store->loadSchema(3), 5);
  EXPECT_EQ(store->loadSchema(2), 0) << "an empty version commits an empty transaction";
  EXPECT_EQ(store->loadSchema(1), 1) << "its tables exist already";
  EXPECT_EQ(dbtest::objects(file()), before);
  // Loading the empty version 2 leaves schema_version at 1, because the stored number changes only
  // if a version's own statements write it.
  EXPECT_EQ(meta(), (std::vector<std::string>{"schema_compatibility_version=1", "schema_version=1"}));
}

// The null entry ends the list of folder names.
const char* const kFolders[] = {"sessions", nullptr};
// The final 4 comes back as the session's kind. The fields between the name and it follow the
// order of the store's constructor: schemas, two flags, type, useSchemas.
const VeskiDatabaseFile kFile = {kFolders, "s.db", nullptr, false, true, kSchemaTypeDefault, false, 4};

TEST_F(VeskiStore, ClosingASessionWhoseCommitFailsAnswersTheCommitsCode) {
  VeskiSession* session = nullptr;
  ASSERT_EQ(veski::openSession(&session, kFile, 6), 0);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->kind, 4);
  ASSERT_EQ(session->store->queryNR("CREATE TABLE t (a)"), 0);
  // Opens a transaction that is still pending at the close. The CREATE before it was committed at
  // once, so the table exists at the end, but empty.
  ASSERT_EQ(session->store->queryNR("INSERT INTO t VALUES (1)"), 0);
  std::string path;
  ASSERT_TRUE(veski::databasePath(kFile, path));
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &reader), SQLITE_OK);
  // BEGIN alone takes no lock. The SELECT takes a shared one, and the open transaction keeps it,
  // so the commit made by the close finds the file busy: code 5, mapped to 14.
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr),
            SQLITE_OK);
  EXPECT_EQ(veski::closeSession(session), 14) << "lost writes are not a success";
  sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(reader);
  EXPECT_EQ(dbtest::rows(path, "SELECT count(*) FROM t"), (std::vector<std::string>{"0"}));
}

TEST_F(VeskiStore, SessionPatternAnswersForMissingThings) {
  // A marker that is never followed. It tells an out pointer left alone, as openSessionNoCreate
  // does for a missing file, from one set to null, as the failed openSession does further down.
  VeskiSession* session = reinterpret_cast<VeskiSession*>(0x1);
  EXPECT_EQ(veski::openSessionNoCreate(&session, kFile, 6), 8);
  EXPECT_EQ(session, reinterpret_cast<VeskiSession*>(0x1)) << "left as it was";
  EXPECT_EQ(veski::openSession(nullptr, kFile, 6), 10);
  EXPECT_EQ(veski::openSessionNoCreate(nullptr, kFile, 6), 10) << "a null out before anything else";
  EXPECT_EQ(veski::closeSession(nullptr), 10);
  EXPECT_EQ(veski::commitSession(nullptr), 10);
  EXPECT_EQ(veski::rollbackSession(nullptr), 10);
  // The 7 serves the same purpose: it must still be there after lastModTime fails.
  time_t when = 7;
  EXPECT_EQ(veski::lastModTime(kFile, &when), 8);
  EXPECT_EQ(veski::lastModTime(kFile, nullptr), 10);
  EXPECT_EQ(when, 7);

  box.set("ZEV_APP_SUPPORT_DIR", box.path("missing"));
  session = reinterpret_cast<VeskiSession*>(0x1);
  EXPECT_EQ(veski::openSession(&session, kFile, 6), 1);
  EXPECT_EQ(session, nullptr);
  // Puts the sandbox's folder back, because the calls below need an open that succeeds.
  box.set("ZEV_APP_SUPPORT_DIR", box.appSupport());

  ASSERT_EQ(veski::openSession(&session, kFile, 6), 0);
  EXPECT_EQ(veski::commitSession(session), 0);
  EXPECT_EQ(veski::closeSession(session), 0);
  EXPECT_EQ(veski::lastModTime(kFile, &when), 0);
  EXPECT_GT(when, 0);
  // A session that was never opened has no writes to lose, so commit and close both answer 0,
  // unlike a null session, which answers 10.
  auto* bare = new VeskiSession;
  EXPECT_EQ(veski::commitSession(bare), 0);
  EXPECT_EQ(veski::closeSession(bare), 0);
}

}  // namespace
