/*
 * Brings the local media database up to date from a medium's folder, and clears it of products and
 * payloads that the payload database does not record. An update copies the medium's file whole
 * when there is no local one; otherwise a Merge counts the source's rows and then writes them
 * table by table into the local store, with the progress callback able to stop it. The cleanup
 * deletes payloads before products, and then the EULA texts left without a reference. Both work
 * through sessions, whose stores carry the pending transaction.
 */
#include "databases/media_merge.h"

#include <sqlite3.h>
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "databases/media_database.h"
#include "databases/payload_database.h"
#include "databases/veski_files.h"
#include "databases/veski_schemas.h"
#include "databases/veski_session.h"

namespace {

constexpr char kMediaFileName[] = "Media_db.db";
constexpr char kLocalMediaFolder[] = "vesk";

constexpr char kSelectTables[] = "SELECT tbl_name FROM sqlite_master WHERE type = 'table'";
// Table names come from the medium's file: always quoted identifiers.
constexpr char kCountRows[] = "SELECT COUNT(*) FROM \"%w\"";
// %w doubles a double quote, so a table named a"b is written as "a""b".
constexpr char kSelectRows[] = "SELECT * FROM \"%w\"";
// Without a column list the values go in by position, so the local table must have as many columns
// as the source's; a row with an existing unique key replaces the old one.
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

// A medium's file is installed whole only when it is a sound media
// database: SQLite's own check passes and the version 1 tables are there.
constexpr char kQuickCheck[] = "PRAGMA quick_check";
constexpr char kCheckPassed[] = "ok";
constexpr char kCountMediaTables[] =
    "SELECT COUNT(DISTINCT lower(name)) FROM sqlite_master WHERE type = 'table' AND lower(name) IN "
    "('suites', 'suitepayloads', 'payloads', 'branding', 'payloaddata', 'dependencydata', 'eula_files')";
constexpr char kAllMediaTables[] = "7";

constexpr char kSelectProducts[] = "SELECT DISTINCT ProductID FROM Suites";
constexpr char kSelectPayloads[] = "SELECT DISTINCT PayloadID FROM Payloads";
// Deleting a product or payload row relies on these to remove the rows that hang on it in other
// tables. They are ordinary triggers, kept in the database file, not temporary ones.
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

// Own copies, so the same list pointer can be used for the next query while the strings are
// walked. A null list gives an empty vector.
std::vector<std::string> copyList(const char* const* list) {
  std::vector<std::string> out;
  for (; list && *list; ++list) out.push_back(*list);
  return out;
}

bool mergedTable(const std::string& name) {
  // The closing NUL is left out: 8 - 1 = 7 characters are compared, so sqlite_sequence matches in
  // any letter case.
  const size_t prefix = sizeof kSqliteTablePrefix - 1;
  return strcasecmp(name.c_str(), kMetaTable) != 0 && strncasecmp(name.c_str(), kSqliteTablePrefix, prefix) != 0;
}

bool isOpen(const VeskiDataStore& store) { return store.status == kVeskOK && store.db; }

struct StatementFinalize {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
typedef std::unique_ptr<sqlite3_stmt, StatementFinalize> Statement;

// Takes the text straight from sqlite3_mprintf, where null means that memory ran out.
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
  // The first ? is already there, so 3 columns give "?, ?, ?".
  for (int column = 1; column < columns; ++column) parameters += kNextParameter;
  return SqliteText(sqlite3_mprintf(kInsertRow, table.c_str(), parameters.c_str()));
}

// 0 when the medium's file opens read-only as a sound media database; else
// the open's code (4 for a file that is no media database).
veskiResult checkMedium(const char* sourceFolder) {
  VeskiDataStore medium(sourceFolder, kMediaFileName, gMdbSchemas, false, true, kSchemaTypeMedia, false,
                        kVeskOpenReadOnly);
  if (medium.status != kVeskOK) return medium.status;
  const char* verdict = nullptr;
  veskiResult r = medium.querySingle(&verdict, "%s", kQuickCheck);
  if (r != kVeskOK) return r;
  // quick_check answers a single "ok" for a sound file and describes the damage otherwise, so any
  // other text rejects the medium.
  if (!verdict || strcmp(verdict, kCheckPassed) != 0) return kVeskErrIO;
  r = medium.querySingle(&verdict, "%s", kCountMediaTables);
  if (r != kVeskOK) return r;
  return verdict && strcmp(verdict, kAllMediaTables) == 0 ? kVeskOK : kVeskErrIO;
}

class Merge {
 public:
  Merge(VeskiDataStore& local, VeskiDataStore& source, mdbProgressCallback progress)
      : local_(local), source_(source), progress_(progress) {}

  // Lists the tables first, then counts, then copies, because the percentages need the total
  // before the first row moves. The first error or cancel ends the run; undoing the rows already
  // written is left to the caller.
  veskiResult run() {
    const char** list = nullptr;
    veskiResult r = source_.queryList(&list, "%s", kSelectTables);
    if (r != kVeskOK) return r;
    for (const std::string& name : copyList(list))
      if (mergedTable(name)) tables_.push_back(name);
    r = count();
    for (size_t i = 0; r == kVeskOK && i < tables_.size(); ++i) r = copyTable(tables_[i]);
    return r;
  }

