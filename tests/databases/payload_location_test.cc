/*
 * Checks how the payload database decides whether a payload still lies in its recorded folder, has
 * moved, or cannot be placed. Tests lay out the evidence in a sandbox: rows in the payload
 * database, a configuration path in the config database, a path template in the local media
 * database, and real files that some tests then rename. The payload rows go through the same
 * session that the lookup reads, while the config and media helpers use connections of their own
 * and finish before the lookup starts. The last tests ask the same question for a whole channel,
 * whose payloads come from the media database.
 */
#include "databases/payload_location.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <utility>
#include <vector>

#include "databases/config_database.h"
#include "databases/media_database.h"
#include "databases/payload_database.h"
#include "databases/veski_alias.h"
#include "databases/veski_schemas.h"
#include "tests/support/db_test_util.h"
#include "tests/support/sandbox.h"

namespace {

using testing_support::makeFolders;
using testing_support::Sandbox;
using testing_support::writeFile;

constexpr char kId[] = "P1";
constexpr char kTemplate[] = "[INSTALLDIR]/Contents/cfg.xml";

// Holds the three outputs of one lookup as plain values, so an expected answer can be written as a
// brace list and compared by text. A null folder becomes "(null)" because std::string cannot hold
// null.
struct Answer {
  veskiResult result;
  int location;
  std::string folder;  // "(null)" for a null folder
};

class PayloadLocation : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be set before the open below, which has to create the database in the sandbox.
    box.set("ZEV_EUID", "0");
    ASSERT_EQ(pdbOpenSession(&pdb, kVeskOpenReadWriteCreate), kVeskOK);
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after a fatal failure in SetUp, and pdb may then still be
    // null.
    if (pdb) {
      EXPECT_EQ(pdbCloseSession(pdb), kVeskOK);
    }
  }

  std::string apps(const std::string& rest) const { return box.path("Apps/" + rest); }

  // A payload recorded as installed, with payload data in domain 0.
  void install(const char* id, const std::vector<std::pair<const char*, std::string>>& data, int state = 2) {
    ASSERT_EQ(pdbAddPayload(pdb, id, "fam", "name", "1", "sig", nullptr, nullptr), kVeskOK);
    // Only state 2 is written. Another value leaves the payload in the state pdbAddPayload gave
    // it, which pdbGetInstalledPayloadState does not take as installed.
    if (state == 2) {
      ASSERT_EQ(pdbSetInstallState(pdb, id, 2), kVeskOK);
    }
    for (const auto& entry : data) ASSERT_EQ(pdbSetPayloadData(pdb, id, 0, entry.first, entry.second.c_str()), 0);
  }

  // Records the path through a separate config session. A failed ASSERT in this helper, as in the
  // others here, leaves the helper but not the test that called it.
  void configure(const char* id, const std::string& configPath) {
    VeskiSession* config = nullptr;
    ASSERT_EQ(zmrOpenSession(&config, false), kVeskOK);
    ASSERT_EQ(zmrSetDomainData(config, 1, id, "VRKConfigPath", configPath.c_str()), kVeskOK);
    // Closing commits the row and ends the write transaction, so the lookup that follows can read
    // it from another session.
    ASSERT_EQ(zmrCloseSession(config), kVeskOK);
  }

  std::string localMedia() const { return box.appSupport() + "/Tavrin/vesk/Media_db.db"; }

  // The local media database with one payload and its path template.
  // value null: no template row.
  void mediaTemplate(const char* id, const char* value, const char* channel = "ch") {
    // The first call builds the schema and later calls add rows to the same file, so a test may
    // call this for several payloads.
    if (!testing_support::pathExists(localMedia())) {
      // As a medium's copy would have it.
      for (const char* const* version : {gmediadbSchema_v1, gmediadbSchema_v2, gmediadbSchema_v3})
        ASSERT_EQ(dbtest::execAll(localMedia(), version), "");
    }
    // The values are pasted between single quotes without escaping, so id, channel and value must
    // not contain a quote.
    std::string sql = std::string("INSERT INTO Payloads VALUES ('") + id + "', 'f', 'n', '1', 'core');" +
                      "INSERT INTO PayloadData VALUES ('" + id + "', '0', 'ChannelID', '" + channel + "');";
    // An empty string still makes a row. A template that is present but empty is a different case
    // from no template at all.
    if (value)
      sql += "INSERT INTO PayloadData VALUES ('" + std::string(id) + "', '0', 'VRKConfigPath', '" + value + "');";
    ASSERT_EQ(dbtest::exec(localMedia(), sql), "");
  }

  // The path must contain a slash: without one, rfind gives npos and the whole path would be
  // created as a folder.
  void file(const std::string& path) {
    makeFolders(path.substr(0, path.rfind('/')));
    ASSERT_TRUE(writeFile(path, "<cfg/>"));
  }

  // The item must exist when this is called, so tests that rename a folder take its alias first.
  std::string aliasOf(const std::string& path) {
    std::string text;
    EXPECT_TRUE(pdbiGetAliasDataForFile(path, text)) << path;
    return text;
  }

  // Starts the outputs at values no test expects, so an output the lookup fails to write shows up
  // as a mismatch. The folder text is copied at once, and the answer no longer depends on the
  // session's memory.
  Answer locate(const char* id = kId, bool update = false) {
    Answer a{-1, -1, "unset"};
    const char* folder = "unset";
    a.result = pdbGetSetInstalledPayloadState(pdb, id, &a.location, &folder, update);
    a.folder = folder ? folder : "(null)";
    return a;
  }

  // Reads back through the fixture's own session, so it sees rows that are not committed yet. A
  // failed read and a null value both give "missing".
  std::string data(const char* key, int domain = 0) {
    const char* value = nullptr;
    veskiResult r = pdbGetPayloadData(pdb, kId, domain, key, &value);
    return r == kVeskOK && value ? value : "missing";
  }

  Sandbox box;
  VeskiSession* pdb = nullptr;
};

