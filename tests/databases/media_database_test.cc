/*
 * Tests the mdb readers, the openers and GetSetupManifest on a small product medium. The fixture
 * builds Media_db.db from three schema steps, seeds it by path and then opens a session on its
 * folder; the readers answer from those rows. List readers return null-terminated arrays and
 * record readers fill structs. Results are compared as numbers: 8 for nothing found, 9 for a
 * session without a store, 10 for a refused null argument and 12 where the tables do not exist.
 * Two tests go without the fixture, because they start from absent or empty databases or a bare
 * session.
 */
#include "databases/media_database.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iterator>
#include <string>
#include <vector>

#include "databases/base64.h"
#include "databases/veski_files.h"
#include "databases/veski_schemas.h"
#include "databases/veski_session.h"
#include "tests/support/db_test_util.h"
#include "tests/support/sandbox.h"

namespace {

using testing_support::Sandbox;
using testing_support::makeFolders;
using testing_support::writeFile;
using Strings = std::vector<std::string>;

// Stored as a payload id with its quote doubled; a reader that pasted it into SQL unescaped would
// end the string early and run the DROP.
constexpr char kHostile[] = "it's'; DROP TABLE Suites; --";

// A medium: <root>/medium with a version 3 "Media_db.db" and its rows.
class MediaDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    makeFolders(medium());
    const std::string db = medium() + "/Media_db.db";
    for (const char* const* version : {gmediadbSchema_v1, gmediadbSchema_v2, gmediadbSchema_v3}) {
      ASSERT_EQ(dbtest::execAll(db, version), "");
    }
    // The rows are chosen to tell the readers apart. P2 is a patch, which the inventory leaves
    // out; P3 has its ChannelID in domain 5, so reads bound to domain 0 miss it. S2 is both a
    // product and a payload, with an empty JQVersion, and its English EULA reference names a hash
    // without content. The French text of S1 exists just in EULA_Files.
    ASSERT_EQ(dbtest::exec(db,
                           "INSERT INTO Suites VALUES ('S1', 'g1', 'fam1', 'Suite One'), ('S2', 'g2', 'fam2', 'Two');"
                           "INSERT INTO Payloads VALUES ('P1', 'pfam', 'pname', '1.0', 'core'),"
                           " ('P2', 'pfam2', 'pname2', '2.0', 'patch'), ('P3', 'f', 'n', '3', 'core'),"
                           " ('S2', 'f', 'n', '1', 'core'),"
                           " ('it''s''; DROP TABLE Suites; --', 'f', 'n', '1', 'core');"
                           "INSERT INTO SuitePayloads VALUES ('S1', 'P1'), ('S1', 'P2'), ('S2', 'P1');"
                           "INSERT INTO PayloadData VALUES ('P1', '0', 'ChannelID', 'ch'), ('P2', '0', 'ChannelID', 'ch'),"
                           " ('P3', '5', 'ChannelID', 'ch'), ('P1', '0', 'JQVersion', '7'), ('S2', '0', 'JQVersion', ''),"
                           " ('it''s''; DROP TABLE Suites; --', '0', 'k', 'hostile value');"
                           "INSERT INTO Branding VALUES ('P1', 'icon', 'aWNvbg==');"
                           "INSERT INTO DependencyData VALUES ('P1', 'P3', 'Requires', NULL, 'prod', '1'),"
                           " ('P1', NULL, 'Conflicts', 'fam', 'prod2', '2');"
                           "INSERT INTO EULA_Ref VALUES ('S1', 'en', 'h1'), ('S2', 'en', 'gone');"
                           "INSERT INTO EULA_Content VALUES ('h1', 'Terms \xc3\xa9');"
                           "INSERT INTO EULA_Files VALUES ('S1', 'fr', 'texte'), ('S2', 'en', 'plain terms'),"
                           " ('S3', 'de', 'nur Dateien');"),
              "");
    makeFolders(medium() + "/payloads");
    ASSERT_EQ(mdbOpenSessionWithPath(&session, medium().c_str(), false), 0);
    ASSERT_NE(session, nullptr);
  }
  void TearDown() override {
    if (session) {
      EXPECT_EQ(mdbCloseSession(session), 0);
    }
  }
  std::string medium() const { return box.path("medium"); }
  Sandbox box;
  VeskiSession* session = nullptr;
};