 private:
  veskiResult count() {
    for (const std::string& table : tables_) {
      SqliteText statement(sqlite3_mprintf(kCountRows, table.c_str()));
      if (!statement) return kVeskErrNoMemory;
      const char* rows = nullptr;
      veskiResult r = source_.querySingle(&rows, "%s", statement.get());
      // Asked before the query's result is looked at, so a cancel wins over an error.
      if (progress_(0.0) != 0) return kVeskErrCancelled;
      if (r != kVeskOK) return r;
      total_ += rows ? strtod(rows, nullptr) : 0.0;
    }
    return kVeskOK;
  }

  veskiResult copyTable(const std::string& table) {
    veskiResult r = isOpen(local_) && isOpen(source_) ? copyRows(table) : kVeskErrNotFound;
    // Repeats the last percentage after the table, which gives an empty table a chance to cancel
    // as well.
    return progress_(last_) != 0 ? kVeskErrCancelled : r;
  }

  // Rows are stepped from the source and bound, each cell as the text it
  // reads as, to one insert compiled at the table's first row (an empty
  // table needs none).
  veskiResult copyRows(const std::string& table) {
    Statement select;
    veskiResult r = compile(source_.db, SqliteText(sqlite3_mprintf(kSelectRows, table.c_str())), select);
    if (r != kVeskOK) return r;
    const int columns = sqlite3_column_count(select.get());
    Statement insert;
    int rc = SQLITE_DONE;
    while (r == kVeskOK && (rc = sqlite3_step(select.get())) == SQLITE_ROW) {
      // Held back until the progress call has been made, so that a cancel takes precedence over a
      // failed insert.
      const veskiResult inserted = insertRow(table, select.get(), columns, insert);
      copied_ += 1;
      // With 200 rows counted, the 50th gives 50 * 100 / 200 = 25. Rows added since the count
      // could push it past 100, hence the cap; a total of 0 reads as 100.
      last_ = total_ > 0 ? std::min(100.0, copied_ * 100.0 / total_) : 100.0;
      r = progress_(last_) != 0 ? kVeskErrCancelled : inserted;
    }
    // rc says how the select ended only if no failed insert or cancel broke the loop first.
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
        // SQLite returns null both for a NULL cell and when a conversion runs out of memory; the
        // type tells which.
        if (sqlite3_column_type(row, column) != SQLITE_NULL) return kVeskErrNoMemory;
        text = kNullCell;
      }
      // -1: up to the first zero byte, as a cell's text was always taken.
      const int rc = sqlite3_bind_text(insert.get(), column + 1, text, -1, SQLITE_STATIC);
      if (rc != SQLITE_OK) return veskiSQLiteErrorMap(rc);
    }
    // SQLITE_STATIC means the text is not copied: it belongs to the select's current row, so the
    // insert has to run before the select steps on.
    const int rc = sqlite3_step(insert.get());
    // A statement must be reset before it can be bound again for the next row. The step's code is
    // saved first.
    sqlite3_reset(insert.get());
    return rc == SQLITE_DONE ? kVeskOK : veskiSQLiteErrorMap(rc);
  }

  VeskiDataStore& local_;
  VeskiDataStore& source_;
  mdbProgressCallback progress_;
  std::vector<std::string> tables_;
  double total_ = 0.0;
  double copied_ = 0.0;
  double last_ = 0.0;
};

veskiResult mergeInto(const char* sourceFolder, mdbProgressCallback progress) {
  VeskiSession* opened = nullptr;
  veskiResult r = mdbOpenSession(&opened, kVeskOpenReadWriteCreate);
  if (r != kVeskOK) return r;
  SessionHolder local(opened, mdbCloseSession);
  opened = nullptr;
  r = mdbOpenSessionWithPath(&opened, sourceFolder, false);
  if (r != kVeskOK) return r;
  SessionHolder source(opened, mdbCloseSession);
  VeskiDataStore* localStore = veski::storeOf(local.get());
  VeskiDataStore* sourceStore = veski::storeOf(source.get());
  if (!localStore || !sourceStore) return kVeskErrBadArgument;
  // Rows go in while the source is read. Writing pages out before the
  // commit would need the local file to itself, which a reader of it (the
  // source may be that very file) holds off until the busy timeout, again
  // and again.
  localStore->queryNR("%s", kNoCacheSpill);
  r = veski::guarded([&] { return Merge(*localStore, *sourceStore, progress).run(); });
  // All or nothing: the close would commit what a failure left pending.
  if (r != kVeskOK) localStore->rollback();
  local.reset();
  source.reset();
  return r;
}