// Uses EXPECT for the three fields, so one wrong field does not hide the state of the other two.
void expectAnswer(const Answer& got, const Answer& want, const char* what) {
  EXPECT_EQ(got.result, want.result) << what;
  EXPECT_EQ(got.location, want.location) << what;
  EXPECT_EQ(got.folder, want.folder) << what;
}

TEST_F(PayloadLocation, MoveFoundThroughConfigurationIsWrittenBackOnlyWithUpdate) {
  // The Old folder is recorded but not created. The configuration file exists only under New, and
  // taking the template's tail /Contents/cfg.xml off its path leaves Apps/New.
  install(kId, {{"INSTALLDIR", apps("Old")}, {"VRKConfigPath", apps("Old/Contents/cfg.xml")}});
  file(apps("New/Contents/cfg.xml"));
  configure(kId, apps("New/Contents/cfg.xml"));
  mediaTemplate(kId, kTemplate);

  expectAnswer(locate(kId, false), {0, kPdbLocationMoved, apps("New")}, "without update");
  EXPECT_EQ(data("INSTALLDIR"), apps("Old"));

  // This call starts from the same rows as the first, because a lookup without update wrote
  // nothing. In the reverse order the rows would already name New.
  expectAnswer(locate(kId, true), {0, kPdbLocationMoved, apps("New")}, "with update");
  EXPECT_EQ(data("INSTALLDIR"), apps("New"));
  EXPECT_EQ(data("VRKConfigPath"), apps("New/Contents/cfg.xml"));
}

// The configured path shows that the payload moved, but without a template the new folder cannot
// be worked out from it. The answer therefore has a null folder, and the recorded folder stays
// even though update is true.
TEST_F(PayloadLocation, EmptyMediaTemplateReportsMoveWithoutFolderOrWrite) {
  install(kId, {{"INSTALLDIR", apps("Old")}, {"VRKConfigPath", apps("Old/Contents/cfg.xml")}});
  file(apps("New/Contents/cfg.xml"));
  configure(kId, apps("New/Contents/cfg.xml"));
  mediaTemplate(kId, "");
  expectAnswer(locate(kId, true), {0, kPdbLocationMoved, "(null)"}, "empty template");
  EXPECT_EQ(data("INSTALLDIR"), apps("Old"));
}

