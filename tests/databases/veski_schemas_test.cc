/*
 * Checks the SQL schema lists of five database families by loading them into SQLite files and
 * comparing the result with expected text. The fixture opens a store on a file in its sandbox,
 * which loads the schema versions, and lets it close; the tests then look at the same file by path
 * through the dbtest helpers. Structure is compared as ordered lists of strings, and trigger
 * behaviour by running SQL and reading back SQLite's message or the rows left over. Media files
 * differ from the rest: their version 1 statements must be run by hand before the store is opened.
 */
#include "databases/veski_schemas.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "databases/veski_data_store.h"
#include "tests/support/db_test_util.h"
#include "tests/support/sandbox.h"

namespace {

using testing_support::Sandbox;
using testing_support::makeFolders;
using Strings = std::vector<std::string>;

// Counts the entries before the closing null pointer, so the array must be null-terminated and
// must not itself be null. A version holding just the terminator gives 0.
size_t countOf(const char* const* statements) {
  size_t n = 0;
  while (statements[n]) ++n;
  return n;
}

// Lists are null-terminated at both levels: a table ends at a null version, a version at a null
// statement. An empty version therefore still counts as one: {21, 0} means two versions, the
// second without statements, while {22} means a single version. Adding or removing a statement in
// a schema needs the matching number changed here.
TEST(VeskiSchemaLists, HoldTheStatementsOfEachVersion) {
  struct Case {
    const char* name;
    const VeskiSchemaVersion* table;
    std::vector<size_t> counts;
  } cases[] = {
      {"zmr", gZmrSchemas, {21, 0}},   {"cache", gHbSchemas, {4, 0}}, {"vesk", gVeskSchemas, {21, 13}},
      {"pdb", gPdbSchemas, {22}},      {"media", gMdbSchemas, {13, 7, 4}},
  };
  for (const Case& c : cases) {
    std::vector<size_t> counts;
    for (const VeskiSchemaVersion* v = c.table; *v; ++v) counts.push_back(countOf(*v));
    EXPECT_EQ(counts, c.counts) << c.name;
    // Statements have to be complete SQL with no printf-style placeholder left in them. The check
    // is on the bare character, so it also bars a LIKE pattern containing a percent sign.
    for (const VeskiSchemaVersion* v = c.table; *v; ++v)
      for (const char* const* s = *v; *s; ++s) EXPECT_EQ(std::string(*s).find('%'), std::string::npos) << *s;
  }
}

// GoogleTest builds a new fixture object for each TEST_F, so box belongs to one test, while the
// cases inside a test share its files. A second create() on the same name within a test is
// therefore a reopen, not a fresh start.
class VeskiSchemas : public ::testing::Test {
 protected:
  std::string file(const char* name) const { return box.path(std::string("db/") + name); }
  // A fresh file of a family, opened the way its opener does.
  veskiResult create(const char* name, const VeskiSchemaVersion* schemas, schemaType type, int flags = 6) {
    // SQLite creates a missing file but not a missing folder, so the folder comes first. Tests
    // that write a file through dbtest before any create() have to make the folder themselves.
    makeFolders(box.path("db"));
    // The store is local: its status is copied into the return value and then its destructor runs,
    // so callers look at the file after the session has ended. The default flags 6 equal SQLite's
    // READWRITE (2) plus CREATE (4), and 1 is READONLY.
    VeskiDataStore store(box.path("db"), name, schemas, false, true, type, true, flags);
    return store.status;
  }
  // Ordering by key puts schema_compatibility_version before schema_version, and the expected
  // lists have to be written in that order.
  Strings meta(const char* name) {
    return dbtest::rows(file(name), "SELECT key || '=' || value FROM zmr_meta ORDER BY key");
  }
  // Runs sql on a file; "" or SQLite's message.
  std::string run(const char* name, const std::string& sql) { return dbtest::exec(file(name), sql); }
  Sandbox box;
};

// The eleven triggers that zmr.db and vesk.db have in common. As the refusal tests show, messages
// starting with cti_ answer an INSERT, ctu_ an UPDATE and ctd_ a DELETE.
const Strings kTrovTriggers = {
    "trigger ctd_trov_collection",         "trigger ctd_trov_collection_payload", "trigger ctd_trov_payload",
    "trigger cti_collection_data",         "trigger cti_payload_data",            "trigger cti_trov_collection_payload",
    "trigger cti_trov_payload_constraint", "trigger ctu_collection_data",         "trigger ctu_payload_data",
    "trigger ctu_trov_collection_payload", "trigger ctu_trov_payload_constraint",
};

// Takes base by value, so the shared lists stay unchanged. The sort is needed because the result
// is compared element by element with dbtest::objects; it goes by bytes, so tables come before
// triggers and capitals before small letters.
Strings with(Strings base, const Strings& more) {
  base.insert(base.end(), more.begin(), more.end());
  std::sort(base.begin(), base.end());
  return base;
}

// The meta rows show that an empty version does not raise the number: zmr.db and cache.db have a
// second version without statements and stay at schema_version=1, while the 13 statements in the
// second version of vesk.db take it to 2. Lists are compared for equality, so an extra object
// fails as surely as a missing one.
TEST_F(VeskiSchemas, FreshFilesOfEveryKindGetExactlyTheirObjectsAndMetaRows) {
  const Strings trovTables = {"table collection_data",   "table payload_data",  "table trov_collection",
                              "table trov_collection_payload", "table trov_payload", "table trov_payload_constraint",
                              "table zmr_meta"};
  struct Case {
    const char* name;
    const VeskiSchemaVersion* schemas;
    schemaType type;
    Strings objects;
    Strings meta;
  } cases[] = {
      {"zmr.db", gZmrSchemas, kSchemaTypeDefault, with(with(trovTables, kTrovTriggers), {"table domain_data"}),
       {"schema_compatibility_version=1", "schema_version=1"}},
      {"cache.db", gHbSchemas, kSchemaTypeDefault, {"table domain_data", "table zmr_meta"},
       {"schema_compatibility_version=1", "schema_version=1"}},
      {"vesk.db", gVeskSchemas, kSchemaTypeDefault,
       with(with(trovTables, kTrovTriggers),
            {"table upgraded_payloads", "trigger insert_upgraded_payloads", "trigger update_upgraded_payloads"}),
       {"schema_compatibility_version=1", "schema_version=2"}},
      {"pdb.db", gPdbSchemas, kSchemaTypePayload,
       {"table dependencies", "table dependency_type", "table payload_data", "table payloads",
        "table upgraded_payloads", "table user_actions", "table zmr_meta", "trigger ctd_payloads",
        "trigger cti_dependencies", "trigger cti_payload_data", "trigger ctu_dependencies",
        "trigger ctu_payload_data"},
       {"schema_compatibility_version=1", "schema_version=1"}},
  };
  for (const Case& c : cases) {
    // ASSERT leaves the whole test, so a family that does not open also stops the families after
    // it; the EXPECT lines let the loop go on.
    ASSERT_EQ(create(c.name, c.schemas, c.type), 0) << c.name;
    EXPECT_EQ(dbtest::objects(file(c.name)), c.objects) << c.name;
    EXPECT_EQ(meta(c.name), c.meta) << c.name;
    // Reopening loads nothing new (the empty version 2 runs again).
    ASSERT_EQ(create(c.name, c.schemas, c.type), 0) << c.name;
    EXPECT_EQ(meta(c.name), c.meta) << c.name;
  }
  // The test inserts none of these rows, so they come from the schema itself. The parentheses
  // around Strings{...} are needed because the preprocessor splits macro arguments at commas, even
  // inside braces.
  EXPECT_EQ(dbtest::rows(file("pdb.db"), "SELECT type || '=' || description FROM dependency_type ORDER BY type"),
            (Strings{"0=Conflicts", "1=Upgrades", "2=Requires", "3=Required", "4=Critical", "5=Recommended",
                     "6=loadPatch", "7=loadLangPack"}));
}

// One table as "column TYPE [NN] [=default] [pkN]" entries, then its
// references as "column>table.column ON-DELETE".
Strings describe(const std::string& file, const std::string& table) {
  // Joining NULL with || gives NULL in SQLite, so the default is added inside a CASE; otherwise a
  // column without a default would lose its whole entry. pk is the column's 1-based place in the
  // primary key and 0 outside it, which gives "payloadID TEXT NN pk2" for the second key column.
  // notnull is quoted because it is also an SQLite operator. The table name goes into a quoted
  // literal and must not contain a single quote.
  Strings out = dbtest::rows(
      file, "SELECT name || ' ' || type || CASE WHEN \"notnull\" THEN ' NN' ELSE '' END || CASE WHEN dflt_value "
            "IS NOT NULL THEN ' =' || dflt_value ELSE '' END || CASE WHEN pk THEN ' pk' || pk ELSE '' END FROM "
            "pragma_table_info('" + table + "') ORDER BY cid");
  // from, table and to are SQL keywords, hence the quotes. Sorting by the referencing column makes
  // the result independent of the order in which the references were declared: SuitePayloads lists
  // PayloadID before ProductID.
  Strings references = dbtest::rows(file, "SELECT \"from\" || '>' || \"table\" || '.' || \"to\" || ' ' || on_delete "
                                          "FROM pragma_foreign_key_list('" + table + "') ORDER BY \"from\"");
  out.insert(out.end(), references.begin(), references.end());
  return out;
}

TEST_F(VeskiSchemas, TablesHaveExactlyTheirColumnsKeysDefaultsAndReferences) {
  makeFolders(box.path("db"));
  // This has to run before create() opens the media file. The EULA_Ref, EULA_Content and
  // EULA_Version tables expected below come from the later versions, which the store can add only
  // on top of these tables.
  ASSERT_EQ(dbtest::execAll(file("Media_db.db"), gmediadbSchema_v1), "");
  ASSERT_EQ(create("zmr.db", gZmrSchemas, kSchemaTypeDefault), 0);
  ASSERT_EQ(create("cache.db", gHbSchemas, kSchemaTypeDefault), 0);
  ASSERT_EQ(create("vesk.db", gVeskSchemas, kSchemaTypeDefault), 0);
  ASSERT_EQ(create("pdb.db", gPdbSchemas, kSchemaTypePayload), 0);
  ASSERT_EQ(create("Media_db.db", gMdbSchemas, kSchemaTypeMedia), 0);
  const Strings meta = {"key TEXT NN pk1", "value TEXT NN"};
  const Strings collection = {"collectionID TEXT NN pk1", "collectionPayloadID TEXT NN", "tsInstalled INT",
                              "tsModified INT", "collectionPayloadID>trov_payload.payloadID RESTRICT"};
  const Strings collectionPayload = {
      "collectionID TEXT NN pk1", "payloadID TEXT NN pk2", "installState INT NN =0", "tsInstalled INTEGER",
      "collectionID>trov_collection.collectionID CASCADE", "payloadID>trov_payload.payloadID RESTRICT"};
  const Strings constraint = {"payloadID TEXT NN pk1", "payloadIDb TEXT NN pk2", "constraintType INTEGER NN pk3",
                              "payloadID>trov_payload.payloadID CASCADE"};
  // NO ACTION is what SQLite reports when a reference names no ON DELETE action. The rows of such
  // tables are removed by delete triggers instead, which the cascade tests below cover.
  const Strings collectionData = {"collectionID TEXT NN pk1", "domain TEXT NN pk2", "key TEXT NN pk3", "value TEXT",
                                  "collectionID>trov_collection.collectionID NO ACTION"};
  const Strings trovPayloadData = {"payloadID TEXT NN pk1", "domain TEXT NN pk2", "key TEXT NN pk3", "value TEXT",
                                   "payloadID>trov_payload.payloadID NO ACTION"};
  const Strings domainData = {"domain TEXT NN pk1", "subDomain TEXT NN pk2", "key TEXT NN pk3", "value TEXT"};
  struct Case {
    const char* db;
    const char* table;
    Strings columns;
  } cases[] = {
      {"zmr.db", "zmr_meta", meta},
      {"zmr.db", "trov_payload",
       {"payloadID TEXT NN pk1", "productFamily TEXT NN", "productName TEXT NN", "version TEXT NN"}},
      {"zmr.db", "trov_collection", collection},
      {"zmr.db", "trov_collection_payload", collectionPayload},
      {"zmr.db", "trov_payload_constraint", constraint},
      {"zmr.db", "collection_data", collectionData},
      {"zmr.db", "payload_data", trovPayloadData},
      {"zmr.db", "domain_data", domainData},
      {"cache.db", "zmr_meta", meta},
      {"cache.db", "domain_data", domainData},
      {"vesk.db", "zmr_meta", meta},
      {"vesk.db", "trov_payload",
       {"payloadID TEXT NN pk1", "productFamily TEXT NN", "productName TEXT NN", "version TEXT NN",
        "signature TEXT NN"}},
      {"vesk.db", "trov_collection", collection},
      {"vesk.db", "trov_collection_payload", collectionPayload},
      {"vesk.db", "trov_payload_constraint", constraint},
      {"vesk.db", "collection_data", collectionData},
      {"vesk.db", "payload_data", trovPayloadData},
      {"vesk.db", "upgraded_payloads",
       {"payloadIDOriginal TEXT NN pk1", "payloadIDUpgraded TEXT NN",
        "payloadIDOriginal>trov_payload.payloadID NO ACTION", "payloadIDUpgraded>trov_payload.payloadID NO ACTION"}},
      {"pdb.db", "zmr_meta", meta},
      {"pdb.db", "payloads",
       {"PayloadID TEXT NN pk1", "productFamily TEXT", "productName TEXT", "version TEXT", "signature TEXT",
        "installState INT NN =0", "installTime INT"}},
      {"pdb.db", "dependencies",
       {"PayloadID TEXT NN pk1", "PayloadIDb TEXT NN pk2", "type INTEGER NN", "PayloadID>payloads.PayloadID CASCADE",
        "type>dependency_type.type NO ACTION"}},
      {"pdb.db", "dependency_type", {"type INTEGER NN pk1", "description TEXT NN"}},
      {"pdb.db", "payload_data",
       {"PayloadID TEXT NN pk1", "domain TEXT NN pk2", "key TEXT NN pk3", "value TEXT",
        "PayloadID>payloads.PayloadID NO ACTION"}},
      {"pdb.db", "upgraded_payloads",
       {"payloadIDOriginal TEXT NN pk1", "payloadIDUpgraded TEXT NN pk2",
        "payloadIDUpgraded>payloads.PayloadID NO ACTION"}},
      {"pdb.db", "user_actions", {"product_id TEXT NN", "actor TEXT", "time_action TEXT NN"}},
      {"Media_db.db", "Suites",
       {"ProductID TEXT NN pk1", "group_name TEXT NN", "group_family TEXT NN", "display_name TEXT NN"}},
      {"Media_db.db", "SuitePayloads",
       {"ProductID TEXT NN pk1", "PayloadID TEXT NN pk2", "PayloadID>Payloads.PayloadID NO ACTION",
        "ProductID>Suites.ProductID NO ACTION"}},
      {"Media_db.db", "Payloads",
       {"PayloadID TEXT NN pk1", "payload_family TEXT NN", "payload_name TEXT NN", "payload_version TEXT NN",
        "payload_type TEXT NN"}},
      {"Media_db.db", "Branding",
       {"ProductID TEXT NN pk1", "resource_type TEXT NN pk2", "resource_data TEXT NN",
        "ProductID>Suites.ProductID NO ACTION"}},
      {"Media_db.db", "PayloadData",
       {"PayloadID TEXT NN pk1", "domain TEXT NN pk2", "key TEXT NN pk3", "value TEXT NN",
        "PayloadID>Payloads.PayloadID NO ACTION"}},
      {"Media_db.db", "DependencyData",
       {"PayloadID TEXT NN pk1", "PayloadIDb TEXT pk2", "type TEXT NN pk3", "product_family TEXT pk4",
        "product_name TEXT pk5", "version TEXT pk6", "PayloadID>Payloads.PayloadID NO ACTION"}},
      {"Media_db.db", "EULA_Files", {"productID TEXT NN pk1", "langCode TEXT NN pk2", "eula TEXT NN"}},
      {"Media_db.db", "zmr_meta", meta},
      {"Media_db.db", "EULA_Ref", {"productID TEXT NN pk1", "langCode TEXT NN pk2", "eula_hash TEXT NN"}},
      {"Media_db.db", "EULA_Content", {"eula_hash TEXT NN pk1", "Content TEXT NN"}},
      {"Media_db.db", "EULA_Version", {"eula_hash TEXT NN pk1", "Version TEXT NN", "Reserved TEXT"}},
  };
  // A missing table yields an empty list instead of an error, and still fails because no expected
  // list here is empty. Four key columns of DependencyData carry no NN: SQLite accepts NULL in
  // such TEXT key columns, and the cascade tests insert rows that rely on it.
  for (const Case& c : cases) EXPECT_EQ(describe(file(c.db), c.table), c.columns) << c.db << " " << c.table;
}

// Opening succeeds even though no schema version takes hold: not even zmr_meta is there
// afterwards. Status 0 on a media file therefore does not mean that its tables exist.
TEST_F(VeskiSchemas, AnEmptyNewMediaFileOpensWithoutTables) {
  ASSERT_EQ(create("Media_db.db", gMdbSchemas, kSchemaTypeMedia), 0);
  EXPECT_TRUE(dbtest::objects(file("Media_db.db")).empty());
}

// A version that fails half-way is rolled back whole: the commit that a
// session's close makes must find none of its tables to keep.
TEST_F(VeskiSchemas, AVersionThatFailsHalfWayLeavesNothingOfItAfterCommit) {
  // The third statement fails because the table named first already exists by then, so two tables
  // have been made when the version breaks off.
  static const char* const kHalfWay[] = {"CREATE TABLE first (a TEXT)", "CREATE TABLE second (a TEXT)",
                                         "CREATE TABLE first (b TEXT)", nullptr};
  static const VeskiSchemaVersion kFailingFirst[] = {kHalfWay, nullptr};
  const struct {
    const char* name;
    const VeskiSchemaVersion* schemas;
    schemaType type;
  } cases[] = {
      {"half-way.db", kFailingFirst, kSchemaTypePayload},
      // Version 2 makes three tables before its trigger fails on a new file.
      {"Media_db.db", gMdbSchemas, kSchemaTypeMedia},
  };
  makeFolders(box.path("db"));
  for (const auto& c : cases) {
    // Built here and not through create(), because the test has to call commit() while the session
    // is still open.
    VeskiDataStore store(box.path("db"), c.name, c.schemas, false, true, c.type, true, 6);
    // A version that fails to load does not show in status; opening still reports 0.
    ASSERT_EQ(store.status, 0) << c.name;
    EXPECT_EQ(store.commit(), 0) << c.name;
    // The file is read by path while the store is still open. Tables left in an open transaction
    // would be hidden from another connection, so the commit has to come first for this check to
    // mean anything.
    EXPECT_TRUE(dbtest::objects(file(c.name)).empty()) << c.name;
  }
}

// One open carries the file through versions 2 and 3 in a row. Objects of version 1 such as
// EULA_Files remain next to the new tables, and ctd_Payloads_v2 is added beside ctd_Payloads
// instead of replacing it.
TEST_F(VeskiSchemas, AMediaFileWithVersion1TablesIsUpgradedTo3) {
  makeFolders(box.path("db"));
  ASSERT_EQ(dbtest::execAll(file("Media_db.db"), gmediadbSchema_v1), "");
  ASSERT_EQ(create("Media_db.db", gMdbSchemas, kSchemaTypeMedia), 0);
  EXPECT_EQ(meta("Media_db.db"), (Strings{"schema_compatibility_version=1", "schema_version=3"}));
  EXPECT_EQ(dbtest::objects(file("Media_db.db")),
            (Strings{"table Branding", "table DependencyData", "table EULA_Content", "table EULA_Files",
                     "table EULA_Ref", "table EULA_Version", "table PayloadData", "table Payloads",
                     "table SuitePayloads", "table Suites", "table zmr_meta", "trigger ctd_Payloads",
                     "trigger ctd_Payloads_v2", "trigger ctd_Suites", "trigger ctd_eula_content",
                     "trigger ctd_eula_version", "trigger cti_DependencyData", "trigger cti_PayloadData",
                     "trigger ctu_DependencyData", "trigger ctu_PayloadData"}));
}

// P refers to texts h1 and h2, and Q to h2 as well. Deleting P leaves h1 without a reference, so
// its content and version rows go, while h2 stays because Q still uses it.
TEST_F(VeskiSchemas, DeletingAMediaPayloadCascadesToUnreferencedEulas) {
  makeFolders(box.path("db"));
  ASSERT_EQ(dbtest::execAll(file("Media_db.db"), gmediadbSchema_v1), "");
  ASSERT_EQ(create("Media_db.db", gMdbSchemas, kSchemaTypeMedia), 0);
  // Payloads are inserted before PayloadData and DependencyData, whose insert triggers refuse an
  // unknown PayloadID.
  ASSERT_EQ(run("Media_db.db",
                "INSERT INTO Suites VALUES ('S', 'g', 'f', 'd');"
                "INSERT INTO Payloads VALUES ('P', 'f', 'n', '1', 'core'), ('Q', 'f', 'n', '1', 'core');"
                "INSERT INTO SuitePayloads VALUES ('S', 'P'), ('S', 'Q');"
                "INSERT INTO PayloadData VALUES ('P', '0', 'k', 'v');"
                "INSERT INTO DependencyData VALUES ('P', 'Q', 'Requires', NULL, NULL, NULL);"
                "INSERT INTO EULA_Ref VALUES ('P', 'en', 'h1'), ('P', 'de', 'h2'), ('Q', 'en', 'h2');"
                "INSERT INTO EULA_Content VALUES ('h1', 'one'), ('h2', 'two');"
                "INSERT INTO EULA_Version VALUES ('h1', '1', NULL), ('h2', '1', NULL);"),
            "");
  // Just P is deleted by hand; the changes checked below in the other tables have to come from
  // triggers. The rows of Q and of the shared text h2 guard against a cascade that deletes too
  // much.
  ASSERT_EQ(run("Media_db.db", "DELETE FROM Payloads WHERE PayloadID = 'P'"), "");
  struct Check {
    const char* sql;
    Strings rows;
  } checks[] = {
      {"SELECT PayloadID FROM PayloadData", {}},
      {"SELECT PayloadID FROM DependencyData", {}},
      {"SELECT PayloadID FROM SuitePayloads", {"Q"}},
      {"SELECT productID || langCode FROM EULA_Ref", {"Qen"}},
      {"SELECT eula_hash FROM EULA_Content", {"h2"}},
      {"SELECT eula_hash FROM EULA_Version", {"h2"}},
  };
  for (const Check& c : checks) EXPECT_EQ(dbtest::rows(file("Media_db.db"), c.sql), c.rows) << c.sql;
}

// The media file stays at version 1 here, as create() is not called on it: the two media triggers
// under test already belong to that version.
TEST_F(VeskiSchemas, CheckTriggersRefuseRowsWithTheirMessages) {
  ASSERT_EQ(create("zmr.db", gZmrSchemas, kSchemaTypeDefault), 0);
  ASSERT_EQ(create("vesk.db", gVeskSchemas, kSchemaTypeDefault), 0);
  ASSERT_EQ(create("pdb.db", gPdbSchemas, kSchemaTypePayload), 0);
  makeFolders(box.path("db"));
  ASSERT_EQ(dbtest::execAll(file("Media_db.db"), gmediadbSchema_v1), "");
  for (const char* db : {"zmr.db", "vesk.db"}) {
    // vesk.db has an additional NOT NULL signature column, so the column list and values differ.
    // The std::string around db makes the comparison go by text, not by pointer, and the outer
    // parentheses are needed because + binds more tightly than ?:. The payload row is marked as
    // installed (installState 1), which the delete cases below depend on.
    ASSERT_EQ(run(db, std::string("INSERT INTO trov_payload (payloadID, productFamily, productName, version") +
                          (std::string(db) == "vesk.db" ? ", signature) VALUES ('P', 'f', 'n', '1', 's');"
                                                        : ") VALUES ('P', 'f', 'n', '1');") +
                          "INSERT INTO trov_collection VALUES ('C', 'P', 0, 0);"
                          "INSERT INTO trov_collection_payload VALUES ('C', 'P', 1, 0);"),
              "")
        << db;
  }
  // ('X', 'X') is wrong in both columns and reports collectionID, so that check comes first; ('C',
  // 'X') passes it and reaches the payloadID check. Deleting collection C in vesk.db is refused
  // with the message of ctd_trov_collection_payload: the cascade tries to delete the installed
  // payload row, and that row's own trigger stops the whole statement.
  struct Case {
    const char* db;
    const char* sql;
    const char* message;
  } cases[] = {
      {"pdb.db", "INSERT INTO payload_data VALUES ('X', '0', 'k', 'v')", "cti_payload_data: PayloadID is invalid."},
      {"pdb.db", "INSERT INTO dependencies VALUES ('X', 'Y', 2)", "cti_dependencies: PayloadID is invalid."},
      {"zmr.db", "INSERT INTO payload_data VALUES ('X', '0', 'k', 'v')", "cti_payload_data: payloadID is invalid."},
      {"vesk.db", "INSERT INTO payload_data VALUES ('X', '0', 'k', 'v')", "cti_payload_data: payloadID is invalid."},
      {"zmr.db", "INSERT INTO collection_data VALUES ('X', '0', 'k', 'v')",
       "cti_collection_data: collectionID is invalid."},
      {"zmr.db", "INSERT INTO trov_collection_payload VALUES ('X', 'X', 0, 0)",
       "cti_trov_collection_payload: collectionID is invalid."},
      {"zmr.db", "INSERT INTO trov_collection_payload VALUES ('C', 'X', 0, 0)",
       "cti_trov_collection_payload: payloadID is invalid."},
      {"vesk.db", "UPDATE trov_collection_payload SET payloadID = 'X'",
       "ctu_trov_collection_payload: payloadID is invalid."},
      {"zmr.db", "INSERT INTO trov_payload_constraint VALUES ('X', 'Y', 1)",
       "cti_trov_payload_constraint: payloadID is invalid."},
      {"zmr.db", "DELETE FROM trov_collection_payload",
       "ctd_trov_collection_payload: Payload must be marked as uninstalled before removing"},
      {"vesk.db", "DELETE FROM trov_collection WHERE collectionID = 'C'",
       "ctd_trov_collection_payload: Payload must be marked as uninstalled before removing"},
      {"Media_db.db", "INSERT INTO PayloadData VALUES ('X', '0', 'k', 'v')", "cti_PayloadData: PayloadID is invalid."},
      {"Media_db.db", "INSERT INTO DependencyData VALUES ('X', 'Y', 't', NULL, NULL, NULL)",
       "cti_DependencyData: PayloadID is invalid."},
  };
  // The cases share the rows inserted above, so a refused statement has to leave them in place for
  // the cases after it.
  for (const Case& c : cases) EXPECT_EQ(run(c.db, c.sql), c.message) << c.db << ": " << c.sql;

  // Through the store a refusal is a constraint failure.
  VeskiDataStore store(box.path("db"), "pdb.db", gPdbSchemas, false, true, kSchemaTypePayload, true, 6);
  ASSERT_EQ(store.status, 0);
  // This 6 is a result code and has nothing to do with the open flags 6 passed to the store above.
  // SQLite's own code for a constraint failure is 19, so callers of queryNR must not compare with
  // that.
  EXPECT_EQ(store.queryNR("INSERT INTO payload_data VALUES ('X', '0', 'k', 'v')"), 6);
  // Once uninstalled, the payload row may go.
  ASSERT_EQ(run("zmr.db", "UPDATE trov_collection_payload SET installState = 0"), "");
  EXPECT_EQ(run("zmr.db", "DELETE FROM trov_collection_payload"), "");
}

// Every family's update checks and delete cascades, on one row set each.
TEST_F(VeskiSchemas, UpdateChecksAndDeleteCascadesOfEveryFamily) {
  ASSERT_EQ(create("zmr.db", gZmrSchemas, kSchemaTypeDefault), 0);
  ASSERT_EQ(create("vesk.db", gVeskSchemas, kSchemaTypeDefault), 0);
  ASSERT_EQ(create("pdb.db", gPdbSchemas, kSchemaTypePayload), 0);
  ASSERT_EQ(dbtest::execAll(file("Media_db.db"), gmediadbSchema_v1), "");
  // These rows need payload P in trov_payload first, because the insert triggers look it up, and
  // collection C ahead of the rows that name it. installState is 0 so that the deletes below are
  // not refused. The Q in the constraint row need not exist: zmr.db has no such payload.
  const std::string trovRows =
      "INSERT INTO trov_collection VALUES ('C', 'P', 0, 0);"
      "INSERT INTO trov_collection_payload VALUES ('C', 'P', 0, 0);"
      "INSERT INTO trov_payload_constraint VALUES ('P', 'Q', 1);"
      "INSERT INTO collection_data VALUES ('C', '0', 'k', 'v');"
      "INSERT INTO payload_data VALUES ('P', '0', 'k', 'v');";
  ASSERT_EQ(run("zmr.db", "INSERT INTO trov_payload VALUES ('P', 'f', 'n', '1');" + trovRows), "");
  // P is the target of ('O', 'P') and the source of ('P', 'Q'). Both rows must be gone once P is
  // deleted, so the cascade has to look at both columns.
  ASSERT_EQ(run("vesk.db", "INSERT INTO trov_payload VALUES ('P', 'f', 'n', '1', 's'), ('Q', 'f', 'n', '2', 's');" +
                               trovRows + "INSERT INTO upgraded_payloads VALUES ('O', 'P'), ('P', 'Q');"),
            "");
  ASSERT_EQ(run("pdb.db", "INSERT INTO payloads (PayloadID) VALUES ('P');"
                          "INSERT INTO dependencies VALUES ('P', 'Q', 2);"
                          "INSERT INTO payload_data VALUES ('P', '0', 'k', 'v');"),
            "");
  // Branding and EULA_Files get one row under the payload's ID and one under the suite's. Deleting
  // the payload may take just the first of each pair.
  ASSERT_EQ(run("Media_db.db", "INSERT INTO Suites VALUES ('S', 'g', 'f', 'd');"
                               "INSERT INTO Payloads VALUES ('P', 'f', 'n', '1', 'core');"
                               "INSERT INTO SuitePayloads VALUES ('S', 'P');"
                               "INSERT INTO PayloadData VALUES ('P', '0', 'k', 'v');"
                               "INSERT INTO DependencyData VALUES ('P', 'Q', 'Requires', NULL, NULL, NULL);"
                               "INSERT INTO Branding VALUES ('P', 'icon', 'x'), ('S', 'icon', 'y');"
                               "INSERT INTO EULA_Files VALUES ('P', 'en', 'e'), ('S', 'en', 'e');"),
            "");
  // An empty message means that the statement is accepted. The one such case adds a second
  // dependency row to pdb.db, which the delete of P later has to remove too.
  struct Refusal {
    const char* db;
    const char* sql;
    const char* message;
  } refusals[] = {
      {"zmr.db", "UPDATE collection_data SET collectionID = 'X'", "ctu_collection_data: collectionID is invalid."},
      {"zmr.db", "UPDATE payload_data SET payloadID = 'X'", "ctu_payload_data: payloadID is invalid."},
      {"zmr.db", "UPDATE trov_collection_payload SET collectionID = 'X'",
       "ctu_trov_collection_payload: collectionID is invalid."},
      {"vesk.db", "UPDATE trov_payload_constraint SET payloadID = 'X'",
       "ctu_trov_payload_constraint: payloadID is invalid."},
      {"pdb.db", "UPDATE dependencies SET PayloadID = 'X'", "ctu_dependencies: PayloadID is invalid."},
      {"pdb.db", "UPDATE payload_data SET PayloadID = 'X'", "ctu_payload_data: PayloadID is invalid."},
      {"pdb.db", "INSERT INTO dependencies VALUES ('P', 'unknown', 0)", ""},  // PayloadIDb is not checked
      {"Media_db.db", "UPDATE PayloadData SET PayloadID = 'X'", "ctu_PayloadData: PayloadID is invalid."},
      {"Media_db.db", "UPDATE DependencyData SET PayloadID = 'X'", "ctu_DependencyData: PayloadID is invalid."},
  };
  for (const Refusal& r : refusals) EXPECT_EQ(run(r.db, r.sql), r.message) << r.db << ": " << r.sql;

  // These deletes work although collection C still names P through a RESTRICT reference. SQLite
  // enforces foreign keys only on connections that turn them on, so the cascades seen here are the
  // work of the triggers.
  ASSERT_EQ(run("zmr.db", "DELETE FROM trov_payload"), "");
  ASSERT_EQ(run("vesk.db", "DELETE FROM trov_payload WHERE payloadID = 'P'"), "");
  ASSERT_EQ(run("pdb.db", "DELETE FROM payloads"), "");
  ASSERT_EQ(run("Media_db.db", "DELETE FROM Payloads"), "");
  // The one collection_data row left in zmr.db shows that deleting a payload does not reach the
  // data of the collection that contained it.
  struct Remaining {
    const char* db;
    const char* sql;
    Strings rows;
  } remaining[] = {
      {"zmr.db", "SELECT count(*) FROM trov_collection_payload", {"0"}},
      {"zmr.db", "SELECT count(*) FROM trov_payload_constraint", {"0"}},
      {"zmr.db", "SELECT count(*) FROM payload_data", {"0"}},
      {"zmr.db", "SELECT count(*) FROM collection_data", {"1"}},
      {"vesk.db", "SELECT count(*) FROM trov_collection_payload", {"0"}},
      {"vesk.db", "SELECT count(*) FROM trov_payload_constraint", {"0"}},
      {"vesk.db", "SELECT count(*) FROM payload_data", {"0"}},
      {"vesk.db", "SELECT count(*) FROM upgraded_payloads", {"0"}},
      {"pdb.db", "SELECT count(*) FROM dependencies", {"0"}},
      {"pdb.db", "SELECT count(*) FROM payload_data", {"0"}},
      {"Media_db.db", "SELECT count(*) FROM PayloadData", {"0"}},
      {"Media_db.db", "SELECT count(*) FROM DependencyData", {"0"}},
      {"Media_db.db", "SELECT count(*) FROM SuitePayloads", {"0"}},
      {"Media_db.db", "SELECT ProductID FROM Branding", {"S"}},
      {"Media_db.db", "SELECT productID FROM EULA_Files", {"S"}},
  };
  for (const Remaining& r : remaining) EXPECT_EQ(dbtest::rows(file(r.db), r.sql), r.rows) << r.db << ": " << r.sql;

  // The payload delete has already emptied SuitePayloads, so a new row is needed; without it the
  // count of 0 would hold even if deleting a suite removed nothing. P2 is in no Payloads row, and
  // the insert is accepted all the same.
  ASSERT_EQ(run("Media_db.db", "INSERT INTO SuitePayloads VALUES ('S', 'P2'); DELETE FROM Suites"), "");
  EXPECT_EQ(dbtest::rows(file("Media_db.db"), "SELECT count(*) FROM SuitePayloads"), Strings{"0"});
}

// Two separate pairs, C with P and D with Q: C is deleted, and D with Q shows that unrelated rows
// survive. zmr.db also loses P, which no collection contains any more, while vesk.db keeps it.
TEST_F(VeskiSchemas, DeletingACollectionDeletesOrphanPayloadsOnlyInTheConfigurationDatabase) {
  ASSERT_EQ(create("zmr.db", gZmrSchemas, kSchemaTypeDefault), 0);
  ASSERT_EQ(create("vesk.db", gVeskSchemas, kSchemaTypeDefault), 0);
  const std::string rowsZmr =
      "INSERT INTO trov_payload VALUES ('P', 'f', 'n', '1'), ('Q', 'f', 'n', '1');"
      "INSERT INTO trov_collection VALUES ('C', 'P', 0, 0), ('D', 'Q', 0, 0);"
      "INSERT INTO trov_collection_payload VALUES ('C', 'P', 0, 0), ('D', 'Q', 0, 0);"
      "INSERT INTO collection_data VALUES ('C', '0', 'k', 'v');";
  std::string rowsVesk = rowsZmr;
  // An INSERT without a column list needs a value for every column, so the payload rows for
  // vesk.db get a fifth one, the signature. 42 is the length of the text searched for: two groups
  // of 20 characters and the ", " between them. Both must change together with rowsZmr; if the
  // text is not found, replace() throws std::out_of_range.
  rowsVesk.replace(rowsVesk.find("('P', 'f', 'n', '1'), ('Q', 'f', 'n', '1')"), 42,
                   "('P', 'f', 'n', '1', 's'), ('Q', 'f', 'n', '1', 's')");
  ASSERT_EQ(run("zmr.db", rowsZmr), "");
  ASSERT_EQ(run("vesk.db", rowsVesk), "");
  for (const char* db : {"zmr.db", "vesk.db"}) {
    // Both payload rows were inserted with installState 0; with 1 the cascade would be refused and
    // the collection would stay.
    ASSERT_EQ(run(db, "DELETE FROM trov_collection WHERE collectionID = 'C'"), "") << db;
    EXPECT_TRUE(dbtest::rows(file(db), "SELECT * FROM collection_data").empty()) << db;
    EXPECT_EQ(dbtest::rows(file(db), "SELECT collectionID FROM trov_collection_payload"), Strings{"D"}) << db;
  }
  EXPECT_EQ(dbtest::rows(file("zmr.db"), "SELECT payloadID FROM trov_payload"), Strings{"Q"});
  EXPECT_EQ(dbtest::rows(file("vesk.db"), "SELECT payloadID FROM trov_payload ORDER BY 1"), (Strings{"P", "Q"}));
}

TEST_F(VeskiSchemas, SharedDatabaseRecordsUpgradesPastIntermediates) {
  ASSERT_EQ(create("vesk.db", gVeskSchemas, kSchemaTypeDefault), 0);
  // The target of a new or changed row is itself looked up. B>C is stored as it is; A>B becomes
  // A>C because B already leads to C; X>Y is stored, and changing its target to A makes it X>C
  // because A leads to C. None of these IDs is in trov_payload, which the insert does not mind.
  ASSERT_EQ(run("vesk.db", "INSERT INTO upgraded_payloads VALUES ('B', 'C'); INSERT INTO upgraded_payloads VALUES "
                           "('A', 'B'); INSERT INTO upgraded_payloads VALUES ('X', 'Y');"
                           "UPDATE upgraded_payloads SET payloadIDUpgraded = 'A' WHERE payloadIDOriginal = 'X';"),
            "");
  EXPECT_EQ(dbtest::rows(file("vesk.db"),
                         "SELECT payloadIDOriginal || '>' || payloadIDUpgraded FROM upgraded_payloads ORDER BY 1"),
            (Strings{"A>C", "B>C", "X>C"}));
}

TEST_F(VeskiSchemas, UpgradingASharedDatabaseShortensChainsOfElevenLinks) {
  makeFolders(box.path("db"));
  ASSERT_EQ(dbtest::execAll(file("vesk.db"), gVeskSchema_v1), "");
  std::string chain;  // p0 -> p1 -> ... -> p11, and a separate q0 -> q1
  // Links go in from the front: when p0>p1 is stored, p1 has no row of its own yet. The file thus
  // holds eleven single steps from p0 to p11, which the upgrade has to shorten.
  for (int i = 0; i < 11; ++i)
    chain += "INSERT INTO upgraded_payloads VALUES ('p" + std::to_string(i) + "', 'p" + std::to_string(i + 1) + "');";
  chain += "INSERT INTO upgraded_payloads VALUES ('q0', 'q1');";
  ASSERT_EQ(run("vesk.db", chain), "");

  // Read-only: the file stays at version 1.
  ASSERT_EQ(create("vesk.db", gVeskSchemas, kSchemaTypeDefault, 1), 0);
  EXPECT_EQ(meta("vesk.db"), (Strings{"schema_compatibility_version=1", "schema_version=1"}));

  ASSERT_EQ(create("vesk.db", gVeskSchemas, kSchemaTypeDefault), 0);
  EXPECT_EQ(meta("vesk.db"), (Strings{"schema_compatibility_version=1", "schema_version=2"}));
  Strings expected;
  // After the upgrade all eleven rows point straight at the end of the chain, so p0>p1 has become
  // p0>p11. q0>q1 is already as short as it can be and must stay unchanged.
  for (int i = 0; i < 11; ++i) expected.push_back("p" + std::to_string(i) + ">p11");
  expected.push_back("q0>q1");
  // Counting order is not text order: "p10>p11" sorts before "p1>p11", because '0' comes before
  // '>'. The query sorts the joined strings by bytes as well, so both sides agree.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(dbtest::rows(file("vesk.db"),
                         "SELECT payloadIDOriginal || '>' || payloadIDUpgraded FROM upgraded_payloads ORDER BY 1"),
            expected);
}

}  // namespace
