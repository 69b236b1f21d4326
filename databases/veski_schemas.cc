/*
 * Holds the SQL that creates and upgrades five families of SQLite files, as constant arrays.
 * Macros carry the statements that families share and expand into one or more entries of a
 * statement list; the lists are then gathered per family in version order. Within a list, a table
 * stands before the triggers on it, because SQLite refuses a trigger on a missing table. Triggers
 * do much of the checking and clean-up, since SQLite enforces REFERENCES only on connections that
 * have foreign keys switched on.
 */
#include "databases/veski_schemas.h"

// The meta table every file carries (the media database from version 2 on).
#define ZEV_META_TABLE "CREATE TABLE zmr_meta (key TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY (key))"
// Expands to two list entries and must follow ZEV_META_TABLE. The value column has TEXT affinity,
// so the number 1 is stored as the text '1'.
#define ZEV_META_ROWS_1                                                      \
  "INSERT INTO zmr_meta (key, value) VALUES ('schema_version', 1)",          \
      "INSERT INTO zmr_meta (key, value) VALUES ('schema_compatibility_version', 1)"

// value may be NULL, so a key can be present without a value.
#define ZEV_DOMAIN_DATA                                                                             \
  "CREATE TABLE domain_data (domain TEXT NOT NULL, subDomain TEXT NOT NULL, key TEXT NOT NULL, " \
  "value TEXT, PRIMARY KEY (domain, subDomain, key))"

// Tables and triggers the configuration and shared installer databases share.
#define ZEV_TROV_COLLECTION                                                                       \
  "CREATE TABLE trov_collection (collectionID TEXT NOT NULL, collectionPayloadID TEXT NOT NULL " \
  "REFERENCES trov_payload (payloadID) ON DELETE RESTRICT, tsInstalled INT, tsModified INT, "     \
  "PRIMARY KEY (collectionID))"
// A payload can be in several collections, with an installState of its own in each. The default of
// 0 matters: ctd_trov_collection_payload lets only rows in state 0 be deleted.
#define ZEV_TROV_COLLECTION_PAYLOAD                                                                        \
  "CREATE TABLE trov_collection_payload (collectionID TEXT NOT NULL REFERENCES trov_collection "          \
  "(collectionID) ON DELETE CASCADE, payloadID TEXT NOT NULL REFERENCES trov_payload (payloadID) ON "     \
  "DELETE RESTRICT, installState INT NOT NULL DEFAULT 0, tsInstalled INTEGER, PRIMARY KEY (collectionID, " \
  "payloadID))"
// payloadIDb has no REFERENCES, so a constraint may name a payload that is not in trov_payload.
// With constraintType in the key, one pair of payloads can carry types 1 and 2 side by side, but
// not type 1 twice.
#define ZEV_TROV_PAYLOAD_CONSTRAINT                                                                 \
  "CREATE TABLE trov_payload_constraint (payloadID TEXT NOT NULL REFERENCES trov_payload "         \
  "(payloadID) ON DELETE CASCADE, payloadIDb TEXT NOT NULL, constraintType INTEGER NOT NULL, "      \
  "PRIMARY KEY (payloadID, payloadIDb, constraintType))"
// The reference has no ON DELETE action, so ctd_trov_collection has to delete these rows. Without
// that they would be left behind, or would block the delete where foreign keys are enforced.
#define ZEV_COLLECTION_DATA                                                                          \
  "CREATE TABLE collection_data (collectionID TEXT NOT NULL REFERENCES trov_collection "            \
  "(collectionID), domain TEXT NOT NULL, key TEXT NOT NULL, value TEXT, PRIMARY KEY (collectionID, " \
  "domain, key))"
#define ZEV_TROV_PAYLOAD_DATA                                                                          \
  "CREATE TABLE payload_data (payloadID TEXT NOT NULL REFERENCES trov_payload (payloadID), domain "   \
  "TEXT NOT NULL, key TEXT NOT NULL, value TEXT, PRIMARY KEY (payloadID, domain, key))"

// A check trigger: aborts when no row of `parent` has the new `column`.
#define ZEV_CHECK(name, when, table, parent, column, message)                                   \
  "CREATE TRIGGER " name " BEFORE " when " ON " table " FOR EACH ROW BEGIN SELECT RAISE(ABORT, '" \
  message "') WHERE NOT EXISTS (SELECT 1 FROM " parent " WHERE " column " = NEW." column "); END"