// A missing INSTALLDIR row and an empty one both give an unknown location and a null folder; the
// result code, 8 or 0, tells them apart. A row in domain 5 serves when domain 0 has none.
TEST_F(PayloadLocation, InstallDirectoryRecords) {
  struct Case {
    const char* name;
    int domain;  // -1: no INSTALLDIR row
    const char* value;
    Answer want;
  } cases[] = {
      {"absent", -1, "", {8, kPdbLocationUnknown, "(null)"}},
      {"empty", 0, "", {0, kPdbLocationUnknown, "(null)"}},
      {"domain 5 only", 5, "/Apps/Five", {0, kPdbLocationInPlace, "/Apps/Five"}},
      // Without configuration path or key folder the folder itself is
      // never tested.
      {"nothing else recorded", 0, "/does/not/exist", {0, kPdbLocationInPlace, "/does/not/exist"}},
  };
  for (const Case& c : cases) {
    // The payload is not marked as installed, and this lookup answers all the same, unlike
    // pdbGetInstalledPayloadState.
    ASSERT_EQ(pdbAddPayload(pdb, kId, "f", "n", "1", "s", nullptr, nullptr), kVeskOK);
    if (c.domain >= 0) {
      ASSERT_EQ(pdbSetPayloadData(pdb, kId, c.domain, "INSTALLDIR", c.value), kVeskOK);
    }
    expectAnswer(locate(), c.want, c.name);
    // The next case adds the same id again, and a leftover row in domain 0 would change its
    // answer.
    ASSERT_EQ(pdbRemovePayload(pdb, kId), kVeskOK);
  }
}

TEST_F(PayloadLocation, DomainFiveFolderMoveIsWrittenToDomainZero) {
  ASSERT_EQ(pdbAddPayload(pdb, kId, "f", "n", "1", "s", nullptr, nullptr), kVeskOK);
  ASSERT_EQ(pdbSetPayloadData(pdb, kId, 5, "INSTALLDIR", apps("Foo").c_str()), kVeskOK);
  file(apps("Foo/Resources/r"));
  ASSERT_EQ(pdbSetPayloadData(pdb, kId, 0, "KeyFolder", "[INSTALLDIR]/Resources"), kVeskOK);
  // The alias has to be taken before the rename below, while Foo/Resources still exists.
  ASSERT_EQ(pdbSetPayloadData(pdb, kId, 0, "KeyFolderAlias", aliasOf(apps("Foo/Resources")).c_str()), kVeskOK);
  ASSERT_EQ(rename(apps("Foo").c_str(), apps("Bar").c_str()), 0);
  // The alias now leads to Bar/Resources. Removing /Resources, the part of KeyFolder after
  // [INSTALLDIR], leaves Bar as the new install folder.
  expectAnswer(locate(kId, true), {0, kPdbLocationMoved, apps("Bar")}, "moved");
  EXPECT_EQ(data("INSTALLDIR", 0), apps("Bar"));
  // The domain 5 row keeps the old folder, so from now on the two domains disagree and domain 0
  // holds the current place.
  EXPECT_EQ(data("INSTALLDIR", 5), apps("Foo"));
}