veskiResult update(const char* sourceFolder, mdbProgressCallback progress) {
  if (!sourceFolder) return kVeskErrBadArgument;
  std::string sourcePath;
  if (!veskiPathExists(sourceFolder) || !veskiPathAppend(sourceFolder, kMediaFileName, sourcePath) ||
      !veskiFileExists(sourcePath))
    return kVeskErrNotFound;
  std::string maker, folder, localPath;
  if (!veskiDbPath(maker) || !veskiPathAppend(maker, kLocalMediaFolder, folder) ||
      !veskiPathAppend(folder, kMediaFileName, localPath))
    return kVeskErrFailed;
  // The maker folder comes first, because the other one lies inside it.
  for (const std::string* path : {&maker, &folder}) {
    if (veskiDirectoryExists(*path)) continue;
    veskiResult made = veskiCreateDirectory(*path);
    if (made != kVeskOK) return made;
  }
  if (!veskiFileExists(localPath)) {
    // Installed whole, a broken file would be the local database.
    veskiResult checked = checkMedium(sourceFolder);
    if (checked != kVeskOK) return checked;
    constexpr int kCopied = 0, kStopped = 2;
    const int copied = veskiCopyFileWithProgress(sourcePath, localPath, progress);
    if (copied == kCopied) {
      veskiFlushFileBuffers(localPath);
      return kVeskOK;
    }
    // 2 means the callback stopped the copy; codes other than 0 and 2 count as a failed copy.
    return copied == kStopped ? kVeskErrCancelled : kVeskErrCopyFailed;
  }
  veskiResult r = mergeInto(sourceFolder, progress);
  if (r == kVeskOK) veskiFlushFileBuffers(localPath);
  return r;
}

// What the payload database says of an ID: recorded, not recorded, or
// nothing to go by (no database, or an answer other than 0 and 8).
enum Recorded { kRecorded, kNotRecorded, kUnknown };

// Goes by the result code alone; the state it reads is not used. Without a payload session the
// answer is kUnknown, which the sweep treats as a reason to keep.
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

// Has to run after the payloads are deleted, because their trigger removes the EULA_Ref rows
// counted here. A failed count ends the pass, so no text is deleted unless it was seen to have 0
// references.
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
  // When this open fails, pdb stays null, all IDs come out as kUnknown, and no product or payload
  // is deleted.
  if (pdbOpenSessionNoCreate(&opened, kVeskOpenReadWriteCreate) == kVeskOK && opened) pdb.reset(opened);
  std::map<std::string, Recorded> productState;
  for (const std::string& product : products) productState[product] = recordedIn(pdb.get(), product);

  if (media.queryList(&list, "%s", kSelectPayloads) != kVeskOK) return;
  const std::vector<std::string> payloads = copyList(list);
  // Results are ignored: on a database swept before, creating a trigger again fails and the stored
  // one does the work.
  for (const char* trigger : kCleanupTriggers) media.queryNR("%s", trigger);

  // Nothing is removed on the word of a payload database that could not
  // be read.
  for (const std::string& payload : payloads) {
    if (recordedIn(pdb.get(), payload) != kNotRecorded) continue;
    if (media.queryList(&list, kSelectPayloadProducts, payload.c_str()) != kVeskOK) continue;
    bool keep = false;
    for (const std::string& product : copyList(list)) {
      auto found = productState.find(product);
      // One product that is recorded or unknown is enough to keep the payload: with A not recorded
      // and B unknown it stays, with A alone it goes. A product missing from Suites has no say.
      if (found != productState.end() && found->second != kNotRecorded) keep = true;
    }
    if (!keep) media.queryNR(kDeletePayload, payload.c_str());
  }
  // Done after the payloads, because deleting a product also removes the SuitePayloads rows that
  // the loop above asks for.
  for (const std::string& product : products)
    if (productState[product] == kNotRecorded) media.queryNR(kDeleteProduct, product.c_str());
  removeEulas(media);
  media.commit();
  // SQLite refuses VACUUM inside a transaction, so the commit comes first.
  media.queryNR("%s", kVacuum);
  // The payload session closes here, before the media session.
}

}  // namespace

extern "C" {

// 0 means go on; other values cancel.
int mdbNoProgress(double) { return 0; }

veskiResult UpdateLocalMediaDB(const char* sourceFolder, mdbProgressCallback progress) {
  if (!progress) progress = mdbNoProgress;
  if (progress(0.0) != 0) return kVeskErrCancelled;
  const veskiResult r = veski::guarded([&] { return update(sourceFolder, progress); });
  // Sent after a failure too, and its answer is ignored, since there is nothing left to cancel; a
  // caller learns the outcome from the result.
  progress(100.0);
  return r;
}

veskiResult mdbPerformCleanup(void) {
  return veski::guarded([&]() -> veskiResult {
    VeskiSession* media = nullptr;
    veskiResult r = mdbOpenSessionNoCreate(&media, kVeskOpenReadWriteCreate);
    if (r != kVeskOK) return r;
    // Whatever the sweep runs into is not reported; the session is closed afterwards, and the
    // result of that close is the answer.
    if (VeskiDataStore* store = veski::storeOf(media)) veski::guarded([&] {
        sweep(*store);
        return kVeskOK;
      });
    return mdbCloseSession(media);
  });
}

}  // extern "C"
