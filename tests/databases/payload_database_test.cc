/*
 * Exercises the payload database through an open session on a real SQLite file in a sandbox, with
 * a manual clock so that stored times can be predicted. Each test starts with a fresh read-write
 * session, whose writes reach the file on a commit or when the session is closed. Tests therefore
 * reopen the session before they look at the file from outside or write to it through another
 * connection. Lists come back from the session as flat pointer arrays, which the helpers turn into
 * vectors, with a failure shown as a single "error N" entry.
 */
#include "databases/payload_database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "databases/shared_database.h"
#include "databases/veski_session.h"
#include "platform/clock.h"
#include "tests/support/db_test_util.h"
#include "tests/support/sandbox.h"

namespace {

using testing_support::pathExists;
using testing_support::readFile;
using testing_support::Sandbox;

constexpr uint64_t kStartMillis = 1000000000000ull;  // seconds 1000000000

class PayloadDatabase : public ::testing::Test {
 protected:
  // The clock is set before the session opens, so nothing done through the session sees the real
  // time.
  void SetUp() override {
    sandbox.set("ZEV_EUID", "0");
    platform::useManualClock(kStartMillis);
    ASSERT_EQ(pdbOpenSession(&session, kVeskOpenReadWriteCreate), kVeskOK);
  }
  void TearDown() override {
    // A test that closes the session itself sets the pointer to null, which keeps it from being
    // closed a second time here.
    if (session) {
      EXPECT_EQ(pdbCloseSession(session), kVeskOK);
    }
    // The clock setting is not part of the test object and would otherwise carry over into later
    // tests.
    platform::useSystemClock();
  }

  std::string maker() const { return sandbox.appSupport() + "/Tavrin"; }
  std::string database() const { return maker() + "/vesk/pdb.db"; }
  std::string shared() const { return maker() + "/vesk/vesk.db"; }
  std::string backupOf(const char* name) const { return maker() + "/backup/" + name; }

  // Closing commits what the session has written. The pointer is cleared in between so that a
  // failed open does not leave TearDown with a session that is already closed.
  void reopen() {
    ASSERT_EQ(pdbCloseSession(session), kVeskOK);
    session = nullptr;
    ASSERT_EQ(pdbOpenSession(&session, kVeskOpenReadWriteCreate), kVeskOK);
  }

  // The two lists are handed over as arrays ended by a null pointer, so one is appended to each.
  // The vectors are passed by value, which leaves the caller's lists alone, and an empty one
  // becomes an array holding just the null.
  void add(const char* id, std::vector<const char*> conflicts = {}, std::vector<const char*> upgrades = {}) {
    conflicts.push_back(nullptr);
    upgrades.push_back(nullptr);
    ASSERT_EQ(pdbAddPayload(session, id, "family", "name", "1.0", "sig", conflicts.data(), upgrades.data()),
              kVeskOK)
        << id;
  }

  // A failure is mapped below -100 so that it cannot pass for an install state: a result of 8
  // comes back as -108.
  int state(const char* id) {
    int out = -1;
    veskiResult r = pdbGetInstallState(session, id, &out);
    return r == kVeskOK ? out : -100 - r;
  }

  // Putting the error into the list lets one comparison cover both the rows and the result. A
  // filter that matches nothing shows up as "error 8", not as an empty list.
  std::vector<std::string> payloads(unsigned filter) {
    const char** list = nullptr;
    veskiResult r = pdbGetPayloads(session, filter, &list);
    if (r != kVeskOK) return {"error " + std::to_string(r)};
    return dbtest::list(list);
  }

  // The list is flat, with each replaced payload followed by the one that replaces it.
  std::vector<std::string> upgrades() {
    const char** list = nullptr;
    veskiResult r = pdbGetUpgradedPayloadsKeysAndValues(session, &list);
    if (r != kVeskOK) return {"error " + std::to_string(r)};
    return dbtest::list(list);
  }