// Row order is not part of the expectations, so lists are put in byte order before they are
// compared.
Strings sorted(const char* const* list) {
  Strings out = dbtest::list(list);
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(MediaDatabase, ListReadersAnswerTheirRows) {
  struct Case {
    const char* name;
    // The lambdas capture nothing and so convert to this plain pointer type; they fix the extra
    // arguments, which lets readers with different signatures share one table.
    veskiResult (*read)(VeskiSession*, const char***);
    veskiResult result;
    Strings rows;
  } cases[] = {
      {"product ids", [](VeskiSession* s, const char*** l) { return mdbGetProductIDList(s, l); }, 0, {"S1", "S2"}},
      {"payloads", [](VeskiSession* s, const char*** l) { return mdbGetPayloads(s, l); }, 0,
       {"P1", "P2", "P3", "S2", kHostile}},
      {"product payloads", [](VeskiSession* s, const char*** l) { return mdbGetProductPayloads(s, "S1", l); }, 0,
       {"P1", "P2"}},
      {"payload products", [](VeskiSession* s, const char*** l) { return mdbGetPayloadProducts(s, "P1", l); }, 0,
       {"S1", "S2"}},
      {"inventory leaves out patches, any domain",
       [](VeskiSession* s, const char*** l) { return mdbGetPayloadsForInventory(s, "ch", l); }, 0, {"P1", "P3"}},
      {"dependencies of a type",
       [](VeskiSession* s, const char*** l) { return mdbGetDependencyPayloadListOfType(s, "P1", "Requires", l); }, 0,
       {"P3"}},
      {"payload ids by value",
       [](VeskiSession* s, const char*** l) { return mdbGetPayloadIDList(s, 0, "ChannelID", "ch", l); }, 0,
       {"P1", "P2"}},
      {"hostile text finds its row",
       [](VeskiSession* s, const char*** l) { return mdbGetPayloadIDList(s, 0, "k", "hostile value", l); }, 0,
       {kHostile}},
      {"no rows", [](VeskiSession* s, const char*** l) { return mdbGetProductPayloads(s, kHostile, l); }, 8, {}},
  };
  for (const Case& c : cases) {
    const char** list = nullptr;
    EXPECT_EQ(c.read(session, &list), c.result) << c.name;
    ASSERT_NE(list, nullptr) << c.name;
    EXPECT_EQ(sorted(list), c.rows) << c.name;
  }
  EXPECT_EQ(dbtest::rows(medium() + "/Media_db.db", "SELECT count(*) FROM Suites"), Strings{"2"});
}

TEST_F(MediaDatabase, DependencyPairsKeepANullPayloadIDb) {
  const char** list = nullptr;
  // The list is flat: cells 0 and 1 are the first pair, 2 and 3 the second, and cell 4 ends it. A
  // loop that stopped at the first null would lose the Conflicts row, whose PayloadIDb is null.
  ASSERT_EQ(mdbGetDependencyData(session, "P1", &list), 0);
  Strings pairs;
  // Two rows of two cells, then the terminator (a null cell may come first).
  for (int i = 0; i < 4; i += 2) pairs.push_back(std::string(list[i] ? list[i] : "NULL") + "," + list[i + 1]);
  EXPECT_EQ(list[4], nullptr);
  std::sort(pairs.begin(), pairs.end());
  EXPECT_EQ(pairs, (Strings{"NULL,Conflicts", "P3,Requires"}));
}

TEST_F(MediaDatabase, SingleValueReaders) {
  const char* value = nullptr;
  ASSERT_EQ(mdbGetPayloadData(session, "P1", 0, "ChannelID", &value), 0);
  EXPECT_STREQ(value, "ch");
  // P3 has this key in domain 5, not 0; the failed read also clears the value left by the call
  // before.
  EXPECT_EQ(mdbGetPayloadData(session, "P3", 0, "ChannelID", &value), 8);
  EXPECT_EQ(value, nullptr);
  ASSERT_EQ(mdbGetPayloadData(session, kHostile, 0, "k", &value), 0);
  EXPECT_STREQ(value, "hostile value");
  // Branding comes back exactly as stored, still in Base64; the text would decode to "icon".
  ASSERT_EQ(mdbGetBrandingData(session, "P1", "icon", &value), 0);
  EXPECT_STREQ(value, "aWNvbg==");
}

TEST_F(MediaDatabase, NullArgumentsAnswer10) {
  const char* value = nullptr;
  const char** list = nullptr;
  MdbProduct product{};
  MdbDependency* deps = nullptr;
  char* manifest = nullptr;
  // The index in the failure message counts from 0, so call 3 is the payload read without an
  // output pointer. mdbGetJQVersion refuses a null session here because the product is null too;
  // with a product it answers the default.
  const veskiResult results[] = {
      mdbGetPayloadData(nullptr, "P1", 0, "k", &value),
      mdbGetPayloadData(session, nullptr, 0, "k", &value),
      mdbGetPayloadData(session, "P1", 0, nullptr, &value),
      mdbGetPayloadData(session, "P1", 0, "k", nullptr),
      mdbGetBrandingData(session, "P1", nullptr, &value),
      mdbGetDependencyData(session, "P1", nullptr),
      mdbGetProductPayloads(session, nullptr, &list),
      mdbGetProductIDList(nullptr, &list),
      mdbGetPayloadProducts(session, nullptr, &list),
      mdbGetPayloads(session, nullptr),
      mdbGetPayloadsForInventory(session, nullptr, &list),
      mdbGetDependencyPayloadListOfType(session, "P1", nullptr, &list),
      mdbGetPayloadIDList(session, 0, "k", nullptr, &list),
      mdbGetProduct(session, nullptr, &product),
      mdbGetPayload(session, "P1", nullptr),
      mdbGetDependencyDataEx(nullptr, "P1", &deps),
      mdbGetEulaDataRaw(session, "S1", nullptr, &value),
      mdbGetEulaData(session, nullptr, "en", &value),
      mdbGetEulaLanguageList(session, "S1", nullptr),
      mdbGetJQVersion(session, nullptr, "S1"),
      mdbGetJQVersion(nullptr, &value, nullptr),
      GetSetupManifest(session, nullptr, &manifest),
      mdbOpenSessionWithPath(nullptr, "x", false),
      mdbOpenSessionWithPath(&session, nullptr, false),
      mdbOpenSessionNoCreate(nullptr, 6),
      mdbOpenSession(nullptr, 6),
      mdbCloseSession(nullptr),
      mdbSessionCommit(nullptr),
      mdbSessionRollback(nullptr),
  };
  for (size_t i = 0; i < std::size(results); ++i) EXPECT_EQ(results[i], 10) << "call " << i;
}

TEST_F(MediaDatabase, RecordReadersFillRecordsInFieldOrder) {
  MdbProduct product{};
  ASSERT_EQ(mdbGetProduct(session, "S1", &product), 0);
  EXPECT_STREQ(product.ProductID, "S1");
  EXPECT_STREQ(product.group_name, "g1");
  EXPECT_STREQ(product.group_family, "fam1");
  EXPECT_STREQ(product.display_name, "Suite One");
  // Copies the pointers, not the texts, so the comparison below notices a rewritten ProductID even
  // if its text were equal.
  MdbProduct kept = product;
  EXPECT_EQ(mdbGetProduct(session, "S9", &product), 8);
  EXPECT_EQ(product.ProductID, kept.ProductID) << "a failed read keeps the record";

  MdbPayload payload{};
  ASSERT_EQ(mdbGetPayload(session, "P1", &payload), 0);
  EXPECT_STREQ(payload.PayloadID, "P1");
  EXPECT_STREQ(payload.payload_name, "pname");
  EXPECT_STREQ(payload.payload_family, "pfam");
  EXPECT_STREQ(payload.payload_version, "1.0");
  EXPECT_STREQ(payload.payload_type, "core");

  MdbDependency* deps = nullptr;
  ASSERT_EQ(mdbGetDependencyDataEx(session, "P1", &deps), 0);
  // Row order is left open, so this finds the index of the Requires row, 0 or 1, and 1 minus it
  // gives the other row.
  int requires = deps[0].PayloadIDb && std::string(deps[0].PayloadIDb) == "P3" ? 0 : 1;
  const MdbDependency& r = deps[requires];
  EXPECT_STREQ(r.PayloadID, "P1");
  EXPECT_EQ(r.product_family, nullptr);
  EXPECT_STREQ(r.product_name, "prod");
  EXPECT_STREQ(r.type, "Requires");
  EXPECT_STREQ(r.version, "1");
  EXPECT_EQ(deps[1 - requires].PayloadIDb, nullptr);
  EXPECT_STREQ(deps[1 - requires].product_family, "fam");
  // The array ends with a record of null pointers. PayloadIDb alone cannot mark the end, since the
  // Conflicts row leaves it null as well.
  const MdbDependency& end = deps[2];
  EXPECT_TRUE(!end.PayloadID && !end.PayloadIDb && !end.product_family && !end.product_name && !end.type &&
              !end.version);

  MdbDependency* untouched = reinterpret_cast<MdbDependency*>(0x1);
  EXPECT_EQ(mdbGetDependencyDataEx(session, "P3", &untouched), 8);
  // A null payload id counts as nothing found here, not as a refused argument, and either way the
  // output pointer keeps its old value.
  EXPECT_EQ(mdbGetDependencyDataEx(session, nullptr, &untouched), 8);
  EXPECT_EQ(untouched, reinterpret_cast<MdbDependency*>(0x1));
}

TEST_F(MediaDatabase, EulasComeFromTheHashedTablesThenFromFiles) {
  const char* text = nullptr;
  // The raw text is found from EULA_Ref by hash in EULA_Content and returned as stored, whereas
  // mdbGetEulaData hands the same text out in Base64.
  ASSERT_EQ(mdbGetEulaDataRaw(session, "S1", "en", &text), 0);
  EXPECT_STREQ(text, "Terms \xc3\xa9");
  ASSERT_EQ(mdbGetEulaData(session, "S1", "en", &text), 0);
  std::string expected;
  const std::string raw = "Terms \xc3\xa9";
  VRK::Base64Encode(raw.begin(), raw.end(), std::back_inserter(expected));
  EXPECT_EQ(text, expected);
  // The fallback text is returned as it stands in EULA_Files, without Base64 encoding, so the two
  // sources differ in form.
  ASSERT_EQ(mdbGetEulaData(session, "S2", "en", &text), 0) << "the hash has no content: EULA_Files";
  EXPECT_STREQ(text, "plain terms");
  EXPECT_EQ(mdbGetEulaData(session, "S1", "it", &text), 8);

  const char** languages = nullptr;
  ASSERT_EQ(mdbGetEulaLanguageList(session, "S1", &languages), 0);
  // S1 also has French in EULA_Files, but such rows count only for a product without a language in
  // the hashed tables, such as S3.
  EXPECT_EQ(dbtest::list(languages), Strings{"en"}) << "EULA_Files languages are not added";
  ASSERT_EQ(mdbGetEulaLanguageList(session, "S3", &languages), 0);
  EXPECT_EQ(dbtest::list(languages), Strings{"de"});
  EXPECT_EQ(mdbGetEulaLanguageList(session, "S9", &languages), 8);
}

TEST_F(MediaDatabase, JQVersionDefaultsTo5) {
  // The default also covers an empty value and a null session. With a null product the first suite
  // is used: S1 has no JQVersion and S2 an empty one, so either gives 5. An empty product id
  // succeeds without writing, so a caller must give the output a value beforehand.
  struct Case {
    const char* name;
    VeskiSession* session;
    const char* product;
    veskiResult result;
    const char* out;
  } cases[] = {
      {"product with a version", session, "P1", 0, "7"},
      {"product without one", session, "P3", 0, "5"},
      {"empty value", session, "S2", 0, "5"},
      {"null session with a product", nullptr, "P1", 0, "5"},
      {"empty product id", session, "", 0, "unchanged"},
      {"first product of the medium", session, nullptr, 0, "5"},
  };
  for (const Case& c : cases) {
    const char* out = "unchanged";
    EXPECT_EQ(mdbGetJQVersion(c.session, &out, c.product), c.result) << c.name;
    EXPECT_STREQ(out, c.out) << c.name;
  }
  // Deleting by path changes what the open session reads next; without a suite to fall back on,
  // the answer is 8 and the output stays untouched.
  ASSERT_EQ(dbtest::exec(medium() + "/Media_db.db", "DELETE FROM Suites"), "");
  const char* out = "unchanged";
  EXPECT_EQ(mdbGetJQVersion(session, &out, nullptr), 8);
  EXPECT_STREQ(out, "unchanged");
}

TEST_F(MediaDatabase, SetupManifestIsTheWholeFile) {
  char* manifest = nullptr;
  EXPECT_EQ(GetSetupManifest(session, medium().c_str(), &manifest), 8);
  EXPECT_EQ(GetSetupManifest(session, box.path("none").c_str(), &manifest), 8);
  // An empty file is a success with an empty string, unlike the absent file and the absent folder
  // above, which answer 8.
  writeFile(medium() + "/payloads/setup.xml", "");
  ASSERT_EQ(GetSetupManifest(session, medium().c_str(), &manifest), 0);
  EXPECT_STREQ(manifest, "");
  const std::string xml = "<setup>" + std::string(100000, 'x') + "</setup>";
  writeFile(medium() + "/payloads/setup.xml", xml);
  ASSERT_EQ(GetSetupManifest(session, medium().c_str(), &manifest), 0);
  EXPECT_EQ(std::string(manifest), xml);
}

TEST_F(MediaDatabase, Version1MediaFallsBackToEulaFiles) {
  makeFolders(box.path("old"));
  ASSERT_EQ(dbtest::execAll(box.path("old/Media_db.db"), gmediadbSchema_v1), "");
  ASSERT_EQ(dbtest::exec(box.path("old/Media_db.db"), "INSERT INTO EULA_Files VALUES ('S', 'en', 'v1 text')"), "");
  VeskiSession* old = nullptr;
  ASSERT_EQ(mdbOpenSessionWithPath(&old, box.path("old").c_str(), false), 0);
  const char* text = nullptr;
  ASSERT_EQ(mdbGetEulaData(old, "S", "en", &text), 0);
  EXPECT_STREQ(text, "v1 text");
  const char** languages = nullptr;
  ASSERT_EQ(mdbGetEulaLanguageList(old, "S", &languages), 0);
  EXPECT_EQ(dbtest::list(languages), Strings{"en"});
  EXPECT_EQ(mdbCloseSession(old), 0);
  // Counted after the close: neither opening nor reading may add the objects of later schema steps
  // to an old medium.
  EXPECT_EQ(dbtest::objects(box.path("old/Media_db.db")).size(), 13u) << "read as it is";
}

TEST(MediaSessions, OpenersFollowTheSessionPattern) {
  Sandbox box;
  VeskiSession* session = reinterpret_cast<VeskiSession*>(0x1);
  EXPECT_EQ(mdbOpenSessionNoCreate(&session, 6), 8);
  EXPECT_EQ(session, reinterpret_cast<VeskiSession*>(0x1));
  // The two openers treat the pointer differently on failure: the no-create one leaves it as it
  // was, this one sets it to null.
  EXPECT_EQ(mdbOpenSessionWithPath(&session, box.path("none").c_str(), false), 1);
  EXPECT_EQ(session, nullptr);

  makeFolders(box.path("empty"));
  ASSERT_EQ(mdbOpenSessionWithPath(&session, box.path("empty").c_str(), false), 0);
  // A folder without a database is accepted: the file is created but gets no tables, so the
  // readers answer 12 while commit, rollback and close succeed.
  EXPECT_TRUE(veskiFileExists(box.path("empty/Media_db.db")));
  const char** list = nullptr;
  EXPECT_EQ(mdbGetPayloads(session, &list), 12);
  MdbProduct product{};
  EXPECT_EQ(mdbGetProduct(session, "S", &product), 12);
  EXPECT_EQ(mdbSessionCommit(session), 0);
  EXPECT_EQ(mdbSessionRollback(session), 0);
  EXPECT_EQ(mdbCloseSession(session), 0);

  if (geteuid() != 0) return;  // creating the maker folder needs root
  ASSERT_EQ(mdbOpenSession(&session, 6), 0);
  EXPECT_EQ(mdbCloseSession(session), 0);
  const std::string local = box.appSupport() + "/Tavrin/vesk";
  struct stat st;
  ASSERT_EQ(stat(local.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(stat((local + "/Media_db.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(st.st_gid, static_cast<gid_t>(ZEV_ADMIN_GID));
  // Cleared because the no-create opener does not touch the pointer when it finds no file, which
  // would leave the closed session in place.
  session = nullptr;
  ASSERT_EQ(mdbOpenSessionNoCreate(&session, 1), 0);
  EXPECT_EQ(mdbGetPayloads(session, &list), 12) << "an empty local file has no tables";
  EXPECT_EQ(mdbCloseSession(session), 0);
}

TEST(MediaSessions, ASessionWithoutStoreAnswers9) {
  // Built on the stack instead of by an opener, so there is no database behind it: the readers
  // answer 9, while a commit with nothing to write still succeeds.
  VeskiSession bare;
  MdbProduct product{};
  const char** list = nullptr;
  EXPECT_EQ(mdbGetProduct(&bare, "S", &product), 9);
  EXPECT_EQ(mdbGetPayloads(&bare, &list), 9);
  EXPECT_EQ(mdbSessionCommit(&bare), 0);
}

}  // namespace
