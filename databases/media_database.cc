/*
 * Answers questions about an installation medium's products, payloads, dependencies and EULAs from
 * an SQLite database, and reads the setup manifest from the medium's folder. An opener creates a
 * session; the readers take its store, fill SQL statements with the caller's values and hand out
 * text that must not be used after the session is closed. Plain lookups go through the store's
 * querySingle and queryList, while the record readers fetch a whole result with readTable and copy
 * its cells into the pool. MdbReadTransaction can be put around several reads to give them one
 * view of the file.
 */
#include "databases/media_database.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <string>

#include "databases/base64.h"
#include "databases/veski_files.h"
#include "databases/veski_session.h"

namespace {

constexpr char kMediaFileName[] = "Media_db.db";
const char* const kMediaFolders[] = {"vesk", nullptr};
constexpr int kMediaKind = 4;

// The local database's description. mdbOpenSessionWithPath works on a copy, so changing useSchemas
// there does not reach the other openers.
const VeskiDatabaseFile kLocalMedia = {kMediaFolders, kMediaFileName, gMdbSchemas, false, true,
                                       kSchemaTypeMedia, true, kMediaKind};

constexpr char kDefaultJQVersion[] = "5";
constexpr char kJQVersionKey[] = "JQVersion";
constexpr char kManifestFolder[] = "payloads";
constexpr char kManifestFile[] = "setup.xml";
constexpr char kBeginRead[] = "BEGIN";
constexpr char kEndRead[] = "COMMIT";

// In these statements %q doubles single quotes, so a value such as a'b becomes a''b and stays
// inside its literal. The arguments of a query must follow the order of the placeholders, not that
// of the function's parameters.
constexpr char kSelectPayloadData[] =
    "SELECT value FROM PayloadData WHERE PayloadID = '%q' AND domain = %d AND key = '%q'";
constexpr char kSelectBranding[] =
    "SELECT resource_data FROM Branding WHERE ProductID = '%q' AND resource_type= '%q' ";
constexpr char kSelectDependencyData[] = "SELECT PayloadIDb,type FROM DependencyData WHERE PayloadID = '%q' ";
constexpr char kSelectProductPayloads[] = "SELECT PayloadID FROM SuitePayloads WHERE ProductID = '%q'";
constexpr char kSelectProductIDs[] = "SELECT DISTINCT ProductID FROM Suites";
constexpr char kSelectPayloadProducts[] = "SELECT ProductID FROM SuitePayloads WHERE PayloadID = '%q'";
constexpr char kSelectPayloads[] = "SELECT DISTINCT PayloadID FROM Payloads";
// The join leaves out data whose payload has no Payloads row, and a NULL payload_type is left out
// too, since comparing NULL with 'patch' does not give true.
constexpr char kSelectInventory[] =
    "SELECT d.PayloadID from PayloadData d, Payloads p where d.PayloadID = p.PayloadID AND d.key = "
    "'ChannelID' AND d.value = '%q' AND p.payload_type <> 'patch'";
// The type comes before the payload ID here, the reverse of the function's parameters.
constexpr char kSelectDependenciesOfType[] =
    "SELECT DISTINCT PayloadIDb FROM DependencyData WHERE type == '%q' and PayloadID = '%q' ";
constexpr char kSelectPayloadIDs[] =
    "SELECT PayloadID FROM PayloadData WHERE  domain = %d AND key = '%q' AND value = '%q'";
constexpr char kSelectProduct[] =
    "SELECT ProductID, group_name, group_family, display_name FROM Suites WHERE ProductID = '%q'";
constexpr char kSelectPayload[] =
    "SELECT PayloadID, payload_name, payload_family, payload_version, payload_type FROM Payloads WHERE "
    "PayloadID = '%q'";
constexpr char kSelectDependencyRecords[] =
    "SELECT PayloadID, PayloadIDb, product_family, product_name, version, type FROM DependencyData WHERE "
    "PayloadID = '%q'";
constexpr char kSelectEulaHash[] = "SELECT eula_hash FROM EULA_Ref WHERE langCode = '%q' AND productID = '%q'";
constexpr char kSelectEulaContent[] = "SELECT Content FROM EULA_Content WHERE eula_hash = '%q'";
constexpr char kSelectEulaFile[] = "SELECT eula FROM EULA_Files WHERE langCode = '%q' AND productID = '%q'";
constexpr char kSelectEulaLanguages[] = "SELECT DISTINCT langCode FROM EULA_Ref WHERE productID = '%q'";
constexpr char kSelectEulaFileLanguages[] = "SELECT DISTINCT langCode FROM EULA_Files WHERE productID='%q'";

// The session's store, or the answer for a session without one.
#define ZEV_STORE_OR_RETURN(store, session)                 \
  VeskiDataStore* store = veski::storeOf(session);          \
  if (!store) return kVeskErrNoStore

struct SqliteFree {
  void operator()(char* text) const { sqlite3_free(text); }
};
struct TableFree {
  void operator()(char** table) const { sqlite3_free_table(table); }
};

// The whole result of one statement with sqlite3_get_table, for the record
// readers: 0 with at least one row of exactly `columns` columns.
struct Table {
  // One flat array that starts with the column names, which is why at() skips a row: with 4
  // columns, row 0 and column 2 is entry (0 + 1) * 4 + 2 = 6.
  std::unique_ptr<char*, TableFree> cells;
  int rows = 0;
  int columns = 0;
  // Cell of row (0 = first data row) and column.
  const char* at(int row, int column) const { return cells.get()[(row + 1) * columns + column]; }
};

// Runs a statement with one %q placeholder and leaves the result in the table, whose memory lives
// as long as the Table does. A store that is not open answers kVeskErrNotFound, the same code as
// an ID without rows, so a caller cannot tell the two apart by the result.
veskiResult readTable(VeskiDataStore& store, int columns, Table& table, const char* format, const char* id) {
  if (store.status != kVeskOK || !store.db) return kVeskErrNotFound;
  std::unique_ptr<char, SqliteFree> statement(sqlite3_mprintf(format, id));
  if (!statement) return kVeskErrNoMemory;
  char** cells = nullptr;
  char* error = nullptr;
  int rc = sqlite3_get_table(store.db, statement.get(), &cells, &table.rows, &table.columns, &error);
  table.cells.reset(cells);
  sqlite3_free(error);
  if (rc != SQLITE_OK) return veskiSQLiteErrorMap(rc);
  // Must come before the column check: SQLite reports 0 columns for a result without rows, which
  // would otherwise turn a plain miss into kVeskErrDatabase.
  if (table.rows == 0) return kVeskErrNotFound;
  if (table.columns != columns) return kVeskErrDatabase;
  return kVeskOK;
}

// Pooled copies of the first row's cells; false when the pool runs dry.
bool copyRow(VeskiDataStore& store, const Table& table, int row, const char** fields) {
  for (int column = 0; column < table.columns; ++column) {
    const char* cell = table.at(row, column);
    // A NULL cell stays a null pointer, which tells it apart from empty text.
    fields[column] = nullptr;
    if (cell && !(fields[column] = store.pool.copy(cell, strlen(cell)))) return false;
  }
  return true;
}

// Reads one record by ID, taking the first row and ignoring further ones. The fields are copied by
// position, so the statement's columns must be listed in the order of the record's fields; the
// size check catches a wrong count but not a wrong order.
template <typename Record, int kColumns>
veskiResult readRecord(VeskiSession* session, const char* id, Record* out, const char* format) {
  static_assert(sizeof(Record) == kColumns * sizeof(const char*), "a record is its text fields");
  if (!session || !id || !out) return kVeskErrBadArgument;
  ZEV_STORE_OR_RETURN(store, session);
  Table table;
  veskiResult r = readTable(*store, kColumns, table, format, id);
  if (r != kVeskOK) return r;
  // These point into the session's pool, because the table and its cells are gone when this
  // function returns.
  const char* fields[kColumns];
  if (!copyRow(*store, table, 0, fields)) return kVeskErrNoMemory;
  // Written only now, so a failure leaves the caller's record as it was.
  memcpy(static_cast<void*>(out), fields, sizeof fields);
  return kVeskOK;
}

// Columns of the dependency statement, by field of MdbDependency.
constexpr int kDependencyColumnOfField[] = {0, 1, 2, 3, 5, 4};
constexpr int kDependencyColumns = 6;

}  // namespace

