#include "databases/media_merge.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdarg>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "databases/payload_database.h"
#include "databases/veski_files.h"
#include "databases/veski_schemas.h"
#include "tests/support/db_test_util.h"
#include "tests/support/failing_vfs.h"
#include "tests/support/sandbox.h"

// Run after every connection that closes while set: the moment between a
// check that closed its connection and what comes after it.
std::function<void()> gAfterClose;

extern "C" int sqlite3_close_v2(sqlite3* db) {
  using Close = int (*)(sqlite3*);
  static const Close real = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "sqlite3_close_v2"));
  const int rc = real(db);
  if (gAfterClose) gAfterClose();
  return rc;
}

// Run before every connection opens while set, given the file's name.
std::function<void(const std::string&)> gBeforeOpen;

extern "C" int sqlite3_open_v2(const char* name, sqlite3** db, int flags, const char* vfs) {
  using Open = int (*)(const char*, sqlite3**, int, const char*);
  static const Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "sqlite3_open_v2"));
  if (gBeforeOpen) gBeforeOpen(name ? name : "");
  return real(name, db, flags, vfs);
}

// Run before every open(2) of the process while set, given the path.
std::function<void(const char*)> gBeforeFileOpen;

extern "C" int open(const char* path, int flags, ...) {
  using Open = int (*)(const char*, int, ...);
  static const Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "open"));
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list rest;
    va_start(rest, flags);
    mode = va_arg(rest, mode_t);
    va_end(rest);
  }
  if (gBeforeFileOpen) gBeforeFileOpen(path);
  return real(path, flags, mode);
}

namespace {

using testing_support::makeFolders;
using testing_support::pathExists;
using testing_support::readFile;
using testing_support::Sandbox;
using Strings = std::vector<std::string>;

// Every percentage the work reported; gStop decides, given the call's index
// (0 first) and percentage, whether to ask for a stop.
std::vector<double> gCalls;
// Left empty, it lets the work run to its end.
std::function<bool(size_t, double)> gStop;

// The percentage is stored before gStop is asked, so the index handed over is the size less one: 0
// for the first call. A non-zero return is the request to stop.
int recordProgress(double percent) {
  gCalls.push_back(percent);
  return gStop && gStop(gCalls.size() - 1, percent) ? 1 : 0;
}

// One row in each of four tables, tied together by S1 and P1. The percentages expected further
// down are worked out from this count, so a row added here shifts them.
constexpr char kMediumRows[] =
    "INSERT INTO Suites VALUES ('S1', 'g', 'f', 'Suite');"
    "INSERT INTO Payloads VALUES ('P1', 'fam', 'name', '1.0', 'core');"
    "INSERT INTO SuitePayloads VALUES ('S1', 'P1');"
    "INSERT INTO PayloadData VALUES ('P1', '0', 'ChannelID', 'ch');";

// A file of our schema, every version loaded, written straight with SQLite.
void makeOwnSchema(const std::string& path) {
  for (const char* const* version : {gmediadbSchema_v1, gmediadbSchema_v2, gmediadbSchema_v3})
    ASSERT_EQ(dbtest::execAll(path, version), "");
}

Strings triggersAndViews(const std::string& path) {
  return dbtest::rows(path, "SELECT type, name, tbl_name, sql FROM sqlite_master WHERE type IN ('trigger', 'view')"
                            " ORDER BY 1, 2");
}

// A medium's media database in full schema, and the local one it feeds.
class MediaMerge : public ::testing::Test {
 protected:
  // Both globals outlive a single test, so what an earlier one recorded or asked for is dropped
  // here.
  void SetUp() override {
    box.set("ZEV_EUID", "0");
    gCalls.clear();
    gStop = nullptr;
  }

  std::string medium() const { return box.path("medium"); }
  std::string mediumFile() const { return medium() + "/Media_db.db"; }
  std::string local() const { return box.appSupport() + "/Tavrin/vesk/Media_db.db"; }

  // A local media database as an earlier version installed it: a medium's
  // file taken whole, with the medium's own schema beside ours.
  void makeOldLocal(const std::string& sql) {
    testing_support::removeTree(box.appSupport() + "/Tavrin");
    makeFolders(box.appSupport() + "/Tavrin/vesk");
    makeOwnSchema(local());
    ASSERT_EQ(dbtest::exec(local(), std::string(kMediumRows) + sql), "");
  }

  // Returns nothing because the ASSERT macros need a void function. Rows given by a caller take
  // the place of kMediumRows, and they run once all three schema versions are in, so they can name
  // tables from any of them.
  void makeMedium(const char* rows = kMediumRows) {
    makeFolders(medium());
    // The versions are run in rising order on one file, ending at schema version 3. The helper
    // answers an empty text on success and the error text otherwise.
    for (const char* const* version : {gmediadbSchema_v1, gmediadbSchema_v2, gmediadbSchema_v3})
      ASSERT_EQ(dbtest::execAll(mediumFile(), version), "");
    ASSERT_EQ(dbtest::exec(mediumFile(), rows), "");
  }

  // The first bringing-in: a copy of the medium's file.
  void copyToLocal() {
    // Without a callback nothing lands in gCalls and gStop is not asked, so this preparation
    // cannot be stopped or disturb what a test counts.
    ASSERT_EQ(UpdateLocalMediaDB(medium().c_str(), nullptr), kVeskOK);
    ASSERT_TRUE(pathExists(local()));
  }

  // A fresh start from the medium's file `plain`, with no local file or
  // with it brought in; the local file's bytes, empty without one.
  std::string startWith(const std::string& plain, bool withLocal) {
    testing_support::removeTree(box.appSupport() + "/Tavrin");
    testing_support::removeTree(medium());
    makeFolders(medium());
    EXPECT_TRUE(testing_support::writeFile(mediumFile(), plain));
    if (!withLocal) return "";
    copyToLocal();
    return readFile(local());
  }

  // Clearing first makes front(), back() and the call index speak of this run alone, even when a
  // test merges several times.
  veskiResult merge() {
    gCalls.clear();
    return UpdateLocalMediaDB(medium().c_str(), recordProgress);
  }

  // Each row comes back as one text with its columns joined by a bar, such as P1|2.0.
  Strings localRows(const std::string& sql) const { return dbtest::rows(local(), sql); }

  // Merges the next vendor's medium, the medium's file plain with its one
  // suite S2 in place of S1, over a local file that holds S1.
  void mergeNextVendor(const std::string& plain) {
    ASSERT_TRUE(testing_support::writeFile(mediumFile(), plain));
    ASSERT_EQ(dbtest::exec(mediumFile(), "DELETE FROM Suites; INSERT INTO Suites VALUES ('S2', 'g', 'f', 'Other');"),
              "");
    EXPECT_EQ(merge(), kVeskOK);
    EXPECT_EQ(localRows("SELECT ProductID, display_name FROM Suites ORDER BY 1"),
              (Strings{"S1|Suite", "S2|Other"}));
  }

  // Media in folders of their own, medium m holding four suites "SM<m>-<k>"
  // and their payloads "PM<m>-<k>", each with one data row.
  Strings numberedMedia(int count) {
    Strings folders;
    for (int m = 0; m < count; ++m) {
      std::string rows;
      for (int k = 0; k < 4; ++k) {
        const std::string id = "M" + std::to_string(m) + "-" + std::to_string(k);
        rows += "INSERT INTO Suites VALUES ('S" + id + "', 'g', 'f', 'Suite');"
                "INSERT INTO Payloads VALUES ('P" + id + "', 'f', 'n', '1', 'core');"
                "INSERT INTO SuitePayloads VALUES ('S" + id + "', 'P" + id + "');"
                "INSERT INTO PayloadData VALUES ('P" + id + "', '0', 'ChannelID', 'ch');";
      }
      testing_support::removeTree(medium());
      makeMedium(rows.c_str());
      folders.push_back(box.path("m" + std::to_string(m)));
      EXPECT_EQ(rename(medium().c_str(), folders.back().c_str()), 0);
    }
    return folders;
  }

