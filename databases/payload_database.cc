/*
 * Keeps a database of payloads: their install state, the dependencies between them, data per
 * payload and domain, records of which payload replaced which, and user actions per product. A
 * caller opens a session, passes it to the other calls and ends with pdbCloseSession, which
 * commits before it closes. The calls on records check their pointers through veski::withStore and
 * then run one or more of the SQL texts below on the session's store. Marking a payload as
 * installed is the step with the most logic: it tests conflicts in both directions, records
 * upgrades and only then writes the state. A look-up that finds nothing gives kVeskErrNotFound,
 * which the multi-step functions often take as a normal outcome rather than a failure.
 */
#include "databases/payload_database.h"

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "databases/database_backup.h"
#include "databases/shared_database.h"
#include "databases/store_call.h"
#include "databases/veski_files.h"
#include "databases/veski_session.h"
#include "platform/clock.h"

namespace {

// Names the file both for the sessions, through kPayloadFile, and for pdbBackup, so the two stay
// on the same database.
constexpr char kDatabaseName[] = "pdb.db";
constexpr const char* kFolders[] = {"vesk", nullptr};
const VeskiDatabaseFile kPayloadFile = {kFolders, kDatabaseName, gPdbSchemas, false, false,
                                        kSchemaTypePayload, true, 4};

// Upper bound for the dependency readers and for pdbAddPayloadDependency; a type added after
// loadLangPack is refused by both until this moves.
constexpr int kHighestDependencyType = kPdbDependencyLoadLangPack;
constexpr int kHighestDataDomain = 5;
// The states 0 to 3 can be asked for by number in pdbGetPayloads; kPdbAnyState is tested apart
// from them.
constexpr unsigned kHighestStateFilter = 3;

// In these texts %q doubles each single quote of its argument, so an ID such as a'b is written as
// 'a''b' and stays inside its literal. Texts from callers must go through %q, never %s.
constexpr char kSelectPayloadsInState[] =
    "SELECT DISTINCT PayloadID FROM payloads WHERE installState = %d ORDER BY installTime";
constexpr char kSelectAllPayloads[] = "SELECT DISTINCT PayloadID FROM payloads ORDER BY installTime";
constexpr char kSelectPayloadRow[] =
    "SELECT payloadID, productFamily, productName, version, signature, installState, installTime FROM payloads "
    "WHERE PayloadID = '%q'";
// Must equal the number of columns in kSelectPayloadRow, and pdbGetPayload reads them by position,
// so a change to the column list has to be made in both places.
constexpr int kPayloadRowColumns = 7;
constexpr char kInsertPayload[] =
    "INSERT OR REPLACE INTO payloads (payloadID, productFamily, productName, version, signature) VALUES ('%q', "
    "'%q', '%q', '%q', '%q')";
// The %ld takes the long that now() returns; an argument of another width would not match the
// format.
constexpr char kResetPayloadState[] =
    "UPDATE payloads SET installState = '%d', installTime = '%ld' where PayloadID = '%q'";
constexpr char kSetPayloadState[] =
    "UPDATE payloads SET installState ='%d', installTime = '%ld' WHERE PayloadID = '%q'";
constexpr char kDeletePayload[] = "DELETE FROM payloads WHERE payloadID = '%q'";
constexpr char kSelectInstallState[] = "SELECT installState FROM payloads WHERE payloadID = '%q'";

constexpr char kSelectDependency[] = "SELECT payloadIDb FROM dependencies WHERE payloadID = '%q' AND type = %d";
constexpr char kSelectDependencyReverse[] =
    "SELECT payloadID FROM dependencies WHERE payloadIDb = '%q' AND type = %d";
// Two columns per row arrive in one flat list, so the reader steps by two: payloadID, payloadIDb,
// next payloadID, and so on.
constexpr char kSelectDependencyPairs[] = "SELECT payloadID,payloadIDb FROM dependencies where type = %d";
constexpr char kInsertDependency[] =
    "INSERT OR REPLACE INTO dependencies (payloadID, payloadIDb, type) VALUES ('%q', '%q', %d)";
constexpr char kDeleteDependency[] =
    "DELETE FROM dependencies WHERE payloadID = '%q' AND type = %d AND payloadIDb = '%q'";
constexpr char kDeleteDependencies[] = "DELETE FROM dependencies WHERE payloadID = '%q' AND type = %d";
// The two directions of the install-state tests: payloads that declare a
// type on this one, and payloads that this one declares it on.
constexpr char kSelectDeclaringPayloads[] =
    "SELECT payloadID FROM dependencies WHERE payloadIDb = '%q' AND type=%d";
constexpr char kSelectDeclaredPayloads[] = "SELECT payloadIDb FROM dependencies WHERE payloadID = '%q' AND type=%d";

constexpr char kSelectDataKeys[] = "SELECT key FROM payload_data WHERE payloadID = '%q' AND domain = %d";
constexpr char kSelectDataPairs[] = "SELECT key,value FROM payload_data WHERE payloadID = '%q' AND domain = %d";
constexpr char kSelectData[] =
    "SELECT value FROM payload_data WHERE payloadID = '%q' AND domain = %d AND key = '%q'";
constexpr char kSetData[] =
    "INSERT OR REPLACE INTO payload_data (PayloadID, domain, key, value) VALUES ('%q', %d, '%q', '%q')";
constexpr char kDeleteData[] = "DELETE FROM payload_data WHERE PayloadID = '%q' AND domain = %d AND key = '%q'";
constexpr char kDeleteDomainData[] = "DELETE FROM payload_data WHERE PayloadID = '%q' AND domain = %d";

constexpr char kSelectUpgradePairs[] = "SELECT payloadIDOriginal,payloadIDUpgraded FROM upgraded_payloads";
constexpr char kInsertUpgrade[] =
    "INSERT OR REPLACE INTO upgraded_payloads (payloadIDOriginal, payloadIDUpgraded) VALUES ('%q', '%q')";
constexpr char kDeleteUpgrades[] = "DELETE FROM upgraded_payloads WHERE payloadIDUpgraded = '%q'";

constexpr char kSelectUserActions[] = "SELECT * FROM user_actions";
constexpr char kSelectUserActionsOf[] = "SELECT * FROM user_actions WHERE product_id = '%q' ";
// The values are given without column names, so they rely on the table's column order: product,
// actor, time.
constexpr char kInsertUserAction[] = "INSERT OR REPLACE into user_actions VALUES('%q','%q','%ld')";
constexpr char kDeleteUserActions[] = "DELETE FROM user_actions WHERE product_id = '%q' ";

// Seconds since 1970, from the system's one clock.
long now() { return static_cast<long>(platform::wallClockMillis() / 1000); }

// The dependency readers know no Requires and nothing beyond loadLangPack.
bool readableDependencyType(int type) {
  // The cast folds the lower bound into the upper one: -1 becomes the largest unsigned value and
  // fails the comparison.
  return static_cast<unsigned>(type) <= static_cast<unsigned>(kHighestDependencyType) &&
         type != kPdbDependencyRequires;
}

// 0 when the payload is recorded (state read), 8 when it is not (state 0).
veskiResult installState(VeskiDataStore& store, const char* payloadID, int* state) {
  const char* value = nullptr;
  // value stays null when no row is found, which gives state 0. State 0 alone therefore does not
  // tell a missing payload from a recorded one; the result does.
  veskiResult r = store.querySingle(&value, kSelectInstallState, payloadID);
  *state = value ? atoi(value) : 0;
  return r;
}

// The next recorded payload of a list from cursor on (0, cursor moved past
// it); 8 when no entry left is recorded; a failed look-up is answered.
veskiResult nextRecorded(VeskiDataStore& store, const char**& cursor, const char*& found) {
  // The list ends with a null entry. The cursor belongs to the caller, so a later call goes on
  // where this one stopped.
  for (; *cursor; ++cursor) {
    int state = 0;
    veskiResult r = installState(store, *cursor, &state);
    // Dependencies may name payloads that have no row in payloads; these are passed over and do
    // not count as an error.
    if (r == kVeskErrNotFound) continue;
    if (r != kVeskOK) return r;
    // found gets the current entry before the cursor moves; without the step, recordUpgrades would
    // get the same payload again and never leave its loop.
    found = *cursor++;
    return kVeskOK;
  }
  return kVeskErrNotFound;
}

// 16 when a recorded payload conflicts with payloadID in either direction.
// Whether it is installed does not matter.
veskiResult testConflicts(VeskiDataStore& store, const char* payloadID) {
  // A conflict is stored once, by the payload that declares it, so both columns are searched. If A
  // declares a conflict with B, installing B finds A through the first query and installing A
  // finds B through the second.
  for (const char* query : {kSelectDeclaringPayloads, kSelectDeclaredPayloads}) {
    const char** list = nullptr;
    veskiResult r = store.queryList(&list, query, payloadID, kPdbDependencyConflicts);
    // No conflict declared in this direction; the other one still has to be looked at.
    if (r == kVeskErrNotFound) continue;
    if (r != kVeskOK) return r;
    const char* conflicting = nullptr;
    r = nextRecorded(store, list, conflicting);
    // One recorded payload is enough for a conflict, so the rest of the list is not read.
    if (r == kVeskOK) return kVeskErrConflict;
    if (r != kVeskErrNotFound) return r;
  }
  return kVeskOK;
}

// Records that payloadID is replaced by the first recorded payload that
// declares it upgrades payloadID, and that it replaces every recorded
// payload it declares it upgrades.
veskiResult recordUpgrades(VeskiDataStore& store, const char* payloadID) {
  const char** list = nullptr;
  const char* found = nullptr;
  // First direction: who upgrades payloadID. Only the first recorded one is taken, and payloadID
  // goes in as the original, found as the upgraded side.
  veskiResult r = store.queryList(&list, kSelectDeclaringPayloads, payloadID, kPdbDependencyUpgrades);
  if (r == kVeskOK) {
    r = nextRecorded(store, list, found);
    if (r == kVeskOK) r = store.queryNR(kInsertUpgrade, payloadID, found);
  }
  // Not found may come from the query or from nextRecorded; both mean that no recorded payload
  // upgrades this one, and the second direction still follows.
  if (r != kVeskOK && r != kVeskErrNotFound) return r;
  r = store.queryList(&list, kSelectDeclaredPayloads, payloadID, kPdbDependencyUpgrades);
  if (r != kVeskOK) return r == kVeskErrNotFound ? kVeskOK : r;
  while ((r = nextRecorded(store, list, found)) == kVeskOK) {
    // The arguments are swapped against the insert above: here payloadID is the newer payload and
    // found the one it replaces. If C declares that it upgrades A and B, and both are recorded,
    // the rows (A, C) and (B, C) are written.
    r = store.queryNR(kInsertUpgrade, found, payloadID);
    if (r != kVeskOK) return r;
  }
  // The loop ends with not found when the list is used up, which is its normal end; another code
  // is a failed look-up.
  return r == kVeskErrNotFound ? kVeskOK : r;
}

// A result of sqlite3_get_table must be released with sqlite3_free_table, as its cells are
// allocated along with the array.
struct SqliteTableFree {
  void operator()(char** table) const { sqlite3_free_table(table); }
};

// Text from sqlite3_mprintf comes from SQLite's allocator and must go back through sqlite3_free,
// not free or delete.
struct SqliteFree {
  void operator()(char* text) const { sqlite3_free(text); }
};

}  // namespace