  Sandbox sandbox;
  VeskiSession* session = nullptr;
};

using Strings = std::vector<std::string>;

TEST_F(PayloadDatabase, FreshFileHoldsTheDependencyTypes) {
  EXPECT_EQ(session->kind, 4);
  // Read over a second connection while the session is still open, so the types must have been
  // committed by the time the open call returned.
  EXPECT_EQ(dbtest::rows(database(), "SELECT count(*) FROM dependency_type"), Strings{"8"});
  EXPECT_EQ(payloads(kPdbAnyState), Strings{"error 8"});
}

TEST_F(PayloadDatabase, NoCreateOpenerModTimeAndBackupAnswerNotFoundWithoutTheFile) {
  ASSERT_EQ(pdbCloseSession(session), kVeskOK);
  session = nullptr;
  ASSERT_EQ(unlink(database().c_str()), 0);
  // A value that is neither null nor usable, so the null found afterwards must have been written
  // by the failing open call.
  VeskiSession* out = reinterpret_cast<VeskiSession*>(0x1);
  EXPECT_EQ(pdbOpenSessionNoCreate(&out, kVeskOpenReadWriteCreate), kVeskErrNotFound);
  EXPECT_EQ(out, nullptr);
  // The opposite rule to the session pointer: on failure the time keeps what the caller put there.
  time_t when = 3;
  EXPECT_EQ(pdbGetLastModTime(&when), kVeskErrNotFound);
  EXPECT_EQ(when, 3);
  EXPECT_EQ(pdbBackup(), kVeskErrNotFound);
  // None of the three calls may bring the file back as a side effect.
  EXPECT_FALSE(pathExists(database()));
  EXPECT_FALSE(pathExists(backupOf("pdb.db")));
}

TEST_F(PayloadDatabase, CloseRefreshesTheSharedBackupAndOnlyPdbBackupCopiesPdb) {
  // Opening and closing a shared session brings vesk.db into being, which gives the later close
  // something to back up.
  VeskiSession* vesk = nullptr;
  ASSERT_EQ(veskOpenSession(&vesk, false), kVeskOK);
  ASSERT_EQ(veskCloseSession(vesk), kVeskOK);
  add("p");
  reopen();
  EXPECT_EQ(readFile(backupOf("vesk.db")), readFile(shared()));
  EXPECT_FALSE(pathExists(backupOf("pdb.db")));

  // A read-only session that changed nothing refreshes it too.
  ASSERT_EQ(pdbCloseSession(session), kVeskOK);
  session = nullptr;
  // Written past the session so that the backup falls behind. The check that follows makes sure
  // the two files really differ, as otherwise their being equal later would prove nothing.
  ASSERT_EQ(dbtest::exec(shared(), "INSERT INTO trov_payload VALUES ('x', 'f', 'n', '1', 's')"), "");
  ASSERT_NE(readFile(backupOf("vesk.db")), readFile(shared()));
  ASSERT_EQ(pdbOpenSessionNoCreate(&session, kVeskOpenReadOnly), kVeskOK);
  ASSERT_EQ(pdbCloseSession(session), kVeskOK);
  session = nullptr;
  EXPECT_EQ(readFile(backupOf("vesk.db")), readFile(shared()));
  EXPECT_FALSE(pathExists(backupOf("pdb.db")));

  ASSERT_EQ(pdbBackup(), kVeskOK);
  EXPECT_EQ(readFile(backupOf("pdb.db")), readFile(database()));
  struct stat st;
  ASSERT_EQ(stat(backupOf("pdb.db").c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions together with the set-ID and
  // sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(PayloadDatabase, FailedCommitAtCloseIsAnsweredAndRefreshesNothing) {
  VeskiSession* vesk = nullptr;
  ASSERT_EQ(veskOpenSession(&vesk, false), kVeskOK);
  ASSERT_EQ(veskCloseSession(vesk), kVeskOK);
  add("p");
  // A reader keeps the commit from taking its exclusive lock.
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open_v2(database().c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  // BEGIN by itself takes no lock. The SELECT takes the shared one, and the open transaction holds
  // it until the reader is closed.
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM payloads;", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(pdbCloseSession(session), kVeskErrBusy);
  // The session counts as gone even though its commit failed, so it must not be closed again.
  session = nullptr;
  // Closing the reader ends its transaction and releases the lock.
  sqlite3_close_v2(reader);
  EXPECT_FALSE(pathExists(backupOf("vesk.db")));
  // The added payload is lost along with the failed commit.
  EXPECT_EQ(dbtest::rows(database(), "SELECT count(*) FROM payloads"), Strings{"0"});
}

// The three are added ten seconds apart, in an order that differs from that of their IDs, so
// sorting by ID would be noticed.
TEST_F(PayloadDatabase, PayloadsAreFilteredByStateAndOrderedByInstallTime) {
  const char* order[] = {"late-added-first", "b", "a"};
  for (const char* id : order) {
    add(id);
    platform::advanceClock(10000);
  }
  // Installing stamps the current time, 30 seconds after the start. The payload that was added
  // first thus moves behind b and a in the unfiltered list.
  ASSERT_EQ(pdbSetInstallState(session, "late-added-first", kPdbInstalled), kVeskOK);
  // Filters 0 to 4 are accepted, and 1 and 3 merely find nothing here. From 5 on they are refused
  // with a different error, as is -1, which becomes the largest unsigned value.
  struct Case {
    unsigned filter;
    Strings expected;
  } cases[] = {
      {0, {"b", "a"}},
      {1, {"error 8"}},
      {2, {"late-added-first"}},
      {3, {"error 8"}},
      {4, {"b", "a", "late-added-first"}},
      {5, {"error 10"}},
      {static_cast<unsigned>(-1), {"error 10"}},
  };
  for (const Case& c : cases) EXPECT_EQ(payloads(c.filter), c.expected) << "filter " << c.filter;
}

TEST_F(PayloadDatabase, PayloadRecordIsReadWholeAndAnUnrecordedOneLeavesOutAlone) {
  add("p");
  ASSERT_EQ(pdbSetInstallState(session, "p", kPdbInstalled), kVeskOK);
  PdbPayload record{};
  ASSERT_EQ(pdbGetPayload(session, "p", &record), kVeskOK);
  EXPECT_STREQ(record.payloadID, "p");
  EXPECT_STREQ(record.productFamily, "family");
  EXPECT_STREQ(record.productName, "name");
  EXPECT_STREQ(record.version, "1.0");
  EXPECT_STREQ(record.signature, "sig");
  EXPECT_EQ(record.installState, kPdbInstalled);
  EXPECT_EQ(record.installTime, static_cast<int>(kStartMillis / 1000));

  PdbPayload untouched{};
  // A marker that no real state uses, so any write to the record by the failing call would show.
  untouched.installState = 77;
  EXPECT_EQ(pdbGetPayload(session, "nobody", &untouched), kVeskErrNotFound);
  EXPECT_EQ(untouched.installState, 77);
  EXPECT_EQ(untouched.payloadID, nullptr);

  // Rows written by other components may leave texts and times NULL.
  reopen();
  ASSERT_EQ(dbtest::exec(database(), "INSERT INTO payloads (PayloadID) VALUES ('bare')"), "");
  ASSERT_EQ(pdbGetPayload(session, "bare", &record), kVeskOK);
  EXPECT_STREQ(record.payloadID, "bare");
  // A missing text is given as a null pointer and not as an empty string, so callers have to check
  // before using it. Missing numbers read as 0.
  EXPECT_EQ(record.productFamily, nullptr);
  EXPECT_EQ(record.signature, nullptr);
  EXPECT_EQ(record.installState, 0);
  EXPECT_EQ(record.installTime, 0);
}

// Adding under a known ID overwrites the record and puts it back to not installed, but data and
// dependencies filed under that ID survive.
TEST_F(PayloadDatabase, ReAddingAPayloadResetsItsStateAndKeepsItsDataAndDependencies) {
  add("p", {"enemy"});
  ASSERT_EQ(pdbSetPayloadData(session, "p", 0, "INSTALLDIR", "/opt/p"), kVeskOK);
  ASSERT_EQ(pdbSetInstallState(session, "p", kPdbInstalled), kVeskOK);
  platform::advanceClock(60000);
  // Null lists are allowed and mean that no dependencies are added. They do not clear the ones
  // already there, as the conflict with "enemy" shows at the end.
  ASSERT_EQ(pdbAddPayload(session, "p", "family2", "name2", "2.0", "sig2", nullptr, nullptr), kVeskOK);
  PdbPayload record{};
  ASSERT_EQ(pdbGetPayload(session, "p", &record), kVeskOK);
  EXPECT_EQ(record.installState, kPdbNotInstalled);
  // The clock moved by 60000 milliseconds, which is 60 in the stored seconds.
  EXPECT_EQ(record.installTime, static_cast<int>(kStartMillis / 1000) + 60);
  EXPECT_STREQ(record.version, "2.0");
  const char* value = nullptr;
  ASSERT_EQ(pdbGetPayloadData(session, "p", 0, "INSTALLDIR", &value), kVeskOK);
  EXPECT_STREQ(value, "/opt/p");
  const char** list = nullptr;
  ASSERT_EQ(pdbGetPayloadDependency(session, "p", kPdbDependencyConflicts, &list), kVeskOK);
  EXPECT_EQ(dbtest::list(list), Strings{"enemy"});
}

// Adding and reading accept different types: -1 and 2 can be added but not read back, and 8 is
// refused by both. All three ways of reading agree on what they accept.
TEST_F(PayloadDatabase, DependencyTypesAreGatedPerFunction) {
  add("p");
  struct Case {
    int type;
    bool readable;
    bool addable;
  } cases[] = {
      {-1, false, true}, {0, true, true},  {1, true, true},  {2, false, true}, {3, true, true},
      {4, true, true},   {5, true, true},  {6, true, true},  {7, true, true},  {8, false, false},
  };
  for (const Case& c : cases) {
    // Each type gets an ID of its own because a pair of payloads holds just one type, so a shared
    // ID would have its type overwritten on every pass.
    const std::string other = "other" + std::to_string(c.type);
    veskiResult added = pdbAddPayloadDependency(session, "p", c.type, other.c_str());
    EXPECT_EQ(added, c.addable ? kVeskOK : kVeskErrBadArgument) << "type " << c.type;
    const veskiResult read = c.readable ? kVeskOK : kVeskErrBadArgument;
    const char** list = nullptr;
    EXPECT_EQ(pdbGetPayloadDependency(session, "p", c.type, &list), read) << "type " << c.type;
    if (c.readable) {
      EXPECT_EQ(dbtest::list(list), Strings{other}) << "type " << c.type;
    }
    EXPECT_EQ(pdbGetPayloadDependencyReverse(session, other.c_str(), c.type, &list), read) << "type " << c.type;
    if (c.readable) {
      EXPECT_EQ(dbtest::list(list), Strings{"p"}) << "type " << c.type;
    }
    EXPECT_EQ(pdbGetPayloadDependencyKeysAndValues(session, c.type, &list), read) << "type " << c.type;
    if (c.readable) {
      // Key and value follow each other in the flat list: the payload that declares the
      // dependency, then the one it is declared on.
      EXPECT_EQ(dbtest::list(list), (Strings{"p", other})) << "type " << c.type;
    }
  }
}

TEST_F(PayloadDatabase, DependenciesNeedARecordedPayloadAndKeepOneTypePerPair) {
  // The first ID has to be recorded. The second need not be: "both" and "c" below never are.
  EXPECT_EQ(pdbAddPayloadDependency(session, "ghost", kPdbDependencyRequires, "p"), kVeskErrConstraint);
  // An ID in both lists ends as an upgrade.
  add("p", {"both", "c"}, {"both"});
  const char** list = nullptr;
  ASSERT_EQ(pdbGetPayloadDependency(session, "p", kPdbDependencyConflicts, &list), kVeskOK);
  EXPECT_EQ(dbtest::list(list), Strings{"c"});
  ASSERT_EQ(pdbGetPayloadDependency(session, "p", kPdbDependencyUpgrades, &list), kVeskOK);
  EXPECT_EQ(dbtest::list(list), Strings{"both"});

  ASSERT_EQ(pdbAddPayloadDependency(session, "p", kPdbDependencyCritical, "d"), kVeskOK);
  ASSERT_EQ(pdbAddPayloadDependency(session, "p", kPdbDependencyCritical, "e"), kVeskOK);
  ASSERT_EQ(pdbRemovePayloadDependency(session, "p", kPdbDependencyCritical, "d"), kVeskOK);
  ASSERT_EQ(pdbGetPayloadDependency(session, "p", kPdbDependencyCritical, &list), kVeskOK);
  EXPECT_EQ(dbtest::list(list), Strings{"e"});
  // A null in place of the other ID removes every dependency of that type for the payload, while
  // those of other types stay.
  ASSERT_EQ(pdbRemovePayloadDependency(session, "p", kPdbDependencyConflicts, nullptr), kVeskOK);
  EXPECT_EQ(pdbGetPayloadDependency(session, "p", kPdbDependencyConflicts, &list), kVeskErrNotFound);
  ASSERT_EQ(pdbGetPayloadDependency(session, "p", kPdbDependencyCritical, &list), kVeskOK);
}

// "rival" declares a conflict on "target"; "target" declares one on "foe".
// Each also declares upgrades, which a test that did not stop would record.
class ConflictingPayloads : public PayloadDatabase {
 protected:
  // The base class must go first because it opens the session that add() uses. "foe" and
  // "unrecorded" are left out on purpose, so conflicts declared on them have no recorded
  // counterpart yet.
  void SetUp() override {
    PayloadDatabase::SetUp();
    add("old");
    add("target", {"foe"}, {"old"});
    add("rival", {"target"}, {"old"});
    add("free", {"unrecorded"}, {"old"});
  }
};

TEST_F(ConflictingPayloads, ConflictInEitherDirectionAnswers16AndWritesNothing) {
  struct Case {
    const char* id;
    bool foeRecorded;
  } cases[] = {
      {"target", false},  // declared on it by the recorded "rival"
      {"rival", false},   // it declares one on the recorded "target"
      {"target", true},
  };
  // The last case records "foe" first, after which "target" is in conflict both through its own
  // declaration and through that of "rival".
  for (const Case& c : cases) {
    if (c.foeRecorded) add("foe");
    PdbPayload before{}, after{};
    ASSERT_EQ(pdbGetPayload(session, c.id, &before), kVeskOK);
    // Without moving the clock, a rewritten install time would equal the old one and go unnoticed.
    platform::advanceClock(5000);
    EXPECT_EQ(pdbSetInstallState(session, c.id, kPdbInstalled), kVeskErrConflict) << c.id;
    ASSERT_EQ(pdbGetPayload(session, c.id, &after), kVeskOK);
    EXPECT_EQ(after.installState, kPdbNotInstalled) << c.id;
    EXPECT_EQ(after.installTime, before.installTime) << c.id;
    // "error 8" means that no upgrade was recorded, although both payloads declare one on the
    // recorded "old".
    EXPECT_EQ(upgrades(), Strings{"error 8"}) << c.id;
  }
}

TEST_F(ConflictingPayloads, ConflictWithAnUnrecordedPayloadDoesNotCount) {
  ASSERT_EQ(pdbSetInstallState(session, "free", kPdbInstalled), kVeskOK);
  EXPECT_EQ(state("free"), kPdbInstalled);
  // The same kind of upgrade declaration is recorded once the install goes through: "old" is
  // replaced by "free".
  EXPECT_EQ(upgrades(), (Strings{"old", "free"}));
}

TEST_F(PayloadDatabase, InstallStateTakesOnlyNotInstalledAndInstalled) {
  add("p");
  // 1 and 3 are refused here although the listing accepts them as filters.
  for (int refused : {1, 3, -1, 4}) EXPECT_EQ(pdbSetInstallState(session, "p", refused), kVeskErrBadArgument) << refused;
  EXPECT_EQ(state("p"), kPdbNotInstalled);
  ASSERT_EQ(pdbSetInstallState(session, "p", kPdbInstalled), kVeskOK);
  EXPECT_EQ(state("p"), kPdbInstalled);
  ASSERT_EQ(pdbSetInstallState(session, "p", kPdbNotInstalled), kVeskOK);
  EXPECT_EQ(state("p"), kPdbNotInstalled);
  // Setting an unrecorded payload to not installed succeeds but creates no record, as the lookup
  // that follows shows.
  EXPECT_EQ(pdbSetInstallState(session, "ghost", kPdbNotInstalled), kVeskOK);
  int out = 9;
  EXPECT_EQ(pdbGetInstallState(session, "ghost", &out), kVeskErrNotFound);
  // On failure the state is set to 0, whereas pdbGetPayload leaves its record as it was.
  EXPECT_EQ(out, 0);
}

TEST_F(PayloadDatabase, InstallingRecordsUpgradesAndRemovalTakesTheReplacedPayloads) {
  add("o1");
  add("o2");
  // "unrecorded" stands between the two real ones to show that it is skipped and does not end the
  // walk through the list.
  add("new", {}, {"o1", "unrecorded", "o2"});
  add("keep");
  ASSERT_EQ(pdbSetInstallState(session, "new", kPdbInstalled), kVeskOK);
  EXPECT_EQ(upgrades(), (Strings{"o1", "new", "o2", "new"}));

  // Removing "new" also removes o1 and o2, the payloads it replaced, and "keep" is untouched. The
  // declared dependencies go too, but the recorded upgrade pairs stay until
  // pdbRemoveUpgradePayloads is called.
  ASSERT_EQ(pdbRemovePayload(session, "new"), kVeskOK);
  EXPECT_EQ(payloads(kPdbAnyState), Strings{"keep"});
  EXPECT_EQ(upgrades(), (Strings{"o1", "new", "o2", "new"}));
  const char** list = nullptr;
  EXPECT_EQ(pdbGetPayloadDependencyKeysAndValues(session, kPdbDependencyUpgrades, &list), kVeskErrNotFound);

  ASSERT_EQ(pdbRemoveUpgradePayloads(session, "new"), kVeskOK);
  EXPECT_EQ(upgrades(), Strings{"error 8"});
  // Removing pairs that are already gone counts as success.
  EXPECT_EQ(pdbRemoveUpgradePayloads(session, "new"), kVeskOK);
}

// This is the other direction: the installed payload is the one being replaced, and neither x1 nor
// x2 is installed. Still a pair is recorded, but for just one of the two.
TEST_F(PayloadDatabase, InstallingAnUpgradedPayloadNamesOnlyTheFirstRecordedUpgrade) {
  add("p");
  add("x1", {}, {"p"});
  add("x2", {}, {"p"});
  const char** first = nullptr;
  // The order in which the two come back is not assumed. The list is read again after the install,
  // so it has to stay valid across later calls on the session.
  ASSERT_EQ(pdbGetPayloadDependencyReverse(session, "p", kPdbDependencyUpgrades, &first), kVeskOK);
  ASSERT_EQ(dbtest::list(first).size(), 2u);
  ASSERT_EQ(pdbSetInstallState(session, "p", kPdbInstalled), kVeskOK);
  EXPECT_EQ(upgrades(), (Strings{"p", first[0]}));
}

TEST_F(PayloadDatabase, PayloadDataIsSetListedAndRemoved) {
  add("p");
  // As with dependencies, data needs a recorded payload.
  EXPECT_EQ(pdbSetPayloadData(session, "ghost", 0, "k", "v"), kVeskErrConstraint);
  ASSERT_EQ(pdbSetPayloadData(session, "p", 0, "INSTALLDIR", "/opt/p"), kVeskOK);
  ASSERT_EQ(pdbSetPayloadData(session, "p", 0, "VRKConfigPath", "/opt/p/c.xml"), kVeskOK);
  ASSERT_EQ(pdbSetPayloadData(session, "p", 5, "INSTALLDIR", "/five"), kVeskOK);
  // Setting the same key in the same domain again replaces the value. The INSTALLDIR in domain 5
  // is a separate entry and keeps its own.
  ASSERT_EQ(pdbSetPayloadData(session, "p", 0, "INSTALLDIR", "/opt/q"), kVeskOK);
  const char* value = nullptr;
  ASSERT_EQ(pdbGetPayloadData(session, "p", 0, "INSTALLDIR", &value), kVeskOK);
  EXPECT_STREQ(value, "/opt/q");
  const char** list = nullptr;
  ASSERT_EQ(pdbGetPayloadDataKeys(session, "p", 0, &list), kVeskOK);
  EXPECT_EQ(dbtest::list(list), (Strings{"INSTALLDIR", "VRKConfigPath"}));
  ASSERT_EQ(pdbGetPayloadDataKeysAndValues(session, "p", 5, &list), kVeskOK);
  EXPECT_EQ(dbtest::list(list), (Strings{"INSTALLDIR", "/five"}));

  // A null value removes the key.
  ASSERT_EQ(pdbSetPayloadData(session, "p", 0, "VRKConfigPath", nullptr), kVeskOK);
  EXPECT_EQ(pdbGetPayloadData(session, "p", 0, "VRKConfigPath", &value), kVeskErrNotFound);
  // A domain outside the accepted range is refused, even though there would be nothing to remove.
  EXPECT_EQ(pdbRemovePayloadDomainData(session, "p", 6), kVeskErrBadArgument);
  ASSERT_EQ(pdbRemovePayloadDomainData(session, "p", 5), kVeskOK);
  EXPECT_EQ(pdbGetPayloadDataKeys(session, "p", 5, &list), kVeskErrNotFound);
  ASSERT_EQ(pdbRemovePayloadData(session, "p", 0, "INSTALLDIR"), kVeskOK);
  // With its last key gone the domain answers not found, not an empty list.
  EXPECT_EQ(pdbGetPayloadDataKeys(session, "p", 0, &list), kVeskErrNotFound);
}

// Each action takes three places in the list: product, user and time in seconds. Repeating the
// same action adds another entry and replaces nothing.
TEST_F(PayloadDatabase, UserActionsAccumulatePerProductWithTheirTime) {
  ASSERT_EQ(pdbSetUserAction(session, "prod", "user"), kVeskOK);
  ASSERT_EQ(pdbSetUserAction(session, "prod", "user"), kVeskOK);
  ASSERT_EQ(pdbSetUserAction(session, "other", "admin"), kVeskOK);
  const std::string now = std::to_string(kStartMillis / 1000);
  const char** list = nullptr;
  ASSERT_EQ(pdbGetUserActionForProductID(session, "prod", &list), kVeskOK);
  EXPECT_EQ(dbtest::list(list), (Strings{"prod", "user", now, "prod", "user", now}));
  ASSERT_EQ(pdbGetUserAction(session, &list), kVeskOK);
  // Three actions of three texts each, across both products.
  EXPECT_EQ(dbtest::list(list).size(), 9u);
  ASSERT_EQ(pdbRemoveUserAction(session, "prod"), kVeskOK);
  EXPECT_EQ(pdbGetUserActionForProductID(session, "prod", &list), kVeskErrNotFound);
  EXPECT_EQ(pdbRemoveUserAction(session, "prod"), kVeskOK);
  ASSERT_EQ(pdbGetUserAction(session, &list), kVeskOK);
  EXPECT_EQ(dbtest::list(list), (Strings{"other", "admin", now}));
}

// Every text is used as ID, name, signature, key, value and user at once, so any place that pastes
// it into a statement or format would fail or alter it. The text "(NULL)" must not be taken for a
// missing value.
TEST_F(PayloadDatabase, HostileTextsAreStoredLiterally) {
  const char* texts[] = {"it's", "x'); DROP TABLE payloads; --", "%s%n%q%d", "a\"b\\c", "(NULL)"};
  for (const char* text : texts) {
    ASSERT_EQ(pdbAddPayload(session, text, text, text, text, text, nullptr, nullptr), kVeskOK) << text;
    ASSERT_EQ(pdbSetPayloadData(session, text, 0, text, text), kVeskOK) << text;
    ASSERT_EQ(pdbSetUserAction(session, text, text), kVeskOK) << text;
  }
  // Reads the texts back through a new session, after they have been committed to the file.
  reopen();
  for (const char* text : texts) {
    PdbPayload record{};
    ASSERT_EQ(pdbGetPayload(session, text, &record), kVeskOK) << text;
    EXPECT_STREQ(record.payloadID, text);
    EXPECT_STREQ(record.signature, text);
    const char* value = nullptr;
    ASSERT_EQ(pdbGetPayloadData(session, text, 0, text, &value), kVeskOK) << text;
    EXPECT_STREQ(value, text);
    const char** list = nullptr;
    ASSERT_EQ(pdbGetUserActionForProductID(session, text, &list), kVeskOK) << text;
    // The second place of the triple holds the user.
    EXPECT_EQ(dbtest::list(list)[1], text);
  }
  // One record for each text, which also shows that the payloads table is still there.
  EXPECT_EQ(payloads(kPdbAnyState).size(), sizeof texts / sizeof texts[0]);
}

TEST_F(PayloadDatabase, MissingArgumentsAreRefusedBeforeAnyWork) {
  const char** list = nullptr;
  const char* value = nullptr;
  PdbPayload record{};
  // The calls run while the array is being filled, and the loop afterwards only compares their
  // results. No payload "p" is recorded, so a call that looked it up before checking its arguments
  // could answer not found instead.
  struct Case {
    const char* name;
    veskiResult result;
  } cases[] = {
      {"open null out", pdbOpenSession(nullptr, kVeskOpenReadWriteCreate)},
      {"no-create null out", pdbOpenSessionNoCreate(nullptr, kVeskOpenReadWriteCreate)},
      {"commit null", pdbSessionCommit(nullptr)},
      {"close null", pdbCloseSession(nullptr)},
      {"rollback null", pdbSessionRollback(nullptr)},
      {"mod time null", pdbGetLastModTime(nullptr)},
      {"payloads null session", pdbGetPayloads(nullptr, 4, &list)},
      {"payloads null out", pdbGetPayloads(session, 4, nullptr)},
      {"payload null id", pdbGetPayload(session, nullptr, &record)},
      {"payload null out", pdbGetPayload(session, "p", nullptr)},
      {"add null signature", pdbAddPayload(session, "p", "f", "n", "v", nullptr, nullptr, nullptr)},
      {"add null family", pdbAddPayload(session, "p", nullptr, "n", "v", "s", nullptr, nullptr)},
      {"remove null id", pdbRemovePayload(session, nullptr)},
      {"set state null id", pdbSetInstallState(session, nullptr, 2)},
      {"get state null out", pdbGetInstallState(session, "p", nullptr)},
      {"dependency null id", pdbGetPayloadDependency(session, nullptr, 0, &list)},
      {"reverse null out", pdbGetPayloadDependencyReverse(session, "p", 0, nullptr)},
      {"pairs null out", pdbGetPayloadDependencyKeysAndValues(session, 0, nullptr)},
      {"add dependency null b", pdbAddPayloadDependency(session, "p", 0, nullptr)},
      {"remove dependency null id", pdbRemovePayloadDependency(session, nullptr, 0, "b")},
      {"data null key", pdbGetPayloadData(session, "p", 0, nullptr, &value)},
      {"data null out", pdbGetPayloadData(session, "p", 0, "k", nullptr)},
      {"data keys null id", pdbGetPayloadDataKeys(session, nullptr, 0, &list)},
      {"data pairs null out", pdbGetPayloadDataKeysAndValues(session, "p", 0, nullptr)},
      {"set data null key", pdbSetPayloadData(session, "p", 0, nullptr, "v")},
      {"set data null key and value", pdbSetPayloadData(session, "p", 0, nullptr, nullptr)},
      {"remove data null id", pdbRemovePayloadData(session, nullptr, 0, "k")},
      {"remove domain null id", pdbRemovePayloadDomainData(session, nullptr, 0)},
      {"upgrades null out", pdbGetUpgradedPayloadsKeysAndValues(session, nullptr)},
      {"add upgrade null upgraded", pdbAddUpgradedPayloads(session, "o", nullptr)},
      {"remove upgrades null", pdbRemoveUpgradePayloads(session, nullptr)},
      {"actions null out", pdbGetUserAction(session, nullptr)},
      {"actions of null product", pdbGetUserActionForProductID(session, nullptr, &list)},
      {"set action null actor", pdbSetUserAction(session, "prod", nullptr)},
      {"remove action null product", pdbRemoveUserAction(session, nullptr)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, kVeskErrBadArgument) << c.name;
  // Closing commits, so anything a refused call had written would turn up in the counts.
  reopen();
  EXPECT_EQ(dbtest::rows(database(), "SELECT count(*) FROM payloads"), Strings{"0"});
  EXPECT_EQ(dbtest::rows(database(), "SELECT count(*) FROM user_actions"), Strings{"0"});
}

TEST_F(PayloadDatabase, RollbackDropsTheOpenTransaction) {
  add("p");
  // Puts "p" beyond the reach of the rollback. Work done after a commit belongs to a new
  // transaction without the caller having to begin one.
  ASSERT_EQ(pdbSessionCommit(session), kVeskOK);
  add("q");
  ASSERT_EQ(pdbAddUpgradedPayloads(session, "p", "q"), kVeskOK);
  // Drops both the payload and the upgrade pair in one step and leaves the session usable, as the
  // reads below and the close in TearDown need.
  ASSERT_EQ(pdbSessionRollback(session), kVeskOK);
  EXPECT_EQ(payloads(kPdbAnyState), Strings{"p"});
  EXPECT_EQ(upgrades(), Strings{"error 8"});
}

}  // namespace