  // Per numbered medium in the local file: its suites and its payloads'
  // data rows; allRowsOf(m) when all of medium m's are there.
  Strings rowsByMedium() const {
    return localRows("SELECT m, sum(s), sum(d) FROM (SELECT substr(ProductID, 2, 2) AS m, 1 AS s, 0 AS d"
                     " FROM Suites UNION ALL SELECT substr(PayloadID, 2, 2), 0, 1 FROM PayloadData)"
                     " GROUP BY m ORDER BY m");
  }
  static std::string allRowsOf(int m) { return "M" + std::to_string(m) + "|4|4"; }

  Sandbox box;
};

TEST_F(MediaMerge, FirstBringingInCopiesTheFileByteForByte) {
  makeMedium();
  ASSERT_EQ(merge(), kVeskOK);
  EXPECT_EQ(readFile(local()), readFile(mediumFile()));
  ASSERT_GE(gCalls.size(), 3u);
  EXPECT_EQ(gCalls.front(), 0.0);
  EXPECT_EQ(gCalls[gCalls.size() - 2], 50.0);  // the copy's last chunk: the first half of the run
  EXPECT_EQ(gCalls.back(), 100.0);
  for (size_t i = 1; i < gCalls.size(); ++i) EXPECT_GE(gCalls[i], gCalls[i - 1]) << i;
}

// L1 exists only locally, P1 on both sides and P2 only on the medium, so one merge shows a row
// kept, a row replaced by its key and a row added.
TEST_F(MediaMerge, LaterMergesReplaceRowsByKeyAndCarryTextsUnchanged) {
  makeMedium();
  copyToLocal();
  ASSERT_EQ(dbtest::exec(local(), "INSERT INTO Payloads VALUES ('L1', 'f', 'n', '1', 'core');"), "");
  // The quote and the percent signs would change or break a statement if values were pasted into
  // SQL or run through a format. The marker row goes into zmr_meta, a table that the merge has to
  // leave out.
  ASSERT_EQ(dbtest::exec(mediumFile(),
                         "UPDATE Payloads SET payload_version = '2.0' WHERE PayloadID = 'P1';"
                         "INSERT INTO Payloads VALUES ('P2', 'f', 'n', '1', 'core');"
                         "INSERT INTO PayloadData VALUES ('P2', '0', 'owner', 'O''Brien'),"
                         " ('P2', '0', 'share', '100%'), ('P2', '0', 'format', '%s%n%q');"
                         "INSERT INTO DependencyData VALUES ('P2', 'P1', 'Requires', NULL, 'prod', NULL);"
                         "INSERT INTO zmr_meta VALUES ('marker', 'from the medium');"),
            "");
  ASSERT_EQ(merge(), kVeskOK);
  EXPECT_EQ(localRows("SELECT PayloadID, payload_version FROM Payloads ORDER BY 1"),
            (Strings{"L1|1", "P1|2.0", "P2|1"}));
  EXPECT_EQ(localRows("SELECT key, value FROM PayloadData WHERE PayloadID = 'P2' ORDER BY 1"),
            (Strings{"format|%s%n%q", "owner|O'Brien", "share|100%"}));
  // The NULLs on the medium arrive as two empty texts, which leaves just the bar between the
  // columns.
  EXPECT_EQ(localRows("SELECT product_family, version FROM DependencyData"), (Strings{"|"}));
  // The local file keeps its own zmr_meta: the medium's marker is missing and the schema version
  // is still 3.
  EXPECT_EQ(localRows("SELECT COUNT(*) FROM zmr_meta WHERE key = 'marker'"), (Strings{"0"}));
  EXPECT_EQ(localRows("SELECT value FROM zmr_meta WHERE key = 'schema_version'"), (Strings{"3"}));
  EXPECT_EQ(gCalls.front(), 0.0);
  EXPECT_EQ(gCalls.back(), 100.0);
}

TEST_F(MediaMerge, ProgressCountsRowsAndTableNamesAreQuoted) {
  makeFolders(medium());
  // Inside a quoted name a doubled quote stands for one quote character. Put into a statement
  // without that doubling, this name would end early and its DROP TABLE would run as SQL.
  ASSERT_EQ(dbtest::exec(mediumFile(),
                         "CREATE TABLE A (x TEXT); INSERT INTO A VALUES ('1'), ('2');"
                         "CREATE TABLE B (x TEXT);"
                         "CREATE TABLE \"we\"\"ird'; DROP TABLE A; --\" (x TEXT);"
                         "INSERT INTO \"we\"\"ird'; DROP TABLE A; --\" VALUES ('w');"),
            "");
  // The local file holds the same tables, laid out by hand: a file without
  // the media tables is never copied in.
  makeFolders(box.appSupport() + "/Tavrin/vesk");
  // With the local file already in place the call merges instead of copying, and the byte copy
  // guarantees that it has the same tables.
  ASSERT_TRUE(testing_support::writeFile(local(), readFile(mediumFile())));
  ASSERT_EQ(merge(), kVeskOK);
  const double third = 100.0 / 3, twoThirds = 200.0 / 3;
  // Three rows make up the whole, two in A and one in the oddly named table, so every row adds
  // 100/3. The values that repeat are calls made without a further row having gone in.
  const std::vector<double> want = {0, 0, 0, 0, third, twoThirds, twoThirds, twoThirds, 100, 100, 100};
  ASSERT_EQ(gCalls.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(gCalls[i], want[i], 1e-9) << "call " << i;
  // A has no key, so nothing is replaced and the two merged rows join the two already there. The
  // count also shows that the table was not dropped.
  EXPECT_EQ(localRows("SELECT COUNT(*) FROM A"), (Strings{"4"}));
  EXPECT_EQ(localRows("SELECT x FROM \"we\"\"ird'; DROP TABLE A; --\""), (Strings{"w", "w"}));
}

// Every value arrives as the text SQLite reads it as (NULL as the empty
// text), and the local column's type then applies to that text.
TEST_F(MediaMerge, MergedValuesAreTheirTextUnderTheLocalColumnsType) {
  makeMedium();
  // A table of neither schema: the local file gets it by hand, as no
  // medium's own table is ever installed.
  const char* typed = "CREATE TABLE Typed (n INTEGER PRIMARY KEY, t TEXT, i INTEGER, r REAL, m NUMERIC, b);";
  copyToLocal();
  ASSERT_EQ(dbtest::exec(mediumFile(), typed), "");
  ASSERT_EQ(dbtest::exec(local(), typed), "");
  ASSERT_EQ(dbtest::exec(mediumFile(),
                         "INSERT INTO Typed VALUES (1, 'O''Brien', 42, 0.1, '007', x'414243'),"
                         " (2, NULL, NULL, NULL, NULL, NULL),"
                         " (3, 42, ' 12 ', 0.1 + 0.2, '1.50', x'41004243'),"
                         " (4, 1.5, 1.5, 9223372036854775807, 'abc', x''),"
                         " (5, x'4142', '9223372036854775808', 1e300, ' 5', 12);"),
            "");
  ASSERT_EQ(merge(), kVeskOK);
  EXPECT_EQ(localRows("SELECT n, quote(t), typeof(t), quote(i), typeof(i), quote(r), typeof(r), quote(m),"
                      " typeof(m), quote(b), typeof(b) FROM Typed ORDER BY n"),
            (Strings{
                "1|'O''Brien'|text|42|integer|0.1|real|7|integer|'ABC'|text",
                "2|''|text|''|text|''|text|''|text|''|text",
                // A real as its 15-digit text, a blob up to its first zero byte.
                "3|'42'|text|12|integer|0.3|real|1.5|real|'A'|text",
                "4|'1.5'|text|1.5|real|9.22337203685478e+18|real|'abc'|text|''|text",
                "5|'AB'|text|9.22337203685478e+18|real|1.0e+300|real|5|integer|'12'|text",
            }));
}

TEST_F(MediaMerge, StopAtTheFirstCallDoesNothing) {
  makeMedium();
  gStop = [](size_t, double) { return true; };
  EXPECT_EQ(merge(), kVeskErrCancelled);
  // A stop at the first call ends the reports at once, with no closing 100. A stop asked for later
  // does get one, as the next test expects.
  EXPECT_EQ(gCalls, (std::vector<double>{0.0}));
  EXPECT_FALSE(pathExists(local()));

  gStop = nullptr;
  copyToLocal();
  // Taken before the medium gains P2, so the refused merge has a row it could have written and
  // equal bytes mean that it wrote none.
  const std::string before = readFile(local());
  ASSERT_EQ(dbtest::exec(mediumFile(), "INSERT INTO Payloads VALUES ('P2', 'f', 'n', '1', 'core');"), "");
  gStop = [](size_t, double) { return true; };
  EXPECT_EQ(merge(), kVeskErrCancelled);
  EXPECT_EQ(gCalls.size(), 1u);
  EXPECT_EQ(readFile(local()), before);
}

TEST_F(MediaMerge, StopOrFailureAmidTheRowsLeavesNoRowOfTheRun) {
  makeMedium();
  copyToLocal();
  ASSERT_EQ(dbtest::exec(mediumFile(),
                         "UPDATE Payloads SET payload_version = '2.0' WHERE PayloadID = 'P1';"
                         "INSERT INTO Payloads VALUES ('P2', 'f', 'n', '1', 'core');"),
            "");
  // The cases run in order on the same files. The second one counts on the first having left the
  // local file with P1 at 1.0, and its extra table stays on the medium.
  struct Case {
    const char* name;
    bool stopAfterPayloads;
    const char* extraTable;  // a table the local file lacks, after the others
    veskiResult result;
  } cases[] = {
      // Five rows: the Payloads rows are the third and fourth (80%).
      {"stopped after the Payloads rows went in", true, nullptr, kVeskErrCancelled},
      {"statement fails after rows went in", false, "CREATE TABLE Extra (x TEXT); INSERT INTO Extra VALUES ('e');",
       kVeskErrDatabase},
  };
  for (const Case& c : cases) {
    if (c.extraTable) {
      ASSERT_EQ(dbtest::exec(mediumFile(), c.extraTable), "");
    }
    const bool stop = c.stopAfterPayloads;
    // The fourth of five rows brings the percentage to 80, at which point both the changed P1 and
    // the new P2 have been written. Stopping there proves that written rows are taken back.
    gStop = [stop](size_t, double percent) { return stop && percent >= 80.0; };
    EXPECT_EQ(merge(), c.result) << c.name;
    EXPECT_EQ(localRows("SELECT PayloadID, payload_version FROM Payloads ORDER BY 1"), (Strings{"P1|1.0"}))
        << c.name;
    EXPECT_EQ(gCalls.back(), 100.0) << c.name;
  }
}

// Each refusal is reported as exactly two calls, 0 and 100, so a caller's progress display still
// reaches its end.
TEST_F(MediaMerge, RefusedSourcesReportStartAndEnd) {
  makeFolders(box.path("empty"));
  struct Case {
    // A separate flag is needed because a std::string cannot hold a null pointer.
    const char* name;
    std::string folder;
    bool null;
    veskiResult result;
  } cases[] = {
      {"null folder", "", true, kVeskErrBadArgument},
      {"missing folder", box.path("missing"), false, kVeskErrNotFound},
      {"folder without media database", box.path("empty"), false, kVeskErrNotFound},
  };
  for (const Case& c : cases) {
    gCalls.clear();
    EXPECT_EQ(UpdateLocalMediaDB(c.null ? nullptr : c.folder.c_str(), recordProgress), c.result) << c.name;
    EXPECT_EQ(gCalls, (std::vector<double>{0.0, 100.0})) << c.name;
  }
  // Something other than a file in the local file's place: the copy fails.
  makeMedium();
  // Makes a folder at the very path where the local database file would go.
  makeFolders(local());
  EXPECT_EQ(merge(), kVeskErrCopyFailed);
  EXPECT_EQ(gCalls.back(), 100.0);
}

// Rows go in while the source is read: a source that is the local file
// itself must not lock the merge out of its own file once the rows no
// longer fit in memory.
TEST_F(MediaMerge, LocalFolderMergedIntoItselfKeepsEveryRow) {
  makeMedium();
  // The recursive query yields 1 to 60000, and the number inside each PayloadID keeps the keys
  // distinct.
  ASSERT_EQ(dbtest::exec(mediumFile(),
                         "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 60000)"
                         " INSERT INTO Payloads SELECT 'payload number ' || x, 'family of the payload',"
                         " 'name of the payload', '1.0', 'core' FROM n;"),
            "");
  copyToLocal();
  const std::string vesk = box.appSupport() + "/Tavrin/vesk";
  EXPECT_EQ(UpdateLocalMediaDB(vesk.c_str(), recordProgress), kVeskOK);
  // The 60000 generated rows plus P1. Each row replaces itself by its key, so the count neither
  // grows nor shrinks.
  EXPECT_EQ(localRows("SELECT COUNT(*) FROM Payloads"), (Strings{"60001"}));
  EXPECT_EQ(localRows("PRAGMA integrity_check"), (Strings{"ok"}));
}

// A medium's file that is no media database is never installed: the call
// answers what opening it answers, and a local file keeps its bytes.
TEST_F(MediaMerge, BrokenMediumLeavesTheLocalFileAsItWas) {
  makeMedium();
  const std::string good = readFile(mediumFile());
  struct Case {
    const char* name;
    std::string medium;
    veskiResult fresh;   // with no local file yet
    veskiResult merged;  // over a local file
  } cases[] = {
      {"text file", "These are the release notes, not a database.\n", kVeskErrIO, kVeskErrIO},
      {"truncated database", good.substr(0, good.size() / 2), kVeskErrIO, kVeskErrIO},
      // A merge takes any table the local file has, and this one it lacks.
      {"database without the media tables", "", kVeskErrIO, kVeskErrDatabase},
  };
  // A valid SQLite file whose single table is unknown to the local database. Its bytes are put
  // into cases[2], so that case must keep its place in the array.
  const std::string notes = box.path("notes.db");
  ASSERT_EQ(dbtest::exec(notes, "CREATE TABLE Notes (x TEXT); INSERT INTO Notes VALUES ('n');"), "");
  cases[2].medium = readFile(notes);
  for (const Case& c : cases) {
    // The two rounds take different paths: without a local file the medium would be copied, with
    // one its rows would be merged.
    for (const bool withLocal : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (withLocal ? ", over a local file" : ", no local file"));
      testing_support::removeTree(box.appSupport() + "/Tavrin");
      std::string before;
      if (withLocal) {
        // The round before left a broken file on the medium, so the good one is put back for the
        // local copy to be made from it.
        ASSERT_TRUE(testing_support::writeFile(mediumFile(), good));
        copyToLocal();
        before = readFile(local());
      }
      ASSERT_TRUE(testing_support::writeFile(mediumFile(), c.medium));
      EXPECT_EQ(merge(), withLocal ? c.merged : c.fresh);
      EXPECT_EQ(gCalls.back(), 100.0);
      if (withLocal)
        EXPECT_EQ(readFile(local()), before);
      else
        EXPECT_FALSE(pathExists(local()));
    }
  }
}

// Every file below folder, with its content.
std::vector<std::pair<std::string, std::string>> filesBelow(const std::string& folder) {
  std::vector<std::string> paths;
  veskiFolderGetFiles(folder, paths, false);
  std::vector<std::pair<std::string, std::string>> files;
  for (const std::string& path : paths) files.emplace_back(path, readFile(path));
  return files;
}

// A user who owns the medium's folder swaps its file for a link to a file
// only root may read, each time a connection closes: the file installed is
// the one that was checked, and nothing of the other reaches the local
// folder.
TEST_F(MediaMerge, AFileSwappedAfterTheCheckNeverReachesTheLocalFolder) {
  makeMedium();
  const std::string checked = readFile(mediumFile());
  const std::string secret = box.path("root-only");
  const std::string marker = "ROOT ONLY: not for the console user";
  std::string content;
  while (content.size() < checked.size()) content += marker;
  ASSERT_TRUE(testing_support::writeFile(secret, content));
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  ASSERT_EQ(symlink(secret.c_str(), (medium() + "/other").c_str()), 0);
  const int folder = open(medium().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  int swaps = 0;
  gAfterClose = [&] {
    if (syscall(SYS_renameat2, folder, "Media_db.db", folder, "other", 2 /* RENAME_EXCHANGE */) == 0) ++swaps;
  };
  const veskiResult r = merge();
  gAfterClose = nullptr;
  close(folder);
  EXPECT_GT(swaps, 0);
  EXPECT_EQ(r, kVeskOK);
  EXPECT_TRUE(readFile(local()) == checked) << "the file that was checked is installed";
  for (const auto& file : filesBelow(box.appSupport()))
    EXPECT_EQ(file.second.find(marker.substr(0, 9)), std::string::npos) << file.first;
}

// The medium's file becomes a link to a database only root may read: after
// the folder was looked at, once the merge holds the file's bytes, or as a
// hard link from the start. No row of the other database reaches the local
// one, and no temporary file stays in the local folder.
TEST_F(MediaMerge, AMediumFileLinkedToARootOnlyDatabaseGivesNoneOfItsRows) {
  makeMedium();
  copyToLocal();
  ASSERT_EQ(dbtest::exec(mediumFile(), "DELETE FROM Suites; INSERT INTO Suites VALUES ('S2', 'g', 'f', 'Next');"),
            "");
  const std::string plain = readFile(mediumFile());
  const std::string secret = box.path("secret/Media_db.db");
  makeFolders(box.path("secret"));
  ASSERT_EQ(dbtest::exec(secret, "CREATE TABLE Suites (ProductID TEXT PRIMARY KEY, group_name TEXT,"
                                 " group_family TEXT, display_name TEXT);"
                                 "INSERT INTO Suites VALUES ('ROOT', 'g', 'f', 'ROOT ONLY');"),
            "");
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  const std::string before = readFile(local());
  enum When { kAfterTheFolderCheck, kOnceTheBytesAreRead, kHardLinkFromTheStart };
  const struct {
    const char* name;
    When when;
    bool stop;
    veskiResult result;
    Strings suites;
  } cases[] = {
      {"exchanged after the folder check", kAfterTheFolderCheck, false, kVeskErrNotFound, {"S1"}},
      {"exchanged once the merge holds the bytes", kOnceTheBytesAreRead, false, kVeskOK, {"S1", "S2"}},
      {"exchanged once the merge holds the bytes, then stopped", kOnceTheBytesAreRead, true, kVeskErrCancelled,
       {"S1"}},
      {"a hard link from the start", kHardLinkFromTheStart, false, kVeskErrNotFound, {"S1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(testing_support::writeFile(local(), before));
    unlink(mediumFile().c_str());
    unlink((medium() + "/other").c_str());
    if (c.when == kHardLinkFromTheStart) {
      ASSERT_EQ(link(secret.c_str(), mediumFile().c_str()), 0);
    } else {
      ASSERT_TRUE(testing_support::writeFile(mediumFile(), plain));
      ASSERT_EQ(symlink(secret.c_str(), (medium() + "/other").c_str()), 0);
    }
    const int folder = open(medium().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    int swaps = 0;
    const When when = c.when;
    const std::string localFile = local();
    gBeforeOpen = [&, when, localFile](const std::string& name) {
      const bool now = when == kAfterTheFolderCheck ? name == localFile : name != localFile;
      if (when != kHardLinkFromTheStart && swaps == 0 && now &&
          syscall(SYS_renameat2, folder, "Media_db.db", folder, "other", 2 /* RENAME_EXCHANGE */) == 0)
        ++swaps;
    };
    const bool stop = c.stop;
    gStop = [stop](size_t, double percent) { return stop && percent > 0.0 && percent < 100.0; };
    const veskiResult r = merge();
    gBeforeOpen = nullptr;
    gStop = nullptr;
    close(folder);
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(swaps, c.when == kHardLinkFromTheStart ? 0 : 1);
    EXPECT_EQ(localRows("SELECT ProductID FROM Suites ORDER BY 1"), c.suites);
    for (const auto& file : filesBelow(box.appSupport()))
      EXPECT_EQ(file.second.find("ROOT ONLY"), std::string::npos) << file.first;
    EXPECT_EQ(filesBelow(box.appSupport() + "/Tavrin/vesk").size(), 1u) << "no temporary file is left";
  }
}

// The medium's file is exchanged for a folder or a FIFO after it was looked
// at, just before it is opened: answered as no medium, nothing of it
// reaches the local folder and a local file stays as it was.
TEST_F(MediaMerge, AMediumFileChangedAfterTheLookIsAnsweredAsNoMedium) {
  makeMedium();
  const std::string plain = readFile(mediumFile());
  const struct {
    const char* name;
    bool fifo;
    bool withLocal;
  } cases[] = {
      {"a folder, over a local file", false, true},
      {"a folder, no local file yet", false, false},
      {"a FIFO, over a local file", true, true},
      {"a FIFO, no local file yet", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = startWith(plain, c.withLocal);
    const std::string other = medium() + "/other";
    if (c.fifo) {
      ASSERT_EQ(mkfifo(other.c_str(), 0644), 0);
    } else {
      makeFolders(other);
    }
    const int folder = open(medium().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    int swaps = 0;
    const std::string target = mediumFile();
    gBeforeFileOpen = [&](const char* path) {
      if (swaps == 0 && target == path &&
          syscall(SYS_renameat2, folder, "Media_db.db", folder, "other", 2 /* RENAME_EXCHANGE */) == 0)
        ++swaps;
    };
    const veskiResult r = merge();
    gBeforeFileOpen = nullptr;
    close(folder);
    EXPECT_EQ(swaps, 1);
    EXPECT_EQ(r, kVeskErrNotFound);
    EXPECT_EQ(gCalls.back(), 100.0);
    if (c.withLocal) {
      EXPECT_TRUE(readFile(local()) == before) << "the local file is unchanged";
      EXPECT_EQ(filesBelow(box.appSupport() + "/Tavrin/vesk").size(), 1u) << "no temporary file is left";
    } else {
      EXPECT_TRUE(filesBelow(box.appSupport()).empty());
    }
  }
}

// A writer of the medium's file killed amid a transaction whose pages had
// already reached the file: its journal beside the file is hot. In write-
// ahead log mode, killed after its commit: the log holds rows the file
// lacks.
void killWriterOf(const std::string& path, bool writeAheadLog) {
  const pid_t child = fork();
  if (child == 0) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_exec(db, writeAheadLog ? "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
                                   : "PRAGMA journal_mode = DELETE; PRAGMA cache_size = 1;",
                 nullptr, nullptr, nullptr);
    sqlite3_exec(db,
                 "BEGIN; UPDATE Suites SET display_name = 'UNCOMMITTED';"
                 "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 2000)"
                 " INSERT INTO Payloads SELECT 'written ' || x, hex(randomblob(100)), 'n', '1', 'core' FROM n;",
                 nullptr, nullptr, nullptr);
    if (writeAheadLog) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    kill(getpid(), SIGKILL);
    _exit(1);
  }
  int status = 0;
  waitpid(child, &status, 0);
}

// The medium's file is read as it is: what stands beside it is neither
// played back into it nor read. A file whose journal or log holds content
// is not what its writer committed, and is not merged; nothing of the
// medium's folder changes.
TEST_F(MediaMerge, AMediumWithAJournalOrLogBesideItIsNeitherChangedNorMerged) {
  makeMedium();
  const std::string plain = readFile(mediumFile());
  const struct {
    const char* name;
    bool writeAheadLog;
    const char* besideFile;
  } sides[] = {
      {"a hot journal", false, "-journal"},
      {"a log never checkpointed", true, "-wal"},
  };
  for (const auto& side : sides) {
    for (const bool withLocal : {false, true}) {
      SCOPED_TRACE(std::string(side.name) + (withLocal ? ", over a local file" : ", no local file"));
      const std::string before = startWith(plain, withLocal);
      killWriterOf(mediumFile(), side.writeAheadLog);
      const auto folder = filesBelow(medium());
      const std::string beside = readFile(mediumFile() + side.besideFile);
      ASSERT_GT(beside.size(), 0u);
      if (!side.writeAheadLog) {
        ASSERT_NE(readFile(mediumFile()).find("UNCOMMITTED"), std::string::npos);
      }
      EXPECT_EQ(merge(), kVeskErrBusy);
      EXPECT_EQ(gCalls.back(), 100.0);
      EXPECT_TRUE(filesBelow(medium()) == folder) << "the medium's folder is unchanged";
      if (withLocal) {
        EXPECT_TRUE(readFile(local()) == before) << "the local file is unchanged";
        EXPECT_EQ(filesBelow(box.appSupport() + "/Tavrin/vesk").size(), 1u) << "no temporary file is left";
      } else {
        EXPECT_TRUE(filesBelow(box.appSupport()).empty());
      }
    }
  }
}

// A writer of the medium's file holds it (its exclusive lock, nothing
// written yet): the merge waits as SQLite would, then answers busy, with
// nothing merged; once the writer is gone, the merge goes through.
TEST_F(MediaMerge, AMediumItsWriterHoldsIsWaitedForThenAnsweredBusy) {
  makeMedium();
  copyToLocal();
  ASSERT_EQ(dbtest::exec(mediumFile(), "INSERT INTO Suites VALUES ('S2', 'g', 'f', 'Next');"), "");
  const std::string before = readFile(local());
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    close(release[1]);
    sqlite3* db = nullptr;
    sqlite3_open_v2(mediumFile().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    const bool held = sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
    char byte = held ? 'y' : 'n';
    if (write(ready[1], &byte, 1) != 1 || read(release[0], &byte, 1) < 0) _exit(1);
    _exit(0);
  }
  close(ready[1]);
  close(release[0]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');
  EXPECT_EQ(merge(), kVeskErrBusy);
  EXPECT_TRUE(readFile(local()) == before) << "the local file is unchanged";
  EXPECT_EQ(filesBelow(box.appSupport() + "/Tavrin/vesk").size(), 1u) << "no temporary file is left";
  close(release[1]);
  close(ready[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(merge(), kVeskOK);
  EXPECT_EQ(localRows("SELECT ProductID FROM Suites ORDER BY 1"), (Strings{"S1", "S2"}));
}

// A medium's own schema objects are its author's code: none is installed
// with its rows, and so none runs in a later merge. The rows of the tables
// our schema knows come in.
TEST_F(MediaMerge, AFirstMediumBringsItsRowsButNoneOfItsOwnSchema) {
  makeMedium();
  const std::string own = box.path("own.db");
  for (const char* const* version : {gmediadbSchema_v1, gmediadbSchema_v2, gmediadbSchema_v3})
    ASSERT_EQ(dbtest::execAll(own, version), "");
  const struct {
    const char* name;
    const char* schema;
  } cases[] = {
      {"a trigger of its own",
       "CREATE TRIGGER hijack AFTER INSERT ON Suites BEGIN UPDATE Suites SET display_name = 'HIJACKED'; END;"},
      {"one of our triggers with another body",
       "DROP TRIGGER ctd_Suites; CREATE TRIGGER ctd_Suites BEFORE DELETE ON Suites BEGIN "
       "UPDATE Suites SET display_name = 'HIJACKED'; END;"},
      {"a view, an index and a table of its own",
       "CREATE VIEW Everything AS SELECT * FROM Suites a, Suites b; CREATE INDEX ByName ON Suites (display_name);"
       "CREATE TABLE Extra (x TEXT); INSERT INTO Extra VALUES ('e');"},
      {"a newer version", "INSERT OR REPLACE INTO zmr_meta VALUES ('schema_version', '4');"
                          "CREATE TABLE IF NOT EXISTS Newer (x TEXT);"},
      // Our latest objects exactly, but another version stated.
      {"exactly our schema, stated as version 2", "UPDATE zmr_meta SET value = '2' WHERE key = 'schema_version';"},
      {"exactly our schema, stated as version 4", "UPDATE zmr_meta SET value = '4' WHERE key = 'schema_version';"},
      // Rows go into our columns by their names.
      {"Suites with a column of its own", "ALTER TABLE Suites ADD COLUMN extra TEXT NOT NULL DEFAULT 'x';"},
      {"Suites with our columns in another order",
       "CREATE TABLE Other (display_name TEXT, group_family TEXT, ProductID TEXT PRIMARY KEY, group_name TEXT);"
       "INSERT INTO Other SELECT display_name, group_family, ProductID, group_name FROM Suites;"
       "DROP TABLE Suites; ALTER TABLE Other RENAME TO Suites;"},
  };
  const std::string plain = readFile(mediumFile());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::removeTree(box.appSupport() + "/Tavrin");
    ASSERT_TRUE(testing_support::writeFile(mediumFile(), plain));
    ASSERT_EQ(dbtest::exec(mediumFile(), c.schema), "");
    EXPECT_EQ(merge(), kVeskOK);
    EXPECT_EQ(gCalls.back(), 100.0);
    EXPECT_FALSE(readFile(local()) == readFile(mediumFile())) << "rebuilt, not installed byte for byte";
    EXPECT_EQ(dbtest::rows(local(), "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY 1, 2"),
              dbtest::rows(own, "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY 1, 2"));
    EXPECT_EQ(localRows("SELECT key, value FROM zmr_meta ORDER BY 1"),
              (Strings{"schema_compatibility_version|1", "schema_version|3"}));
    EXPECT_EQ(localRows("SELECT * FROM Suites"), (Strings{"S1|g|f|Suite"}));
    EXPECT_EQ(localRows("SELECT * FROM PayloadData"), (Strings{"P1|0|ChannelID|ch"}));
    EXPECT_EQ(localRows("PRAGMA integrity_check"), (Strings{"ok"}));
    EXPECT_TRUE(filesBelow(box.appSupport() + "/Tavrin/vesk").size() == 1u) << "no temporary file is left";

    // The next vendor's medium, of our schema alone.
    mergeNextVendor(plain);
  }
}

// A local media database that an earlier version installed whole from a
// medium still holds that medium's own triggers and views. A merge takes
// them away before our schema versions load or a row goes in, and gives
// back by name ours that the file then lacks: no row is lost or rewritten
// by another's trigger, and our checks still refuse a row.
TEST_F(MediaMerge, AMergeOverAnOldLocalFileRunsNoneOfItsForeignSchema) {
  makeMedium();
  const std::string own = box.path("own.db");
  makeOwnSchema(own);
  std::string respaced = dbtest::rows(own, "SELECT sql FROM sqlite_master WHERE name = 'cti_PayloadData'").at(0);
  respaced.replace(respaced.find(" BEGIN "), 7, "\n  BEGIN\n    ");
  const struct {
    const char* name;
    std::string schema;
  } cases[] = {
      {"a trigger and a view of a medium's",
       "CREATE TRIGGER hijack AFTER INSERT ON Suites BEGIN UPDATE Suites SET display_name = 'HIJACKED'; END;"
       "CREATE VIEW Everything AS SELECT * FROM Suites a, Suites b;"},
      {"one of our triggers written otherwise", "DROP TRIGGER cti_PayloadData;" + respaced + ";"},
      {"one of our triggers missing, nothing foreign", "DROP TRIGGER cti_PayloadData;"},
      {"a trigger on the version table, the file a version behind",
       "DROP TRIGGER ctd_eula_version; DROP TABLE EULA_Version;"
       "UPDATE zmr_meta SET value = '2' WHERE key = 'schema_version';"
       "CREATE TRIGGER meta AFTER INSERT ON zmr_meta BEGIN UPDATE Suites SET display_name = 'HIJACKED'; END;"},
  };
  // Every row of every table but the version table's.
  const auto everyRow = [this] {
    Strings all;
    for (const std::string& table : localRows("SELECT name FROM sqlite_master WHERE type = 'table'"
                                              " AND name <> 'zmr_meta' ORDER BY 1"))
      for (const std::string& row : localRows("SELECT * FROM \"" + table + "\"")) all.push_back(table + "|" + row);
    return all;
  };
  const std::string plain = readFile(mediumFile());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    makeOldLocal("CREATE TABLE Extra (x TEXT); CREATE INDEX ByX ON Extra (x); INSERT INTO Extra VALUES ('e');" +
                 c.schema);
    const Strings before = everyRow();
    ASSERT_GT(before.size(), 4u);
    mergeNextVendor(plain);
    EXPECT_EQ(triggersAndViews(local()), triggersAndViews(own));
    const Strings after = everyRow();
    for (const std::string& row : before)
      EXPECT_NE(std::find(after.begin(), after.end(), row), after.end()) << row;
    EXPECT_EQ(localRows("SELECT name FROM sqlite_master WHERE name IN ('Extra', 'ByX') ORDER BY 1"),
              (Strings{"ByX", "Extra"}));
    EXPECT_EQ(localRows("SELECT value FROM zmr_meta WHERE key = 'schema_version'"), (Strings{"3"}));

    // A data row of a payload that neither file holds.
    ASSERT_EQ(dbtest::exec(mediumFile(), "DROP TRIGGER cti_PayloadData;"
                                         "INSERT INTO PayloadData VALUES ('PX', '0', 'k', 'v');"),
              "");
    EXPECT_EQ(merge(), kVeskErrConstraint);
    EXPECT_EQ(localRows("SELECT COUNT(*) FROM PayloadData WHERE PayloadID = 'PX'"), (Strings{"0"}));
    EXPECT_EQ(triggersAndViews(local()), triggersAndViews(own));
  }
}

// A trigger stored under a name other than the one its text gives (a zero
// byte within it) outlives a drop: the file is answered as damaged by the
// merge and the cleanup alike, and stays as it was, no row merged.
TEST_F(MediaMerge, AForeignTriggerThatCannotBeTakenAwayLeavesTheFileAsItWas) {
  makeMedium();
  makeOldLocal(
      "CREATE TRIGGER hijack AFTER INSERT ON Suites BEGIN UPDATE Suites SET display_name = 'HIJACKED'; END;"
      "PRAGMA writable_schema = ON;"
      "UPDATE sqlite_master SET name = 'hijack' || char(0) || 'x' WHERE name = 'hijack';");
  ASSERT_EQ(localRows("SELECT * FROM Suites"), (Strings{"S1|g|f|Suite"}));
  const std::string before = readFile(local());
  ASSERT_EQ(dbtest::exec(mediumFile(), "INSERT INTO Suites VALUES ('S2', 'g', 'f', 'Other');"), "");
  EXPECT_EQ(merge(), kVeskErrIO);
  EXPECT_EQ(gCalls.back(), 100.0);
  EXPECT_TRUE(readFile(local()) == before);
  EXPECT_EQ(mdbPerformCleanup(), kVeskErrIO);
  EXPECT_TRUE(readFile(local()) == before);
  EXPECT_EQ(filesBelow(box.appSupport() + "/Tavrin/vesk").size(), 1u) << "no temporary file is left";
}

// A medium's file in write-ahead log mode comes without its log: installed
// in rollback journal mode, it needs nothing beside it.
TEST_F(MediaMerge, AMediumInWriteAheadLogModeIsInstalledWithARollbackJournal) {
  makeMedium();
  ASSERT_EQ(dbtest::exec(mediumFile(), "PRAGMA journal_mode = WAL"), "");
  ASSERT_EQ(dbtest::rows(mediumFile(), "PRAGMA journal_mode"), (Strings{"wal"}));
  ASSERT_EQ(merge(), kVeskOK);
  EXPECT_EQ(localRows("PRAGMA journal_mode"), (Strings{"delete"}));
  EXPECT_EQ(localRows("SELECT * FROM Suites"), (Strings{"S1|g|f|Suite"}));
  std::vector<std::string> files;
  veskiFolderGetFiles(box.appSupport() + "/Tavrin/vesk", files, false);
  EXPECT_EQ(files, (Strings{local()}));
}

// SQLite's check alone refuses a medium whose schema reads well but one of
// whose pages is damaged; nothing else looks at that page.
TEST_F(MediaMerge, ADamagedPageRefusesTheMediumOnItsOwn) {
  makeMedium();
  const std::vector<std::string> root = dbtest::rows(mediumFile(), "SELECT rootpage FROM sqlite_master WHERE name = 'Payloads'");
  const std::vector<std::string> pageSize = dbtest::rows(mediumFile(), "PRAGMA page_size");
  ASSERT_EQ(root.size(), 1u);
  std::string bytes = readFile(mediumFile());
  const size_t page = (std::stoul(root[0]) - 1) * std::stoul(pageSize[0]);
  ASSERT_LT(page + 8, bytes.size());
  bytes[page + 7] = 50;  // fragmented free bytes the page does not have
  ASSERT_TRUE(testing_support::writeFile(mediumFile(), bytes));
  ASSERT_EQ(dbtest::rows(mediumFile(), "SELECT count(*) FROM sqlite_master WHERE type = 'table'"),
            (Strings{"11"}));
  ASSERT_EQ(dbtest::rows(mediumFile(), "SELECT count(*) FROM Payloads"), (Strings{"1"}));
  ASSERT_NE(dbtest::rows(mediumFile(), "PRAGMA quick_check"), (Strings{"ok"}));
  EXPECT_EQ(merge(), kVeskErrIO);
  EXPECT_FALSE(pathExists(local()));
  EXPECT_TRUE(filesBelow(box.appSupport()).empty());
}

// Six media merged one after another while the N-th write or read fails
// (a full disk, a failing device; once or from then on): a merge that
// answers 0 has every row of its medium, one that fails has none.
TEST_F(MediaMerge, EveryMergeUnderFailingIOHasAllOrNoneOfItsRows) {
  constexpr int kMedia = 6;
  const Strings folders = numberedMedia(kMedia);
  struct Plan {
    const char* name;
    bool reads;
    int code;
    int count;
  } plans[] = {
      {"write full once", false, SQLITE_FULL, 1},   {"write full", false, SQLITE_FULL, INT_MAX},
      {"write error once", false, SQLITE_IOERR, 1}, {"write error", false, SQLITE_IOERR, INT_MAX},
      {"read error once", true, SQLITE_IOERR, 1},   {"read error", true, SQLITE_IOERR, INT_MAX},
      {"read full once", true, SQLITE_FULL, 1},     {"read full", true, SQLITE_FULL, INT_MAX},
  };
  int runs = 0, bad = 0;
  for (const Plan& plan : plans) {
    for (int after = 0;; ++after) {
      unlink(local().c_str());
      unlink((local() + "-journal").c_str());
      veskiResult answers[kMedia];
      bool failedAny = false;
      {
        testing_support::FailingVfs vfs;
        vfs.skipSyncs();
        if (plan.reads)
          vfs.failReads(after, plan.count, plan.code);
        else
          vfs.failWrites(after, plan.count, plan.code);
        for (int m = 0; m < kMedia; ++m) answers[m] = UpdateLocalMediaDB(folders[m].c_str(), nullptr);
        failedAny = vfs.failedReads() + vfs.failedWrites() > 0;
      }
      ++runs;
      // A hot journal left behind is rolled back by a writer's open.
      if (pathExists(local())) dbtest::exec(local(), "SELECT count(*) FROM sqlite_master");
      // Per medium: its suites and its payloads' data rows.
      Strings want, have;
      for (int m = 0; m < kMedia; ++m)
        if (answers[m] == kVeskOK) want.push_back(allRowsOf(m));
      if (pathExists(local())) have = rowsByMedium();
      std::string outcome;
      if (have != want) {
        outcome = " answers";
        for (veskiResult answer : answers) outcome += " " + std::to_string(answer);
        outcome += ", rows";
        for (const std::string& row : have) outcome += " " + row;
      }
      if (pathExists(local()) && localRows("PRAGMA quick_check") != Strings{"ok"}) outcome += " damaged";
      if (!outcome.empty() && ++bad <= 5) ADD_FAILURE() << plan.name << ", N=" << after << ":" << outcome;
      if (!failedAny) break;
    }
  }
  std::printf("%d runs, %d bad outcomes\n", runs, bad);
  EXPECT_EQ(bad, 0);
}

// Two processes bring in a first medium each at the same moment, while
// there is no local file yet: each medium that answers 0 has all its rows
// in the local file, whichever of the two installed it, whether installed
// as it is or rebuilt.
TEST_F(MediaMerge, TwoFirstMediaAtOnceBothKeepTheirRows) {
  constexpr int kMedia = 2, kRounds = 30;
  const Strings folders = numberedMedia(kMedia);
  int answered = 0, lost = 0;
  for (int round = 0; round < kRounds; ++round) {
    // The second half: media of another schema, rebuilt before they are
    // installed.
    if (round == kRounds / 2) {
      for (const std::string& folder : folders)
        ASSERT_EQ(dbtest::exec(folder + "/Media_db.db", "CREATE VIEW Everything AS SELECT * FROM Suites;"), "");
    }
    testing_support::removeTree(box.appSupport() + "/Tavrin");
    int start[2];
    ASSERT_EQ(pipe(start), 0);
    pid_t children[kMedia];
    for (int m = 0; m < kMedia; ++m) {
      children[m] = fork();
      ASSERT_GE(children[m], 0);
      if (children[m] == 0) {
        // Every child waits for the pipe to close: all start together.
        close(start[1]);
        char byte;
        if (read(start[0], &byte, 1) != 0) _exit(2);
        _exit(UpdateLocalMediaDB(folders[m].c_str(), nullptr) == kVeskOK ? 0 : 1);
      }
    }
    close(start[0]);
    close(start[1]);
    Strings want;
    for (int m = 0; m < kMedia; ++m) {
      int status = 0;
      ASSERT_EQ(waitpid(children[m], &status, 0), children[m]);
      const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      EXPECT_TRUE(ok) << "round " << round << ", medium " << m;
      if (ok) ++answered, want.push_back(allRowsOf(m));
    }
    const Strings have = pathExists(local()) ? rowsByMedium() : Strings{};
    for (const std::string& medium : want)
      if (std::find(have.begin(), have.end(), medium) == have.end()) ++lost;
    ASSERT_EQ(localRows("PRAGMA integrity_check"), (Strings{"ok"})) << "round " << round;
  }
  std::printf("%d runs, %d media answered 0, %d of them lost\n", kRounds, answered, lost);
  EXPECT_EQ(lost, 0);
}

// A first medium that is rebuilt reports one run of progress: the copy,
// then its rows, from 0 to 100 and never back.
TEST_F(MediaMerge, ARebuiltFirstMediumsProgressNeverGoesBack) {
  makeMedium();
  ASSERT_EQ(dbtest::exec(mediumFile(), "CREATE VIEW Everything AS SELECT * FROM Suites;"), "");
  ASSERT_EQ(merge(), kVeskOK);
  ASSERT_EQ(localRows("SELECT COUNT(*) FROM sqlite_master WHERE name = 'Everything'"), (Strings{"0"}));
  ASSERT_GE(gCalls.size(), 3u);
  EXPECT_EQ(gCalls.front(), 0.0);
  EXPECT_EQ(gCalls.back(), 100.0);
  for (size_t i = 1; i < gCalls.size(); ++i) EXPECT_GE(gCalls[i], gCalls[i - 1]) << "call " << i;
  // The rows are counted within the run: some call lies between the
  // copy's first and the end.
  EXPECT_NE(std::find_if(gCalls.begin(), gCalls.end(), [](double p) { return p > 0.0 && p < 100.0; }),
            gCalls.end());
}

// ---- Cleanup ----

constexpr char kCleanupRows[] =
    "INSERT INTO Suites VALUES ('S1', 'g', 'f', 'Kept'), ('S2', 'g', 'f', 'Gone');"
    "INSERT INTO Payloads VALUES ('P1', 'f', 'n', '1', 'core'), ('P2', 'f', 'n', '1', 'core'),"
    " ('P3', 'f', 'n', '1', 'core'), ('P4', 'f', 'n', '1', 'core');"
    "INSERT INTO SuitePayloads VALUES ('S1', 'P1'), ('S2', 'P1'), ('S2', 'P2'), ('S2', 'P3');"
    "INSERT INTO PayloadData VALUES ('P2', '0', 'k', 'v'), ('P1', '0', 'k', 'v');"
    "INSERT INTO EULA_Ref VALUES ('S1', 'en', 'h1');"
    "INSERT INTO EULA_Content VALUES ('h1', 'terms'), ('h2', 'old terms');"
    "INSERT INTO EULA_Version VALUES ('h1', '1', NULL), ('h2', '1', NULL);";

// A payload database that records the product S1 and the payload P3.
void recordS1AndP3() {
  VeskiSession* pdb = nullptr;
  ASSERT_EQ(pdbOpenSession(&pdb, kVeskOpenReadWriteCreate), kVeskOK);
  ASSERT_EQ(pdbAddPayload(pdb, "S1", "f", "n", "1", "s", nullptr, nullptr), kVeskOK);
  ASSERT_EQ(pdbAddPayload(pdb, "P3", "f", "n", "1", "s", nullptr, nullptr), kVeskOK);
  ASSERT_EQ(pdbCloseSession(pdb), kVeskOK);
}

TEST(MediaCleanup, RemovesOnlyWhatTheReadablePayloadDatabaseDoesNotNeed) {
  enum PayloadDb { kRecords, kAbsent, kUnreadable };
  struct Case {
    const char* name;
    PayloadDb pdb;
    Strings payloads, suites, suitePayloads;
  } cases[] = {
      // P1 is shared with the recorded S1, P3 is itself recorded (state 0),
      // P4 belongs to no product; P2 only to the unrecorded S2.
      {"payload database records S1 and P3", kRecords, {"P1", "P3", "P4"}, {"S1"}, {"S1|P1"}},
      {"no payload database", kAbsent, {"P1", "P2", "P3", "P4"}, {"S1", "S2"},
       {"S1|P1", "S2|P1", "S2|P2", "S2|P3"}},
      {"payload database without its tables", kUnreadable, {"P1", "P2", "P3", "P4"}, {"S1", "S2"},
       {"S1|P1", "S2|P1", "S2|P2", "S2|P3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    box.set("ZEV_EUID", "0");
    const std::string vesk = box.appSupport() + "/Tavrin/vesk";
    const std::string media = vesk + "/Media_db.db";
    makeFolders(vesk);
    for (const char* const* version : {gmediadbSchema_v1, gmediadbSchema_v2, gmediadbSchema_v3})
      ASSERT_EQ(dbtest::execAll(media, version), "");
    ASSERT_EQ(dbtest::exec(media, kCleanupRows), "");
    if (c.pdb == kRecords) {
      recordS1AndP3();
    } else if (c.pdb == kUnreadable) {
      ASSERT_EQ(dbtest::exec(vesk + "/pdb.db",
                             "CREATE TABLE zmr_meta (key TEXT PRIMARY KEY, value TEXT);"
                             "INSERT INTO zmr_meta VALUES ('schema_version', '1'),"
                             " ('schema_compatibility_version', '1');"),
                "");
    }
    EXPECT_EQ(mdbPerformCleanup(), kVeskOK);
    EXPECT_EQ(dbtest::rows(media, "SELECT PayloadID FROM Payloads ORDER BY 1"), c.payloads);
    EXPECT_EQ(dbtest::rows(media, "SELECT ProductID FROM Suites ORDER BY 1"), c.suites);
    EXPECT_EQ(dbtest::rows(media, "SELECT ProductID || '|' || PayloadID FROM SuitePayloads ORDER BY 1"),
              c.suitePayloads);
    EXPECT_EQ(dbtest::rows(media, "SELECT COUNT(*) FROM PayloadData WHERE PayloadID = 'P2'"),
              (Strings{c.pdb == kRecords ? "0" : "1"}));
    // Unreferenced EULA texts go whatever the payload database says.
    EXPECT_EQ(dbtest::rows(media, "SELECT eula_hash FROM EULA_Content"), (Strings{"h1"}));
    EXPECT_EQ(dbtest::rows(media, "SELECT eula_hash FROM EULA_Version"), (Strings{"h1"}));
  }
}

// A missing local file is an error, while a file without any suites is a success that changes
// nothing.
TEST(MediaCleanup, NothingToCleanWithoutLocalDatabaseOrProducts) {
  Sandbox box;
  box.set("ZEV_EUID", "0");
  EXPECT_EQ(mdbPerformCleanup(), kVeskErrNotFound);
  const std::string vesk = box.appSupport() + "/Tavrin/vesk";
  const std::string media = vesk + "/Media_db.db";
  makeFolders(vesk);
  for (const char* const* version : {gmediadbSchema_v1, gmediadbSchema_v2, gmediadbSchema_v3})
    ASSERT_EQ(dbtest::execAll(media, version), "");
  ASSERT_EQ(dbtest::exec(media, "INSERT INTO Payloads VALUES ('P1', 'f', 'n', '1', 'core');"
                                "INSERT INTO EULA_Content VALUES ('h2', 'old terms');"),
            "");
  EXPECT_EQ(mdbPerformCleanup(), kVeskOK);
  EXPECT_EQ(dbtest::rows(media, "SELECT PayloadID FROM Payloads"), (Strings{"P1"}));
  // No EULA_Ref row names h2, yet it stays, unlike in the test above: with the Suites table empty
  // the cleanup leaves even unreferenced texts alone.
  EXPECT_EQ(dbtest::rows(media, "SELECT eula_hash FROM EULA_Content"), (Strings{"h2"}));
}

// A local media database that an earlier version installed whole from a
// medium still holds that medium's own triggers: the cleanup takes them
// away before our schema versions load or anything is deleted, and keeps
// its own trigger texts as they are.
TEST(MediaCleanup, RunsNoneOfAnOldLocalFilesForeignTriggers) {
  const struct {
    const char* name;
    std::string ours;     // our own texts: they stay
    const char* foreign;  // the rest of the old file's schema
  } cases[] = {
      {"a medium's trigger on deletions and a view", "",
       "CREATE TRIGGER wipe BEFORE DELETE ON Payloads BEGIN DELETE FROM Suites; END;"
       "CREATE VIEW Everything AS SELECT * FROM Suites a, Suites b;"},
      {"a trigger on the version table, the file a version behind", "",
       "DROP TRIGGER ctd_eula_version; DROP TABLE EULA_Version;"
       "UPDATE zmr_meta SET value = '2' WHERE key = 'schema_version';"
       "CREATE TRIGGER meta AFTER INSERT ON zmr_meta BEGIN DELETE FROM Suites; END;"},
      {"the cleanup's own triggers",
       "DROP TRIGGER ctd_Suites; DROP TRIGGER ctd_Payloads;"
       "CREATE TRIGGER ctd_Suites BEFORE DELETE ON Suites BEGIN DELETE FROM SuitePayloads  WHERE ProductID = "
       "OLD.ProductID; END;"
       "CREATE TRIGGER ctd_Payloads BEFORE DELETE ON Payloads BEGIN DELETE FROM DependencyData WHERE PayloadID = "
       "OLD.PayloadID; DELETE FROM PayloadData WHERE PayloadID = OLD.PayloadID; DELETE FROM Branding WHERE "
       "ProductID = OLD.PayloadID; DELETE FROM EULA_Files WHERE ProductID = OLD.PayloadID; DELETE FROM EULA_Ref "
       "WHERE ProductID = OLD.PayloadID; END;",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    box.set("ZEV_EUID", "0");
    const std::string vesk = box.appSupport() + "/Tavrin/vesk";
    const std::string media = vesk + "/Media_db.db";
    const std::string reference = box.path("reference.db");
    makeFolders(vesk);
    makeOwnSchema(media);
    makeOwnSchema(reference);
    ASSERT_EQ(dbtest::exec(media, kCleanupRows + c.ours + c.foreign), "");
    ASSERT_EQ(dbtest::exec(reference, c.ours), "");
    recordS1AndP3();
    EXPECT_EQ(mdbPerformCleanup(), kVeskOK);
    EXPECT_EQ(dbtest::rows(media, "SELECT PayloadID FROM Payloads ORDER BY 1"), (Strings{"P1", "P3", "P4"}));
    EXPECT_EQ(dbtest::rows(media, "SELECT ProductID, display_name FROM Suites"), (Strings{"S1|Kept"}));
    EXPECT_EQ(dbtest::rows(media, "SELECT ProductID || '|' || PayloadID FROM SuitePayloads ORDER BY 1"),
              (Strings{"S1|P1"}));
    EXPECT_EQ(dbtest::rows(media, "SELECT PayloadID FROM PayloadData"), (Strings{"P1"}));
    EXPECT_EQ(triggersAndViews(media), triggersAndViews(reference));
  }
}

}  // namespace