extern "C" {

// ---- Sessions, file and backups ----

veskiResult pdbOpenSession(VeskiSession** out, int openFlags) {
  return veski::guarded([&] { return veski::openSession(out, kPayloadFile, openFlags); });
}

// Opens the database only if its file is there already, and answers kVeskErrNotFound otherwise.
// *out is set to null first, so a caller does not keep an old pointer when the file is missing.
veskiResult pdbOpenSessionNoCreate(VeskiSession** out, int openFlags) {
  return veski::guarded([&]() -> veskiResult {
    if (!out) return kVeskErrBadArgument;
    *out = nullptr;
    // The folder is looked up once, for the test and for the open.
    std::string folder, path;
    // The order matters: path is built from folder, and the existence test needs path. A folder
    // that cannot be found and a path that cannot be built count as a missing file.
    if (!veski::databaseFolder(kPayloadFile, folder) || !veskiPathAppend(folder, kPayloadFile.fileName, path) ||
        !veskiFileExists(path))
      return kVeskErrNotFound;
    return veski::openSessionInFolder(out, folder, kPayloadFile, openFlags);
  });
}

veskiResult pdbSessionCommit(VeskiSession* session) {
  return veski::guarded([&]() -> veskiResult {
    if (!session) return kVeskErrBadArgument;
    // A session without a store has nothing to commit but still goes on to the backup. A failed
    // commit returns before it.
    if (VeskiDataStore* store = veski::storeOf(session)) {
      veskiResult r = store->commit();
      if (r != kVeskOK) return r;
    }
    // Every payload commit also refreshes the shared database's backup.
    veskBackup();
    return kVeskOK;
  });
}

// Commits, closes the store and destroys the session. A non-null session is gone afterwards even
// when the commit or the close fails, so the caller must not use the pointer again or retry with
// it.
veskiResult pdbCloseSession(VeskiSession* session) {
  return veski::guarded([&]() -> veskiResult {
    if (!session) return kVeskErrBadArgument;
    std::unique_ptr<VeskiSession> owned(session);
    const veskiResult committed = pdbSessionCommit(session);
    // The store is taken out of the session and the session's pointer cleared, so this local
    // pointer is its one owner while the session is being destroyed.
    std::unique_ptr<VeskiDataStore> store(session->store);
    session->store = nullptr;
    const veskiResult closed = store ? store->dbClose() : committed;
    // Writes that a failed commit lost are never answered as success.
    return committed != kVeskOK ? committed : closed;
  });
}

veskiResult pdbSessionRollback(VeskiSession* session) {
  return veski::guarded([&] { return veski::rollbackSession(session); });
}

veskiResult pdbGetLastModTime(time_t* out) {
  return veski::guarded([&] { return veski::lastModTime(kPayloadFile, out); });
}

veskiResult pdbBackup(void) {
  return veski::guarded([&] { return veski::backupDatabase(kDatabaseName); });
}

// ---- Payloads ----

veskiResult pdbGetPayloads(VeskiSession* session, unsigned state, const char*** list) {
  return veski::withStore(session, list != nullptr, [&](VeskiDataStore& store) -> veskiResult {
    // state is unsigned, so one comparison covers the range: 3 selects by state, 4 falls through
    // to the tests below.
    if (state <= kHighestStateFilter) return store.queryList(list, kSelectPayloadsInState, static_cast<int>(state));
    if (state == kPdbAnyState) return store.queryList(list, kSelectAllPayloads);
    return kVeskErrBadArgument;
  });
}

// Reads a whole row, with its texts and numbers, by calling SQLite directly on the store's handle.
// The handle is therefore tested here first, and a store in an error state answers not found. *out
// is written only at the end, so it keeps its old content on each failure.
veskiResult pdbGetPayload(VeskiSession* session, const char* payloadID, PdbPayload* out) {
  return veski::withStore(session, payloadID && out, [&](VeskiDataStore& store) -> veskiResult {
    if (store.status != kVeskOK || !store.db) return kVeskErrNotFound;
    std::unique_ptr<char, SqliteFree> sql(sqlite3_mprintf(kSelectPayloadRow, payloadID));
    if (!sql) return kVeskErrNoMemory;
    char** cells = nullptr;
    int rows = 0, columns = 0;
    int rc = sqlite3_get_table(store.db, sql.get(), &cells, &rows, &columns, nullptr);
    // Takes ownership before rc is looked at, so every return below releases the table.
    std::unique_ptr<char*, SqliteTableFree> table(cells);
    if (rc != SQLITE_OK) return veskiSQLiteErrorMap(rc);
    // Must come before the column test: SQLite reports no columns for a result without rows, and a
    // missing payload would otherwise be answered as a database error.
    if (rows < 1) return kVeskErrNotFound;
    if (columns != kPayloadRowColumns) return kVeskErrDatabase;
    // The table is one flat array that starts with the names. With 7 columns, cells[0] to cells[6]
    // are names and the first row begins at cells[7], so row[5], the install state, is cells[12].
    char** row = cells + columns;  // past the column names
    const char* texts[5] = {};
    for (int i = 0; i < 5; ++i) {
      // A NULL column leaves its text pointer null; the two numbers below become 0 in that case.
      if (!row[i]) continue;
      // The table is released on return, so the texts handed to the caller have to be copies in
      // the store's pool.
      texts[i] = store.pool.copy(row[i], strlen(row[i]));
      if (!texts[i]) return kVeskErrNoMemory;
    }
    *out = PdbPayload{texts[0], texts[1], texts[2], texts[3], texts[4], row[5] ? atoi(row[5]) : 0,
                      row[6] ? atoi(row[6]) : 0};
    return kVeskOK;
  });
}

// Writes the payload row, sets its state to not installed with the current time, then adds its
// conflicts and upgrades. Both lists end with a null entry and may be null themselves. The first
// failure returns at once, and the statements that ran before it are not undone here.
veskiResult pdbAddPayload(VeskiSession* session, const char* payloadID, const char* productFamily,
                          const char* productName, const char* version, const char* signature,
                          const char* const* conflicts, const char* const* upgrades) {
  const bool present = payloadID && productFamily && productName && version && signature;
  return veski::withStore(session, present, [&](VeskiDataStore& store) -> veskiResult {
    // A replaced row keeps its dependencies and data: REPLACE runs no
    // delete trigger.
    veskiResult r = store.queryNR(kInsertPayload, payloadID, productFamily, productName, version, signature);
    if (r != kVeskOK) return r;
    // The insert does not name the state columns, so they get their values here. Adding a payload
    // that is already installed puts it back to not installed.
    r = store.queryNR(kResetPayloadState, kPdbNotInstalled, now(), payloadID);
    // A constraint error from this update is tolerated, and the dependencies are still added.
    if (r != kVeskOK && r != kVeskErrConstraint) return r;
    struct Declared {
      const char* const* list;
      int type;
    };
    for (const Declared& declared : {Declared{conflicts, kPdbDependencyConflicts},
                                     Declared{upgrades, kPdbDependencyUpgrades}}) {
      for (const char* const* entry = declared.list; entry && *entry; ++entry) {
        r = pdbAddPayloadDependency(session, payloadID, declared.type, *entry);
        if (r != kVeskOK) return r;
      }
    }
    return kVeskOK;
  });
}

// Deletes the payload and those recorded as replaced by it. With the records (A, B) and (B, C),
// removing C deletes B and C but leaves A, because the pairs are compared with payloadID only.
veskiResult pdbRemovePayload(VeskiSession* session, const char* payloadID) {
  return veski::withStore(session, payloadID != nullptr, [&](VeskiDataStore& store) -> veskiResult {
    const char** pairs = nullptr;
    veskiResult r = store.queryList(&pairs, kSelectUpgradePairs);
    // Having no upgrade records is normal. The loop below then does not run, since it asks for r
    // to be kVeskOK before it reads pairs.
    if (r != kVeskOK && r != kVeskErrNotFound) return r;
    // The payloads this one replaced go with it (one level deep); the
    // upgrade records stay.
    for (const char** pair = pairs; r == kVeskOK && pair[0] && pair[1]; pair += 2) {
      // pair[0] is the original and pair[1] the payload that replaced it, in the column order of
      // kSelectUpgradePairs.
      if (strcmp(pair[1], payloadID) != 0) continue;
      veskiResult deleted = store.queryNR(kDeletePayload, pair[0]);
      // An original may already be gone while its upgrade record remains, so not found does not
      // stop the removal.
      if (deleted != kVeskOK && deleted != kVeskErrNotFound) return deleted;
    }
    return store.queryNR(kDeletePayload, payloadID);
  });
}

veskiResult pdbSetInstallState(VeskiSession* session, const char* payloadID, int state) {
  return veski::withStore(session, payloadID != nullptr, [&](VeskiDataStore& store) -> veskiResult {
    // Going back to not installed needs no conflict test, and it leaves the upgrade records as
    // they are.
    if (state == kPdbNotInstalled) return store.queryNR(kSetPayloadState, kPdbNotInstalled, now(), payloadID);
    if (state != kPdbInstalled) return kVeskErrBadArgument;
    // Every test comes before the first write: a conflict writes nothing.
    veskiResult r = testConflicts(store, payloadID);
    if (r != kVeskOK) return r;
    // Comes after the conflict test, since it writes rows, and before the state, so a failure here
    // leaves the payload's state unchanged.
    r = recordUpgrades(store, payloadID);
    if (r != kVeskOK) return r;
    return store.queryNR(kSetPayloadState, kPdbInstalled, now(), payloadID);
  });
}

// *state is 0 for a payload that is not recorded as well, so the caller has to check the result
// before using it.
veskiResult pdbGetInstallState(VeskiSession* session, const char* payloadID, int* state) {
  return veski::withStore(session, payloadID && state,
                          [&](VeskiDataStore& store) { return installState(store, payloadID, state); });
}

// ---- Dependencies ----

veskiResult pdbGetPayloadDependency(VeskiSession* session, const char* payloadID, int type, const char*** list) {
  return veski::withStore(session, payloadID && list, [&](VeskiDataStore& store) -> veskiResult {
    if (!readableDependencyType(type)) return kVeskErrBadArgument;
    return store.queryList(list, kSelectDependency, payloadID, type);
  });
}

veskiResult pdbGetPayloadDependencyReverse(VeskiSession* session, const char* payloadIDb, int type,
                                           const char*** list) {
  return veski::withStore(session, payloadIDb && list, [&](VeskiDataStore& store) -> veskiResult {
    if (!readableDependencyType(type)) return kVeskErrBadArgument;
    return store.queryList(list, kSelectDependencyReverse, payloadIDb, type);
  });
}

veskiResult pdbGetPayloadDependencyKeysAndValues(VeskiSession* session, int type, const char*** list) {
  return veski::withStore(session, list != nullptr, [&](VeskiDataStore& store) -> veskiResult {
    if (!readableDependencyType(type)) return kVeskErrBadArgument;
    return store.queryList(list, kSelectDependencyPairs, type);
  });
}

veskiResult pdbAddPayloadDependency(VeskiSession* session, const char* payloadID, int type, const char* payloadIDb) {
  return veski::withStore(session, payloadID && payloadIDb, [&](VeskiDataStore& store) -> veskiResult {
    if (type > kHighestDependencyType) return kVeskErrBadArgument;
    // The query wants both IDs before the type, unlike this function's parameters. The delete by
    // ID below takes the type in the middle, so the arguments must follow each text's own order.
    return store.queryNR(kInsertDependency, payloadID, payloadIDb, type);
  });
}

veskiResult pdbRemovePayloadDependency(VeskiSession* session, const char* payloadID, int type,
                                       const char* payloadIDb) {
  // A null payloadIDb is allowed and widens the removal to all dependencies of this type that
  // payloadID declares; the reverse direction is not touched.
  return veski::withStore(session, payloadID != nullptr, [&](VeskiDataStore& store) {
    return payloadIDb ? store.queryNR(kDeleteDependency, payloadID, type, payloadIDb)
                      : store.queryNR(kDeleteDependencies, payloadID, type);
  });
}

// ---- Payload data ----

veskiResult pdbGetPayloadData(VeskiSession* session, const char* payloadID, int domain, const char* key,
                              const char** value) {
  return veski::withStore(session, payloadID && key && value, [&](VeskiDataStore& store) {
    return store.querySingle(value, kSelectData, payloadID, domain, key);
  });
}

veskiResult pdbGetPayloadDataKeys(VeskiSession* session, const char* payloadID, int domain, const char*** list) {
  return veski::withStore(session, payloadID && list, [&](VeskiDataStore& store) {
    return store.queryList(list, kSelectDataKeys, payloadID, domain);
  });
}

veskiResult pdbGetPayloadDataKeysAndValues(VeskiSession* session, const char* payloadID, int domain,
                                           const char*** list) {
  return veski::withStore(session, payloadID && list, [&](VeskiDataStore& store) {
    // Keys and values alternate in the one list, the key first.
    return store.queryList(list, kSelectDataPairs, payloadID, domain);
  });
}

veskiResult pdbSetPayloadData(VeskiSession* session, const char* payloadID, int domain, const char* key,
                              const char* value) {
  // A null value means removal. An empty text is not null and is stored as a value.
  if (!value) return pdbRemovePayloadData(session, payloadID, domain, key);
  return veski::withStore(session, payloadID && key, [&](VeskiDataStore& store) {
    return store.queryNR(kSetData, payloadID, domain, key, value);
  });
}

veskiResult pdbRemovePayloadData(VeskiSession* session, const char* payloadID, int domain, const char* key) {
  return veski::withStore(session, payloadID && key, [&](VeskiDataStore& store) {
    return store.queryNR(kDeleteData, payloadID, domain, key);
  });
}

veskiResult pdbRemovePayloadDomainData(VeskiSession* session, const char* payloadID, int domain) {
  return veski::withStore(session, payloadID != nullptr, [&](VeskiDataStore& store) -> veskiResult {
    // Domain 5 is the last one accepted here; 6 is refused before a statement runs.
    if (domain > kHighestDataDomain) return kVeskErrBadArgument;
    return store.queryNR(kDeleteDomainData, payloadID, domain);
  });
}

// ---- Upgraded payloads ----

veskiResult pdbGetUpgradedPayloadsKeysAndValues(VeskiSession* session, const char*** list) {
  // The list holds pairs, the original payload first and the one that replaced it second.
  return veski::withStore(session, list != nullptr,
                          [&](VeskiDataStore& store) { return store.queryList(list, kSelectUpgradePairs); });
}

veskiResult pdbAddUpgradedPayloads(VeskiSession* session, const char* payloadIDOriginal,
                                   const char* payloadIDUpgraded) {
  return veski::withStore(session, payloadIDOriginal && payloadIDUpgraded, [&](VeskiDataStore& store) {
    return store.queryNR(kInsertUpgrade, payloadIDOriginal, payloadIDUpgraded);
  });
}

// Removes the records in which this payload is the newer one. Those in which it was itself
// replaced stay.
veskiResult pdbRemoveUpgradePayloads(VeskiSession* session, const char* payloadIDUpgraded) {
  return veski::withStore(session, payloadIDUpgraded != nullptr, [&](VeskiDataStore& store) {
    veskiResult r = store.queryNR(kDeleteUpgrades, payloadIDUpgraded);
    // Nothing to remove counts as success here, whereas pdbRemoveUserAction hands on the
    // statement's result unchanged.
    return r == kVeskErrNotFound ? kVeskOK : r;
  });
}

// ---- User actions ----

veskiResult pdbGetUserAction(VeskiSession* session, const char*** list) {
  // Each row adds three entries to the list, in table order: product, actor and time, as
  // pdbSetUserAction stores them.
  return veski::withStore(session, list != nullptr,
                          [&](VeskiDataStore& store) { return store.queryList(list, kSelectUserActions); });
}

veskiResult pdbGetUserActionForProductID(VeskiSession* session, const char* productID, const char*** list) {
  return veski::withStore(session, productID && list, [&](VeskiDataStore& store) {
    return store.queryList(list, kSelectUserActionsOf, productID);
  });
}

veskiResult pdbSetUserAction(VeskiSession* session, const char* productID, const char* actor) {
  return veski::withStore(session, productID && actor, [&](VeskiDataStore& store) {
    // The time is taken at the call, in whole seconds, so the caller cannot supply its own.
    return store.queryNR(kInsertUserAction, productID, actor, now());
  });
}

veskiResult pdbRemoveUserAction(VeskiSession* session, const char* productID) {
  return veski::withStore(session, productID != nullptr,
                          [&](VeskiDataStore& store) { return store.queryNR(kDeleteUserActions, productID); });
}

}  // extern "C"