// The key folder test: Foo/Resources is aliased, then Foo moves to where
// the row says.
TEST_F(PayloadLocation, KeyFolderDecidesWhenConfigurationCannot) {
  // One row of evidence and the move to make. Where the expected result is 8, the folder is the
  // recorded one, not a place that was found: after the move to .Trash/Foo the answer still names
  // Foo.
  struct Case {
    const char* name;
    const char* configPath;  // relative to Apps; "" none
    const char* keyFolder;   // nullptr: no row
    const char* alias;       // "alias": a real alias; nullptr: no row
    const char* moveTo;      // where Foo goes ("" stays)
    Answer want;             // folder relative to Apps, "(null)" none
  } cases[] = {
      {"in place, config inside", "Foo/Contents/cfg.xml", nullptr, nullptr, "", {0, 1, "Foo"}},
      {"no config, key folder without alias", "", "[INSTALLDIR]/Resources", nullptr, "", {8, 3, "Foo"}},
      {"no config, empty alias", "", "[INSTALLDIR]/Resources", "", "", {0, 2, "(null)"}},
      {"no config, alias follows move", "", "[INSTALLDIR]/Resources", "alias", "Bar", {0, 2, "Bar"}},
      {"alias into the Trash", "", "[INSTALLDIR]/Resources", "alias", ".Trash/Foo", {8, 3, "Foo"}},
      {"key folder differs past install part", "", "[INSTALLDIR]/Other", "alias", "Bar", {8, 3, "Foo"}},
      {"config outside folder, still moved", "Elsewhere/cfg.xml", "[INSTALLDIR]/Resources", "alias", "Bar",
       {0, 2, "Bar"}},
      // "/Apps/Foo" is no prefix of "/Apps/FooBar": the key folder is asked.
      {"config in sibling with longer name", "FooBar/cfg.xml", "[INSTALLDIR]/Resources", "alias", "Bar",
       {0, 2, "Bar"}},
      // The configuration file moved with the folder: it lies below K.
      {"config gone, found below the moved key folder", "Foo/Contents/cfg.xml", "[INSTALLDIR]/Resources",
       "alias", "Bar", {0, 2, "Bar"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case moved; a leftover Bar would make the next rename onto it fail.
    testing_support::removeTree(box.path("Apps"));
    file(apps("Foo/Resources/r"));
    std::vector<std::pair<const char*, std::string>> data = {{"INSTALLDIR", apps("Foo")}};
    if (*c.configPath) {
      // The file is made before the move, so one inside Foo travels with it, while
      // Elsewhere/cfg.xml and FooBar/cfg.xml stay where they are.
      file(apps(c.configPath));
      data.push_back({"VRKConfigPath", apps(c.configPath)});
    }
    if (c.keyFolder) data.push_back({"KeyFolder", c.keyFolder});
    // A real alias is taken here, before the rename, so that it refers to the folder itself and
    // not just to its old path.
    if (c.alias) data.push_back({"KeyFolderAlias", *c.alias ? aliasOf(apps("Foo/Resources")) : ""});
    install(kId, data);
    if (*c.moveTo) {
      // rename does not create parent folders, so .Trash has to exist first.
      makeFolders(apps(c.moveTo).substr(0, apps(c.moveTo).rfind('/')));
      ASSERT_EQ(rename(apps("Foo").c_str(), apps(c.moveTo).c_str()), 0);
    }
    // The table holds folders relative to Apps because the sandbox path is known only at run time.
    // The copy is made absolute, and the "(null)" marker is left as it is.
    Answer want = c.want;
    if (want.folder != "(null)") want.folder = apps(want.folder);
    expectAnswer(locate(), want, c.name);
    ASSERT_EQ(pdbRemovePayload(pdb, kId), kVeskOK);
  }
}

// With update, a move found through the key folder rewrites both rows. The configuration path
// keeps its part below the install folder, so Foo/Contents/cfg.xml becomes Bar/Contents/cfg.xml.
TEST_F(PayloadLocation, MoveBelowKeyFolderWritesNewConfigurationPath) {
  file(apps("Foo/Resources/r"));
  file(apps("Foo/Contents/cfg.xml"));
  install(kId, {{"INSTALLDIR", apps("Foo")},
                {"VRKConfigPath", apps("Foo/Contents/cfg.xml")},
                {"KeyFolder", "[INSTALLDIR]/Resources"},
                {"KeyFolderAlias", aliasOf(apps("Foo/Resources"))}});
  ASSERT_EQ(rename(apps("Foo").c_str(), apps("Bar").c_str()), 0);
  Answer got = locate(kId, true);
  EXPECT_EQ(got.location, kPdbLocationMoved);
  EXPECT_EQ(got.folder, apps("Bar"));
  EXPECT_EQ(data("INSTALLDIR"), apps("Bar"));
  EXPECT_EQ(data("VRKConfigPath"), apps("Bar/Contents/cfg.xml"));
}

// A payload that is recorded but not installed is no error: the result is OK with an unknown
// location. An unrecorded one gives not found. In both cases location is written and folder is
// left alone, so callers must set folder beforehand.
TEST_F(PayloadLocation, InstalledStateGatesTheLookup) {
  install("notInstalled", {{"INSTALLDIR", apps("Foo")}}, 0);
  int location = -1;
  const char* folder = "untouched";
  EXPECT_EQ(pdbGetInstalledPayloadState(pdb, "notInstalled", &location, &folder), kVeskOK);
  EXPECT_EQ(location, kPdbLocationUnknown);
  EXPECT_STREQ(folder, "untouched");

  // Reset so that the check below proves a fresh write and not the value left by the previous
  // call.
  location = -1;
  EXPECT_EQ(pdbGetInstalledPayloadState(pdb, "unknown", &location, &folder), kVeskErrNotFound);
  EXPECT_EQ(location, kPdbLocationUnknown);
  EXPECT_STREQ(folder, "untouched");

  install(kId, {{"INSTALLDIR", apps("Foo")}});
  EXPECT_EQ(pdbGetInstalledPayloadState(pdb, kId, &location, &folder), kVeskOK);
  EXPECT_EQ(location, kPdbLocationInPlace);
  EXPECT_EQ(std::string(folder), apps("Foo"));

  // A null session, id, location or folder is refused with the bad argument code.
  EXPECT_EQ(pdbGetInstalledPayloadState(pdb, nullptr, &location, &folder), kVeskErrBadArgument);
  EXPECT_EQ(pdbGetInstalledPayloadState(pdb, kId, nullptr, &folder), kVeskErrBadArgument);
  EXPECT_EQ(pdbGetSetInstalledPayloadState(nullptr, kId, &location, &folder, false), kVeskErrBadArgument);
  EXPECT_EQ(pdbGetSetInstalledPayloadState(pdb, kId, &location, nullptr, false), kVeskErrBadArgument);
}

// Payload A is in place and B is not, so channel "one", with A alone, can be updated while "both"
// cannot. A channel that no payload belongs to answers false with an OK result, not an error.
TEST_F(PayloadLocation, InventoryNeedsEveryPayloadInPlace) {
  file(apps("A/Contents/cfg.xml"));
  install("A", {{"INSTALLDIR", apps("A")}, {"VRKConfigPath", apps("A/Contents/cfg.xml")}});
  // B's configuration file is gone and nothing tells where it went.
  install("B", {{"INSTALLDIR", apps("B")}, {"VRKConfigPath", apps("B/Contents/cfg.xml")}});
  // Has to come before the raw inserts below, because this call creates the tables they write to.
  mediaTemplate("A", kTemplate, "one");
  // The channel rows may stand in any domain.
  ASSERT_EQ(dbtest::exec(localMedia(),
                         "INSERT INTO Payloads VALUES ('B', 'f', 'n', '1', 'core'), ('U', 'f', 'n', '1', 'core');"
                         "INSERT INTO PayloadData VALUES ('A', '1', 'ChannelID', 'both'),"
                         " ('B', '0', 'ChannelID', 'both'), ('A', '2', 'ChannelID', 'unrecorded'),"
                         " ('U', '0', 'ChannelID', 'unrecorded');"),
            "");
  struct Case {
    const char* channel;
    veskiResult result;
    bool out;
  } cases[] = {
      {"one", kVeskOK, true},
      {"both", kVeskOK, false},
      {"none", kVeskOK, false},
  };
  for (const Case& c : cases) {
    // Starts at the opposite of the expected value, so a call that leaves out unwritten fails the
    // test.
    bool out = !c.out;
    EXPECT_EQ(pdbCanApplyUpdateForInventory(pdb, c.channel, &out), c.result) << c.channel;
    EXPECT_EQ(out, c.out) << c.channel;
  }
  // A in place, U not recorded: out true, and the result is that of the
  // payload examined last.
  bool out = false;
  veskiResult r = pdbCanApplyUpdateForInventory(pdb, "unrecorded", &out);
  EXPECT_TRUE(out);
  EXPECT_TRUE(r == kVeskOK || r == kVeskErrNotFound) << r;

  EXPECT_EQ(pdbCanApplyUpdateForInventory(pdb, nullptr, &out), kVeskErrBadArgument);
  EXPECT_EQ(pdbCanApplyUpdateForInventory(pdb, "one", nullptr), kVeskErrBadArgument);
}

TEST_F(PayloadLocation, InventoryWithoutLocalMediaDatabaseIsNotFound) {
  // Starts true to prove that the call writes false even when it returns an error.
  bool out = true;
  EXPECT_EQ(pdbCanApplyUpdateForInventory(pdb, "one", &out), kVeskErrNotFound);
  EXPECT_FALSE(out);
}

}  // namespace