// Four entries; both tables must come earlier in the list. UPDATE is checked as well as INSERT,
// because changing an id can orphan a row too.
#define ZEV_TROV_CHECKS_DATA                                                                       \
  ZEV_CHECK("cti_collection_data", "INSERT", "collection_data", "trov_collection", "collectionID", \
            "cti_collection_data: collectionID is invalid."),                                       \
      ZEV_CHECK("ctu_collection_data", "UPDATE", "collection_data", "trov_collection", "collectionID", \
                "ctu_collection_data: collectionID is invalid."),                                      \
      ZEV_CHECK("cti_payload_data", "INSERT", "payload_data", "trov_payload", "payloadID",             \
                "cti_payload_data: payloadID is invalid."),                                            \
      ZEV_CHECK("ctu_payload_data", "UPDATE", "payload_data", "trov_payload", "payloadID",             \
                "ctu_payload_data: payloadID is invalid.")

// A link row has two parents, hence two checks. The collection is tested first, so when both ids
// are unknown the message names collectionID. name must be a string literal, as it is pasted into
// the messages too.
#define ZEV_TROV_COLLECTION_PAYLOAD_CHECK(name, when)                                                  \
  "CREATE TRIGGER " name " BEFORE " when                                                               \
  " ON trov_collection_payload FOR EACH ROW BEGIN SELECT RAISE(ABORT, '" name                          \
  ": collectionID is invalid.') WHERE NOT EXISTS (SELECT 1 FROM trov_collection WHERE collectionID = " \
  "NEW.collectionID); SELECT RAISE(ABORT, '" name                                                      \
  ": payloadID is invalid.') WHERE NOT EXISTS (SELECT 1 FROM trov_payload WHERE payloadID = "          \
  "NEW.payloadID); END"

// The delete trigger also stops indirect deletes: ctd_trov_collection and ctd_trov_payload remove
// link rows, and a single one with installState 1 makes RAISE(ABORT) undo the whole outer
// statement. The state has to be set to 0 first.
#define ZEV_TROV_CHECKS_COLLECTION_PAYLOAD                                                           \
  ZEV_TROV_COLLECTION_PAYLOAD_CHECK("cti_trov_collection_payload", "INSERT"),                         \
      ZEV_TROV_COLLECTION_PAYLOAD_CHECK("ctu_trov_collection_payload", "UPDATE"),                     \
      "CREATE TRIGGER ctd_trov_collection_payload BEFORE DELETE ON trov_collection_payload FOR EACH " \
      "ROW WHEN OLD.installState <> 0 BEGIN SELECT RAISE(ABORT, 'ctd_trov_collection_payload: "       \
      "Payload must be marked as uninstalled before removing'); END",                                 \
      ZEV_CHECK("cti_trov_payload_constraint", "INSERT", "trov_payload_constraint", "trov_payload",   \
                "payloadID", "cti_trov_payload_constraint: payloadID is invalid."),                   \
      ZEV_CHECK("ctu_trov_payload_constraint", "UPDATE", "trov_payload_constraint", "trov_payload",   \
                "payloadID", "ctu_trov_payload_constraint: payloadID is invalid.")