extern "C" {

veskiResult mdbOpenSession(VeskiSession** out, int openFlags) {
  return veski::guarded([&]() -> veskiResult {
    veskiResult r = veski::openSession(out, kLocalMedia, openFlags);
    if (r != kVeskOK) return r;
    return veskiSetDbAccess((*out)->store->folder, kMediaFileName, false);
  });
}

veskiResult mdbOpenSessionWithPath(VeskiSession** out, const char* folder, bool useSchemas) {
  return veski::guarded([&]() -> veskiResult {
    if (!out || !folder) return kVeskErrBadArgument;
    if (!veskiPathExists(folder)) {
      *out = nullptr;
      return kVeskErrFailed;
    }
    VeskiDatabaseFile file = kLocalMedia;
    file.useSchemas = useSchemas;
    return veski::openSessionInFolder(out, folder, file, kVeskOpenReadWriteCreate);
  });
}

veskiResult mdbOpenSessionNoCreate(VeskiSession** out, int openFlags) {
  return veski::guarded([&]() -> veskiResult {
    if (!out) return kVeskErrBadArgument;
    std::string path;
    // Checked before mdbOpenSession touches *out, so the caller's pointer is unchanged when there
    // is no database file.
    if (!veski::databasePath(kLocalMedia, path) || !veskiFileExists(path)) return kVeskErrNotFound;
    return mdbOpenSession(out, openFlags);
  });
}

veskiResult mdbCloseSession(VeskiSession* session) {
  return veski::guarded([&]() -> veskiResult { return veski::closeSession(session); });
}

veskiResult mdbSessionCommit(VeskiSession* session) {
  return veski::guarded([&]() -> veskiResult { return veski::commitSession(session); });
}

veskiResult mdbSessionRollback(VeskiSession* session) {
  return veski::guarded([&]() -> veskiResult { return veski::rollbackSession(session); });
}

// SQLite's autocommit flag is off while a transaction is open, so a second MdbReadTransaction on
// the same session stays inert and leaves the ending to the first. A store that is not open is
// left alone too.
MdbReadTransaction::MdbReadTransaction(VeskiSession* session) {
  VeskiDataStore* store = veski::storeOf(session);
  if (!store || store->status != kVeskOK || !store->db || !sqlite3_get_autocommit(store->db)) return;
  try {
    // Kept only after a successful BEGIN, since the destructor ends a transaction whenever store_
    // is set. BEGIN takes no lock yet; the first read fixes the state that the later ones see.
    if (store->queryNR(kBeginRead) == kVeskOK) store_ = store;
  } catch (const std::bad_alloc&) {
  }
}

MdbReadTransaction::~MdbReadTransaction() {
  if (!store_) return;
  // Only reads ran: ending releases the shared lock. One left open would
  // keep every writer out for as long as the session lives.
  try {
    // If COMMIT fails the transaction may still be open, so it is rolled back. An exception
    // leaving a destructor would end the program, hence the catch.
    if (store_->queryNR(kEndRead) != kVeskOK) store_->rollback();
  } catch (const std::bad_alloc&) {
  }
}

veskiResult mdbGetPayloadData(VeskiSession* session, const char* payloadID, int domain, const char* key,
                              const char** value) {
  return veski::guarded([&]() -> veskiResult {
    if (!session || !payloadID || !key || !value) return kVeskErrBadArgument;
    ZEV_STORE_OR_RETURN(store, session);
    return store->querySingle(value, kSelectPayloadData, payloadID, domain, key);
  });
}

veskiResult mdbGetBrandingData(VeskiSession* session, const char* productID, const char* resourceType,
                               const char** data) {
  return veski::guarded([&]() -> veskiResult {
    if (!session || !productID || !resourceType || !data) return kVeskErrBadArgument;
    ZEV_STORE_OR_RETURN(store, session);
    return store->querySingle(data, kSelectBranding, productID, resourceType);
  });
}

veskiResult mdbGetDependencyData(VeskiSession* session, const char* payloadID, const char*** list) {
  return veski::guarded([&]() -> veskiResult {
    if (!session || !payloadID || !list) return kVeskErrBadArgument;
    ZEV_STORE_OR_RETURN(store, session);
    return store->queryList(list, kSelectDependencyData, payloadID);
  });
}

veskiResult mdbGetProductPayloads(VeskiSession* session, const char* productID, const char*** list) {
  return veski::guarded([&]() -> veskiResult {
    if (!session || !productID || !list) return kVeskErrBadArgument;
    ZEV_STORE_OR_RETURN(store, session);
    return store->queryList(list, kSelectProductPayloads, productID);
  });
}

veskiResult mdbGetProductIDList(VeskiSession* session, const char*** list) {
  return veski::guarded([&]() -> veskiResult {
    if (!session || !list) return kVeskErrBadArgument;
    ZEV_STORE_OR_RETURN(store, session);
    // The statement has no values to fill in and goes through "%s", so nothing in its own text is
    // read as a placeholder.
    return store->queryList(list, "%s", kSelectProductIDs);
  });
}

veskiResult mdbGetPayloadProducts(VeskiSession* session, const char* payloadID, const char*** list) {
  return veski::guarded([&]() -> veskiResult {
    if (!session || !payloadID || !list) return kVeskErrBadArgument;
    ZEV_STORE_OR_RETURN(store, session);
    return store->queryList(list, kSelectPayloadProducts, payloadID);
  });
}

veskiResult mdbGetPayloads(VeskiSession* session, const char*** list) {
  return veski::guarded([&]() -> veskiResult {
    if (!session || !list) return kVeskErrBadArgument;
    ZEV_STORE_OR_RETURN(store, session);
    return store->queryList(list, "%s", kSelectPayloads);
  });
}

veskiResult mdbGetPayloadsForInventory(VeskiSession* session, const char* channelID, const char*** list) {
  return veski::guarded([&]() -> veskiResult {
    if (!session || !channelID || !list) return kVeskErrBadArgument;
    ZEV_STORE_OR_RETURN(store, session);
    return store->queryList(list, kSelectInventory, channelID);
  });
}

veskiResult mdbGetDependencyPayloadListOfType(VeskiSession* session, const char* payloadID, const char* type,
                                              const char*** list) {
  return veski::guarded([&]() -> veskiResult {
    if (!session || !payloadID || !type || !list) return kVeskErrBadArgument;
    ZEV_STORE_OR_RETURN(store, session);
    return store->queryList(list, kSelectDependenciesOfType, type, payloadID);
  });
}

veskiResult mdbGetPayloadIDList(VeskiSession* session, int domain, const char* key, const char* value,
                                const char*** list) {
  return veski::guarded([&]() -> veskiResult {
    if (!session || !key || !value || !list) return kVeskErrBadArgument;
    ZEV_STORE_OR_RETURN(store, session);
    return store->queryList(list, kSelectPayloadIDs, domain, key, value);
  });
}

veskiResult mdbGetProduct(VeskiSession* session, const char* productID, MdbProduct* out) {
  return veski::guarded([&]() -> veskiResult { return readRecord<MdbProduct, 4>(session, productID, out, kSelectProduct); });
}

veskiResult mdbGetPayload(VeskiSession* session, const char* payloadID, MdbPayload* out) {
  return veski::guarded([&]() -> veskiResult { return readRecord<MdbPayload, 5>(session, payloadID, out, kSelectPayload); });
}

// Returns an array with one record for each matching row and an all-null record to end it. *out is
// written after the last row is copied, so a failure midway leaves it unchanged; the half-filled
// array stays with the session.
veskiResult mdbGetDependencyDataEx(VeskiSession* session, const char* payloadID, MdbDependency** out) {
  return veski::guarded([&]() -> veskiResult {
    if (!session || !out) return kVeskErrBadArgument;
    ZEV_STORE_OR_RETURN(store, session);
    // '%q' would print a null ID as "(NULL)" and match such a row.
    if (!payloadID) return kVeskErrNotFound;
    Table table;
    veskiResult r = readTable(*store, kDependencyColumns, table, kSelectDependencyRecords, payloadID);
    if (r != kVeskOK) return r;
    // One more than the rows: 3 rows make 4 records, the last left zeroed by the memset as the end
    // mark.
    const size_t count = static_cast<size_t>(table.rows) + 1;
    auto* records = static_cast<MdbDependency*>(store->allocBuffer(count * sizeof(MdbDependency)));
    if (!records) return kVeskErrNoMemory;
    memset(static_cast<void*>(records), 0, count * sizeof(MdbDependency));
    for (int row = 0; row < table.rows; ++row) {
      const char* cells[kDependencyColumns];
      if (!copyRow(*store, table, row, cells)) return kVeskErrNoMemory;
      const char* fields[kDependencyColumns];
      // The statement lists version before type and the record the other way round: field 4 takes
      // column 5 and field 5 takes column 4.
      for (int field = 0; field < kDependencyColumns; ++field) fields[field] = cells[kDependencyColumnOfField[field]];
      memcpy(static_cast<void*>(&records[row]), fields, sizeof fields);
    }
    *out = records;
    return kVeskOK;
  });
}

// Finds the text in two steps: product and language give a hash, and the hash gives the content,
// so several references can share one text.
veskiResult mdbGetEulaDataRaw(VeskiSession* session, const char* productID, const char* langCode,
                              const char** content) {
  return veski::guarded([&]() -> veskiResult {
    if (!session || !productID || !langCode || !content) return kVeskErrBadArgument;
    ZEV_STORE_OR_RETURN(store, session);
    const char* hash = nullptr;
    veskiResult r = store->querySingle(&hash, kSelectEulaHash, langCode, productID);
    if (r != kVeskOK) return r;
    // A row can hold a NULL hash; passed on, %q would print it as "(NULL)" and search for that.
    if (!hash) return kVeskErrNotFound;
    return store->querySingle(content, kSelectEulaContent, hash);
  });
}

// Text from the hashed tables is Base64-encoded before it is returned; text from EULA_Files is
// returned as stored. A failure of the first lookup, or a NULL content, leads to the second, whose
// result is then the answer.
veskiResult mdbGetEulaData(VeskiSession* session, const char* productID, const char* langCode, const char** out) {
  return veski::guarded([&]() -> veskiResult {
    if (!session || !productID || !langCode || !out) return kVeskErrBadArgument;
    ZEV_STORE_OR_RETURN(store, session);
    const char* content = nullptr;
    if (mdbGetEulaDataRaw(session, productID, langCode, &content) == kVeskOK && content) {
      std::string encoded;
      VRK::Base64Encode(content, content + strlen(content), std::back_inserter(encoded));
      // The encoded string ends with this block, so the caller gets a copy in the pool.
      char* copy = store->pool.copy(encoded.data(), encoded.size());
      if (!copy) return kVeskErrNoMemory;
      *out = copy;
      return kVeskOK;
    }
    return store->querySingle(out, kSelectEulaFile, langCode, productID);
  });
}

veskiResult mdbGetEulaLanguageList(VeskiSession* session, const char* productID, const char*** list) {
  return veski::guarded([&]() -> veskiResult {
    if (!session || !productID || !list) return kVeskErrBadArgument;
    ZEV_STORE_OR_RETURN(store, session);
    if (store->queryList(list, kSelectEulaLanguages, productID) == kVeskOK) return kVeskOK;
    return store->queryList(list, kSelectEulaFileLanguages, productID);
  });
}

// Without a product ID the first product in the database is asked. A product with no version, or
// whose lookup fails, gives "5" and kVeskOK, so with a product ID even a null session ends in the
// default.
veskiResult mdbGetJQVersion(VeskiSession* session, const char** out, const char* productID) {
  return veski::guarded([&]() -> veskiResult {
    if (!out) return kVeskErrBadArgument;
    const char* product = productID;
    veskiResult r = kVeskOK;
    if (!product) {
      if (!session) return kVeskErrBadArgument;
      ZEV_STORE_OR_RETURN(store, session);
      const char** products = nullptr;
      r = store->queryList(&products, "%s", kSelectProductIDs);
      if (products) product = products[0];
    }
    // When the product list is empty or cannot be read, the call ends here with that query's code
    // and *out unwritten.
    if (!product || !*product) return r;
    const char* value = nullptr;
    r = mdbGetPayloadData(session, product, 0, kJQVersionKey, &value);
    if (value && *value) {
      *out = value;
      return r;
    }
    *out = kDefaultJQVersion;
    return kVeskOK;
  });
}

// Measures the file by seeking to its end, then reads it into a buffer one byte longer for the
// closing NUL. *out is set at the very end, so no failure hands out a partial manifest.
veskiResult GetSetupManifest(VeskiSession* session, const char* mediaFolder, char** out) {
  return veski::guarded([&]() -> veskiResult {
    if (!session || !mediaFolder || !out) return kVeskErrBadArgument;
    ZEV_STORE_OR_RETURN(store, session);
    if (!veskiPathExists(mediaFolder)) return kVeskErrNotFound;
    std::string folder, path;
    if (!veskiPathAppend(mediaFolder, kManifestFolder, folder) || !veskiPathAppend(folder, kManifestFile, path) ||
        !veskiFileExists(path))
      return kVeskErrNotFound;
    std::unique_ptr<FILE, int (*)(FILE*)> file(openFile(path), fclose);
    if (!file) return kVeskErrNotFound;
    if (fseeko(file.get(), 0, SEEK_END) != 0) return kVeskErrIO;
    const off_t end = ftello(file.get());
    if (end < 0 || fseeko(file.get(), 0, SEEK_SET) != 0) return kVeskErrIO;
    const size_t size = static_cast<size_t>(end);
    // At this size, size + 1 would wrap round to 0 and the buffer would be far too small.
    if (size == SIZE_MAX) return kVeskErrNoMemory;
    char* buffer = static_cast<char*>(store->allocBuffer(size + 1));
    if (!buffer) return kVeskErrNoMemory;
    size_t count = 0;
    while (count < size && !feof(file.get())) {
      size_t n = fread(buffer + count, 1, size - count, file.get());
      if (n == 0) break;
      count += n;
    }
    // fread gives 0 both at the end and on an error; ferror separates them. A file that shrank
    // since it was measured is accepted, with the NUL placed after the bytes actually read.
    if (ferror(file.get())) return kVeskErrIO;
    buffer[count] = '\0';
    *out = buffer;
    return kVeskOK;
  });
}

}  // extern "C"