extern "C" {

// Deleting a collection also deletes the payloads left in no collection. With P1 linked to C1 and
// C2, and P2 to C1 alone, deleting C1 drops P2 and keeps P1. The link rows must go first, or P2
// would still count as linked. Payloads that never had a link are caught by the same query. Each
// payload deleted this way fires ctd_trov_payload, which clears its constraints and data.
const char* const gZmrSchema_v1[] = {
    ZEV_META_TABLE,
    "CREATE TABLE trov_payload (payloadID TEXT NOT NULL, productFamily TEXT NOT NULL, productName TEXT "
    "NOT NULL, version TEXT NOT NULL, PRIMARY KEY (payloadID))",
    ZEV_TROV_COLLECTION,
    ZEV_TROV_COLLECTION_PAYLOAD,
    ZEV_TROV_PAYLOAD_CONSTRAINT,
    ZEV_COLLECTION_DATA,
    ZEV_TROV_PAYLOAD_DATA,
    ZEV_DOMAIN_DATA,
    "CREATE TRIGGER ctd_trov_payload BEFORE DELETE ON trov_payload FOR EACH ROW BEGIN DELETE FROM "
    "trov_collection_payload WHERE payloadID = OLD.payloadID; DELETE FROM trov_payload_constraint WHERE "
    "payloadID = OLD.payloadID; DELETE FROM payload_data WHERE payloadID = OLD.payloadID; END",
    ZEV_TROV_CHECKS_DATA,
    "CREATE TRIGGER ctd_trov_collection BEFORE DELETE ON trov_collection FOR EACH ROW BEGIN DELETE FROM "
    "trov_collection_payload WHERE collectionID = OLD.collectionID; DELETE FROM trov_payload WHERE "
    "payloadID IN (SELECT p.payloadID FROM trov_payload p LEFT JOIN trov_collection_payload c ON "
    "p.payloadID = c.payloadID WHERE c.payloadID IS NULL); DELETE FROM collection_data WHERE "
    "collectionID = OLD.collectionID; END",
    ZEV_TROV_CHECKS_COLLECTION_PAYLOAD,
    ZEV_META_ROWS_1,
    nullptr,
};

// Version 2 has no statements, so nothing here raises schema_version from the 1 that version 1
// wrote. The empty list still has to exist to hold its place in gZmrSchemas.
const char* const gZmrSchema_v2[] = {nullptr};

// Position gives the version, so a new one goes just before the null; inserting it elsewhere would
// renumber those after it. An empty version is a non-null pointer to a null entry and does not end
// the table early.
const VeskiSchemaVersion gZmrSchemas[] = {gZmrSchema_v1, gZmrSchema_v2, nullptr};

// Settings only: without payload tables there are no parents to check, so no triggers either.
const char* const gHbSchema_v1[] = {ZEV_META_TABLE, ZEV_DOMAIN_DATA, ZEV_META_ROWS_1, nullptr};

const char* const gHbSchema_v2[] = {nullptr};

const VeskiSchemaVersion gHbSchemas[] = {gHbSchema_v1, gHbSchema_v2, nullptr};

// Unlike its namesake in gZmrSchema_v1, ctd_trov_collection leaves payloads in place even when no
// collection uses them any more. payloadIDOriginal alone is the key of upgraded_payloads, so a
// payload has at most one upgrade target. ctd_trov_payload removes upgrade rows that name the
// payload on either side, since both columns reference trov_payload.
const char* const gVeskSchema_v1[] = {
    ZEV_META_TABLE,
    "CREATE TABLE trov_payload (payloadID TEXT NOT NULL, productFamily TEXT NOT NULL, productName TEXT "
    "NOT NULL, version TEXT NOT NULL, signature TEXT NOT NULL, PRIMARY KEY (payloadID))",
    ZEV_TROV_COLLECTION,
    ZEV_TROV_COLLECTION_PAYLOAD,
    ZEV_TROV_PAYLOAD_CONSTRAINT,
    ZEV_COLLECTION_DATA,
    ZEV_TROV_PAYLOAD_DATA,
    "CREATE TABLE upgraded_payloads (payloadIDOriginal TEXT NOT NULL REFERENCES trov_payload (payloadID), "
    "payloadIDUpgraded TEXT NOT NULL REFERENCES trov_payload (payloadID), PRIMARY KEY (payloadIDOriginal))",
    "CREATE TRIGGER ctd_trov_payload BEFORE DELETE ON trov_payload FOR EACH ROW BEGIN DELETE FROM "
    "trov_collection_payload WHERE payloadID = OLD.payloadID; DELETE FROM trov_payload_constraint WHERE "
    "payloadID = OLD.payloadID; DELETE FROM payload_data WHERE payloadID = OLD.payloadID; DELETE FROM "
    "upgraded_payloads WHERE payloadIDOriginal = OLD.payloadID; DELETE FROM upgraded_payloads WHERE "
    "payloadIDUpgraded = OLD.payloadID; END",
    ZEV_TROV_CHECKS_DATA,
    "CREATE TRIGGER ctd_trov_collection BEFORE DELETE ON trov_collection FOR EACH ROW BEGIN DELETE FROM "
    "trov_collection_payload WHERE collectionID = OLD.collectionID; DELETE FROM collection_data WHERE "
    "collectionID = OLD.collectionID; END",
    ZEV_TROV_CHECKS_COLLECTION_PAYLOAD,
    ZEV_META_ROWS_1,
    nullptr,
};

// One run moves every A -> B with B -> C one link on, to A -> C; the set of
// rows to move is taken once, at the start of the run.
#define ZEV_SHORTEN_UPGRADE_CHAINS                                                                      \
  "UPDATE upgraded_payloads SET payloadIDUpgraded = (SELECT u2.payloadIDUpgraded FROM "             \
  "upgraded_payloads u2 WHERE u2.payloadIDOriginal = upgraded_payloads.payloadIDUpgraded) "     \
  "WHERE payloadIDOriginal IN (SELECT u1.payloadIDOriginal FROM upgraded_payloads u1, "           \
  "upgraded_payloads u2 WHERE u1.payloadIDUpgraded = u2.payloadIDOriginal)"

// With B -> C stored, writing A -> B ends as A -> C. The trigger runs AFTER the write so that the
// row is there to update. On an insert, that update fires the UPDATE trigger in turn, which goes
// on to D if C -> D exists; by default SQLite does not let a trigger fire itself again.
#define ZEV_FOLLOW_UPGRADE(name, when)                                                                   \
  "CREATE TRIGGER " name " AFTER " when                                                                  \
  " ON upgraded_payloads FOR EACH ROW WHEN NEW.payloadIDUpgraded IN (SELECT payloadIDOriginal FROM "     \
  "upgraded_payloads) BEGIN UPDATE upgraded_payloads SET payloadIDUpgraded = (SELECT DISTINCT "          \
  "payloadIDUpgraded FROM upgraded_payloads WHERE payloadIDOriginal = NEW.payloadIDUpgraded) WHERE "     \
  "payloadIDOriginal = NEW.payloadIDOriginal; END"

// Each run at least doubles how far a row reaches, because the links it follows move too. In A ->
// B -> C -> D -> E, A points to C or beyond after one run and to E after two, so ten runs cover
// chains of 1024 links. The triggers are created after the runs, so the bulk updates do not fire
// them.
const char* const gVeskSchema_v2[] = {
    "UPDATE zmr_meta SET value = 2 WHERE key = 'schema_version'",
    ZEV_SHORTEN_UPGRADE_CHAINS,
    ZEV_SHORTEN_UPGRADE_CHAINS,
    ZEV_SHORTEN_UPGRADE_CHAINS,
    ZEV_SHORTEN_UPGRADE_CHAINS,
    ZEV_SHORTEN_UPGRADE_CHAINS,
    ZEV_SHORTEN_UPGRADE_CHAINS,
    ZEV_SHORTEN_UPGRADE_CHAINS,
    ZEV_SHORTEN_UPGRADE_CHAINS,
    ZEV_SHORTEN_UPGRADE_CHAINS,
    ZEV_SHORTEN_UPGRADE_CHAINS,
    ZEV_FOLLOW_UPGRADE("insert_upgraded_payloads", "INSERT"),
    ZEV_FOLLOW_UPGRADE("update_upgraded_payloads", "UPDATE"),
    nullptr,
};

const VeskiSchemaVersion gVeskSchemas[] = {gVeskSchema_v1, gVeskSchema_v2, nullptr};

// The trigger's name becomes the prefix of its message: "cti_dependencies" gives
// 'cti_dependencies: PayloadID is invalid.'
#define ZEV_PDB_CHECK(name, when, table)                                                         \
  ZEV_CHECK(name, when, table, "payloads", "PayloadID", name ": PayloadID is invalid.")

// dependencies refers to dependency_type before that table is created, which SQLite allows. Its
// key leaves out type, so a pair of payloads has a single dependency type. upgraded_payloads is
// keyed on both columns, so one original may have several upgrades, and the original need not be
// in payloads. ctd_payloads does not touch upgraded_payloads.
const char* const gpdbSchema_v1[] = {
    ZEV_META_TABLE,
    "CREATE TABLE payloads (PayloadID TEXT NOT NULL, productFamily TEXT, productName TEXT, version TEXT, "
    "signature TEXT, installState INT NOT NULL DEFAULT 0, installTime INT, PRIMARY KEY (PayloadID))",
    "CREATE TABLE dependencies (PayloadID TEXT NOT NULL REFERENCES payloads (PayloadID) ON DELETE "
    "CASCADE, PayloadIDb TEXT NOT NULL, type INTEGER NOT NULL REFERENCES dependency_type (type), PRIMARY "
    "KEY (PayloadID, PayloadIDb))",
    "CREATE TABLE dependency_type (type INTEGER NOT NULL, description TEXT NOT NULL, PRIMARY KEY (type))",
    "CREATE TABLE payload_data (PayloadID TEXT NOT NULL REFERENCES payloads (PayloadID), domain TEXT NOT "
    "NULL, key TEXT NOT NULL, value TEXT, PRIMARY KEY (PayloadID, domain, key))",
    "CREATE TABLE upgraded_payloads (payloadIDOriginal TEXT NOT NULL, payloadIDUpgraded TEXT NOT NULL "
    "REFERENCES payloads (PayloadID), PRIMARY KEY (payloadIDOriginal, payloadIDUpgraded))",
    "CREATE TABLE user_actions (product_id TEXT NOT NULL, actor TEXT, time_action TEXT NOT NULL)",
    "CREATE TRIGGER ctd_payloads BEFORE DELETE ON payloads FOR EACH ROW BEGIN DELETE FROM dependencies "
    "WHERE PayloadID = OLD.PayloadID; DELETE FROM payload_data WHERE PayloadID = OLD.PayloadID; END",
    ZEV_PDB_CHECK("cti_dependencies", "INSERT", "dependencies"),
    ZEV_PDB_CHECK("ctu_dependencies", "UPDATE", "dependencies"),
    ZEV_PDB_CHECK("cti_payload_data", "INSERT", "payload_data"),
    ZEV_PDB_CHECK("ctu_payload_data", "UPDATE", "payload_data"),
    ZEV_META_ROWS_1,
    "INSERT INTO dependency_type (type, description) VALUES (0, 'Conflicts')",
    "INSERT INTO dependency_type (type, description) VALUES (1, 'Upgrades')",
    "INSERT INTO dependency_type (type, description) VALUES (2, 'Requires')",
    "INSERT INTO dependency_type (type, description) VALUES (3, 'Required')",
    "INSERT INTO dependency_type (type, description) VALUES (4, 'Critical')",
    "INSERT INTO dependency_type (type, description) VALUES (5, 'Recommended')",
    "INSERT INTO dependency_type (type, description) VALUES (6, 'loadPatch')",
    "INSERT INTO dependency_type (type, description) VALUES (7, 'loadLangPack')",
    nullptr,
};

const VeskiSchemaVersion gPdbSchemas[] = {gpdbSchema_v1, nullptr};

// PayloadIDb is not checked: in DependencyData it may be NULL or name an unknown payload.
#define ZEV_MDB_CHECK(name, when, table) \
  ZEV_CHECK(name, when, table, "Payloads", "PayloadID", name ": PayloadID is invalid.")

// Writes no version rows, as zmr_meta first appears in version 2. ctd_Payloads also clears
// Branding and EULA_Files rows whose product id equals the deleted PayloadID. The key of
// DependencyData has nullable columns, and SQLite treats NULLs there as distinct, so two otherwise
// equal rows with a NULL version are both accepted.
const char* const gmediadbSchema_v1[] = {
    "CREATE TABLE Suites (ProductID TEXT NOT NULL, group_name TEXT NOT NULL, group_family TEXT NOT NULL, "
    "display_name TEXT NOT NULL, PRIMARY KEY (ProductID))",
    "CREATE TABLE SuitePayloads (ProductID TEXT NOT NULL REFERENCES Suites (ProductID), PayloadID TEXT "
    "NOT NULL REFERENCES Payloads (PayloadID), PRIMARY KEY (ProductID, PayloadID))",
    "CREATE TABLE Payloads (PayloadID TEXT NOT NULL, payload_family TEXT NOT NULL, payload_name TEXT NOT "
    "NULL, payload_version TEXT NOT NULL, payload_type TEXT NOT NULL, PRIMARY KEY (PayloadID))",
    "CREATE TABLE Branding (ProductID TEXT NOT NULL REFERENCES Suites (ProductID), resource_type TEXT NOT "
    "NULL, resource_data TEXT NOT NULL, PRIMARY KEY (ProductID, resource_type))",
    "CREATE TABLE PayloadData (PayloadID TEXT NOT NULL REFERENCES Payloads (PayloadID), domain TEXT NOT "
    "NULL, key TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY (PayloadID, domain, key))",
    "CREATE TABLE DependencyData (PayloadID TEXT NOT NULL REFERENCES Payloads (PayloadID), PayloadIDb "
    "TEXT, type TEXT NOT NULL, product_family TEXT, product_name TEXT, version TEXT, PRIMARY KEY "
    "(PayloadID, PayloadIDb, type, product_family, product_name, version))",
    "CREATE TABLE EULA_Files (productID TEXT NOT NULL, langCode TEXT NOT NULL, eula TEXT NOT NULL, PRIMARY "
    "KEY (productID, langCode))",
    "CREATE TRIGGER ctd_Suites BEFORE DELETE ON Suites FOR EACH ROW BEGIN DELETE FROM SuitePayloads WHERE "
    "ProductID = OLD.ProductID; END",
    "CREATE TRIGGER ctd_Payloads BEFORE DELETE ON Payloads FOR EACH ROW BEGIN DELETE FROM DependencyData "
    "WHERE PayloadID = OLD.PayloadID; DELETE FROM PayloadData WHERE PayloadID = OLD.PayloadID; DELETE "
    "FROM Branding WHERE ProductID = OLD.PayloadID; DELETE FROM EULA_Files WHERE productID = "
    "OLD.PayloadID; DELETE FROM SuitePayloads WHERE PayloadID = OLD.PayloadID; END",
    ZEV_MDB_CHECK("cti_PayloadData", "INSERT", "PayloadData"),
    ZEV_MDB_CHECK("ctu_PayloadData", "UPDATE", "PayloadData"),
    ZEV_MDB_CHECK("cti_DependencyData", "INSERT", "DependencyData"),
    ZEV_MDB_CHECK("ctu_DependencyData", "UPDATE", "DependencyData"),
    nullptr,
};

// IF NOT EXISTS and OR REPLACE let this list run again on a file that already has its result. A
// text is stored once per eula_hash: if two languages refer to one hash, deleting the first
// reference keeps the text and deleting the second drops it. ctd_eula_content must run AFTER the
// delete, or the departing reference would still count. It sweeps the whole table, so a text
// stored before its reference can be lost to a delete in between.
const char* const gmediadbSchema_v2[] = {
    "CREATE TABLE IF NOT EXISTS zmr_meta (key TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY (key))",
    "CREATE TABLE IF NOT EXISTS EULA_Ref (productID TEXT NOT NULL, langCode TEXT NOT NULL, eula_hash TEXT "
    "NOT NULL, PRIMARY KEY (productID, langCode))",
    "CREATE TABLE IF NOT EXISTS EULA_Content (eula_hash TEXT NOT NULL, Content TEXT NOT NULL, PRIMARY KEY "
    "(eula_hash))",
    "CREATE TRIGGER IF NOT EXISTS ctd_Payloads_v2 BEFORE DELETE ON Payloads FOR EACH ROW BEGIN DELETE FROM "
    "EULA_Ref WHERE productID = OLD.PayloadID; END",
    "CREATE TRIGGER IF NOT EXISTS ctd_eula_content AFTER DELETE ON EULA_Ref FOR EACH ROW BEGIN DELETE FROM "
    "EULA_Content WHERE eula_hash NOT IN (SELECT eula_hash FROM EULA_Ref); END",
    "INSERT OR REPLACE INTO zmr_meta (key, value) VALUES ('schema_version', 2)",
    "INSERT OR REPLACE INTO zmr_meta (key, value) VALUES ('schema_compatibility_version', 1)",
    nullptr,
};

// Extends the clean-up chain: deleting a payload removes its EULA_Ref rows, then EULA_Content
// without references, then the EULA_Version rows of those texts. Each step is fired by the one
// before it.
const char* const gmediadbSchema_v3[] = {
    "CREATE TABLE IF NOT EXISTS EULA_Version (eula_hash TEXT NOT NULL, Version TEXT NOT NULL, Reserved "
    "TEXT, PRIMARY KEY (eula_hash))",
    "CREATE TRIGGER IF NOT EXISTS ctd_eula_version AFTER DELETE ON EULA_Content FOR EACH ROW BEGIN DELETE "
    "FROM EULA_Version WHERE eula_hash NOT IN (SELECT eula_hash FROM EULA_Content); END",
    "INSERT OR REPLACE INTO zmr_meta (key, value) VALUES ('schema_version', 3)",
    "INSERT OR REPLACE INTO zmr_meta (key, value) VALUES ('schema_compatibility_version', 1)",
    nullptr,
};

const VeskiSchemaVersion gMdbSchemas[] = {gmediadbSchema_v1, gmediadbSchema_v2, gmediadbSchema_v3, nullptr};

}  // extern "C"
