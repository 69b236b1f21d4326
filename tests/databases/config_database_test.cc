/*
 * Exercises the zmr calls on real database files inside a sandbox. A fixture owns one session,
 * which its tests open, write through, close and reopen, while dbtest reads or changes the same
 * files by path, so stored rows can be told from what the session itself answers. Closing commits
 * just as an explicit commit does, and checks that expect a written row by path come after one of
 * the two. Further tests cover refused arguments, absent files, file modes and another user id.
 */
#include "databases/config_database.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "databases/veski_session.h"
#include "tests/support/db_test_util.h"
#include "tests/support/sandbox.h"

namespace {

using testing_support::pathExists;
using testing_support::removeTree;
using testing_support::Sandbox;

// lstat looks at a link itself rather than its target, and the 07777 mask keeps the sticky bit of
// the cache folder. A failed lookup gives 0, which matches none of the expected modes.
mode_t modeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A test that closes the session itself must set the pointer to null again, or TearDown would
// close it a second time.
class ConfigDatabase : public ::testing::Test {
 protected:
  // The openers go by ZEV_EUID: with 0 they may create the folders, with 1000 they may not.
  void SetUp() override { sandbox.set("ZEV_EUID", "0"); }
  void TearDown() override {
    if (session) {
      EXPECT_EQ(zmrCloseSession(session), kVeskOK);
    }
  }

  std::string folder() const { return sandbox.appSupport() + "/Tavrin/Tavrin ZMR"; }
  std::string database() const { return folder() + "/zmr.db"; }
  std::string cacheFolder() const { return folder() + "/cache"; }
  std::string cache() const { return cacheFolder() + "/cache.db"; }

  void open() { ASSERT_EQ(zmrOpenSession(&session, false), kVeskOK); }

  // Commits, closes and opens a new session on the same file.
  void reopen() {
    ASSERT_EQ(zmrCloseSession(session), kVeskOK);
    session = nullptr;
    open();
  }

  // Folds result and text into one string for easy comparison: a missing row reads as "error 8", a
  // null value as "NULL". A stored text NULL would look the same, so the test of null cells calls
  // zmrGetDomainData directly.
  std::string value(int domain, const char* subdomain, const char* key) {
    const char* out = nullptr;
    veskiResult r = zmrGetDomainData(session, domain, subdomain, key, &out);
    if (r != kVeskOK) return "error " + std::to_string(r);
    return out ? out : "NULL";
  }

  Sandbox sandbox;
  VeskiSession* session = nullptr;
};

TEST_F(ConfigDatabase, DomainDataIsSetReplacedListedAndRemoved) {
  open();
  ASSERT_EQ(zmrSetDomainData(session, 1, "payload-a", "VRKConfigPath", "/first"), kVeskOK);
  ASSERT_EQ(zmrSetDomainData(session, 1, "payload-a", "VRKConfigPath", "/second"), kVeskOK);
  ASSERT_EQ(zmrSetDomainData(session, 1, "payload-a", "WirelinkCode", "w1"), kVeskOK);
  ASSERT_EQ(zmrSetDomainData(session, 1, "payload-b", "VRKConfigPath", "/b"), kVeskOK);
  ASSERT_EQ(zmrSetDomainData(session, 2, "other", "k", "v"), kVeskOK);
  // Read back before the commit through the same session.
  EXPECT_EQ(value(1, "payload-a", "VRKConfigPath"), "/second");
  reopen();

  EXPECT_EQ(value(1, "payload-a", "VRKConfigPath"), "/second");
  EXPECT_EQ(value(2, "payload-a", "VRKConfigPath"), "error 8");
  // Two rows remain from three writes to payload-a, because the second VRKConfigPath replaced the
  // first instead of adding a row.
  EXPECT_EQ(dbtest::rows(database(), "SELECT count(*) FROM domain_data WHERE subDomain = 'payload-a'"),
            std::vector<std::string>{"2"});

  const char** list = nullptr;
  ASSERT_EQ(zmrGetDomainDataKeys(session, 1, "payload-a", &list), kVeskOK);
  EXPECT_EQ(dbtest::list(list), (std::vector<std::string>{"VRKConfigPath", "WirelinkCode"}));
  ASSERT_EQ(zmrGetDomainDataSubdomains(session, 1, &list), kVeskOK);
  EXPECT_EQ(dbtest::list(list), (std::vector<std::string>{"payload-a", "payload-b"}));
  EXPECT_EQ(zmrGetDomainDataKeys(session, 1, "nobody", &list), kVeskErrNotFound);
  // Even with nothing found the list is a valid array holding just its null terminator, so a
  // caller can loop over it without a special case.
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list[0], nullptr);
  EXPECT_EQ(zmrGetDomainDataSubdomains(session, 9, &list), kVeskErrNotFound);

  ASSERT_EQ(zmrRemoveDomainData(session, 1, "payload-a", "WirelinkCode"), kVeskOK);
  // A null value removes the row. It was the last one of payload-b, so that subdomain disappears
  // from the listing below as well; removing a key that was never stored still succeeds.
  ASSERT_EQ(zmrSetDomainData(session, 1, "payload-b", "VRKConfigPath", nullptr), kVeskOK);
  EXPECT_EQ(zmrRemoveDomainData(session, 1, "payload-b", "never there"), kVeskOK);
  reopen();
  EXPECT_EQ(value(1, "payload-a", "WirelinkCode"), "error 8");
  EXPECT_EQ(value(1, "payload-b", "VRKConfigPath"), "error 8");
  ASSERT_EQ(zmrGetDomainDataSubdomains(session, 1, &list), kVeskOK);
  EXPECT_EQ(dbtest::list(list), std::vector<std::string>{"payload-a"});
}

TEST_F(ConfigDatabase, WritesReachOtherSessionsOnlyWhenCommittedAndRollbackDropsThem) {
  open();
  ASSERT_EQ(zmrSetDomainData(session, 1, "s", "k", "v"), kVeskOK);
  EXPECT_EQ(dbtest::rows(database(), "SELECT count(*) FROM domain_data"), std::vector<std::string>{"0"});
  ASSERT_EQ(zmrSessionCommit(session), kVeskOK);
  EXPECT_EQ(dbtest::rows(database(), "SELECT value FROM domain_data"), std::vector<std::string>{"v"});
  ASSERT_EQ(zmrSetDomainData(session, 1, "s", "k", "w"), kVeskOK);
  ASSERT_EQ(zmrSessionRollback(session), kVeskOK);
  // Closing commits what is pending, so w would be stored here had the rollback not dropped it.
  reopen();
  EXPECT_EQ(value(1, "s", "k"), "v");
}

TEST_F(ConfigDatabase, NullValueCellReadsAsNullWithSuccess) {
  open();
  reopen();  // the file exists and is committed
  ASSERT_EQ(dbtest::exec(database(), "INSERT INTO domain_data VALUES ('1', 's', 'k', NULL)"), "");
  const char* out = "unchanged";
  // A row with a null value and a missing row both leave out null; the result is what separates
  // them, kVeskOK against kVeskErrNotFound.
  EXPECT_EQ(zmrGetDomainData(session, 1, "s", "k", &out), kVeskOK);
  EXPECT_EQ(out, nullptr);
  out = "unchanged";
  EXPECT_EQ(zmrGetDomainData(session, 1, "s", "missing", &out), kVeskErrNotFound);
  EXPECT_EQ(out, nullptr);
}

TEST_F(ConfigDatabase, HostileTextsAreStoredLiterally) {
  const char* texts[] = {"it's", "'); DROP TABLE domain_data; --", "%s%n%q%d", "a\"b\\c", "(NULL)", ""};
  open();
  // Each text serves as subdomain, key and value at once, so quoting is tested in all three
  // positions, and the empty string counts as a real key rather than a missing one.
  for (const char* text : texts) ASSERT_EQ(zmrSetDomainData(session, 3, text, text, text), kVeskOK) << text;
  reopen();
  for (const char* text : texts) EXPECT_EQ(value(3, text, text), text) << text;
  const char** list = nullptr;
  ASSERT_EQ(zmrGetDomainDataSubdomains(session, 3, &list), kVeskOK);
  EXPECT_EQ(dbtest::list(list).size(), sizeof texts / sizeof texts[0]);
}

TEST_F(ConfigDatabase, MissingArgumentsAreRefusedBeforeAnyWork) {
  open();
  const char* value = nullptr;
  const char** list = nullptr;
  // The calls run while the array is being filled, so the loop just compares results. A null key
  // is refused even together with a null value, which would otherwise ask for a removal.
  struct Case {
    const char* name;
    veskiResult result;
  } cases[] = {
      {"get null session", zmrGetDomainData(nullptr, 1, "s", "k", &value)},
      {"get null subdomain", zmrGetDomainData(session, 1, nullptr, "k", &value)},
      {"get null key", zmrGetDomainData(session, 1, "s", nullptr, &value)},
      {"get null out", zmrGetDomainData(session, 1, "s", "k", nullptr)},
      {"set null session", zmrSetDomainData(nullptr, 1, "s", "k", "v")},
      {"set null subdomain", zmrSetDomainData(session, 1, nullptr, "k", "v")},
      {"set null key", zmrSetDomainData(session, 1, "s", nullptr, "v")},
      {"set null key and value", zmrSetDomainData(session, 1, "s", nullptr, nullptr)},
      {"remove null key", zmrRemoveDomainData(session, 1, "s", nullptr)},
      {"remove null subdomain", zmrRemoveDomainData(session, 1, nullptr, "k")},
      {"keys null subdomain", zmrGetDomainDataKeys(session, 1, nullptr, &list)},
      {"keys null out", zmrGetDomainDataKeys(session, 1, "s", nullptr)},
      {"subdomains null out", zmrGetDomainDataSubdomains(session, 1, nullptr)},
      {"subdomains null session", zmrGetDomainDataSubdomains(nullptr, 1, &list)},
      {"open null out", zmrOpenSession(nullptr, false)},
      {"cache open null out", zmrOpenCacheSession(nullptr, false)},
      {"mod time null out", zmrGetLastModTime(nullptr)},
      {"cache mod time null out", zmrCacheGetLastModTime(nullptr)},
      {"close null", zmrCloseSession(nullptr)},
      {"commit null", zmrSessionCommit(nullptr)},
      {"rollback null", zmrSessionRollback(nullptr)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, kVeskErrBadArgument) << c.name;
  EXPECT_EQ(dbtest::rows(database(), "SELECT count(*) FROM domain_data"), std::vector<std::string>{"0"});
}

TEST_F(ConfigDatabase, NoCreateOpenersAndModTimesAnswerNotFoundWithoutTheirFile) {
  struct Case {
    const char* name;
    veskiResult (*open)(VeskiSession**, bool);
    veskiResult (*modTime)(time_t*);
  } cases[] = {
      {"configuration", zmrOpenSessionNoCreate, zmrGetLastModTime},
      {"cache", zmrOpenCacheSessionNoCreate, zmrCacheGetLastModTime},
  };
  for (const Case& c : cases) {
    // The made-up address is compared and never dereferenced; it shows that a not-found answer
    // leaves the caller's pointer alone.
    VeskiSession* const sentinel = reinterpret_cast<VeskiSession*>(0x1);
    VeskiSession* out = sentinel;
    EXPECT_EQ(c.open(&out, true), kVeskErrNotFound) << c.name;
    EXPECT_EQ(out, sentinel) << c.name;
    time_t when = 5;
    EXPECT_EQ(c.modTime(&when), kVeskErrNotFound) << c.name;
    EXPECT_EQ(when, 5) << c.name;
    // A null out is refused before the file is looked for.
    EXPECT_EQ(c.open(nullptr, true), kVeskErrBadArgument) << c.name;
  }
  EXPECT_FALSE(pathExists(folder()));
}

TEST_F(ConfigDatabase, FirstRootOpenCreatesBothFilesWithTheirModes) {
  open();
  // Under a common umask such as 022, plain creation would turn 0666 into 0644, so these modes
  // depend on being set explicitly. 01777 lets anyone add files to the cache folder but keeps
  // ordinary users from deleting those of others.
  struct Case {
    std::string path;
    mode_t mode;
  } cases[] = {
      {folder(), 0755}, {database(), 0644}, {cacheFolder(), 01777}, {cache(), 0666},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(modeOf(c.path), c.mode) << c.path;
    // Handing files to user 0 and the admin group takes real root rights, which setting ZEV_EUID
    // does not give, so ownership is checked only then.
    if (geteuid() == 0) {
      struct stat st;
      ASSERT_EQ(lstat(c.path.c_str(), &st), 0) << c.path;
      EXPECT_EQ(st.st_uid, 0u) << c.path;
      EXPECT_EQ(st.st_gid, static_cast<gid_t>(ZEV_ADMIN_GID)) << c.path;
    }
  }
  EXPECT_EQ(session->kind, 1);
  for (const std::string& path : {database(), cache()})
    EXPECT_EQ(dbtest::rows(path, "SELECT value FROM zmr_meta ORDER BY key"),
              (std::vector<std::string>{"1", "1"}))
        << path;

  // The cache is a database of its own, reachable alone.
  VeskiSession* cacheSession = nullptr;
  ASSERT_EQ(zmrOpenCacheSessionNoCreate(&cacheSession, false), kVeskOK);
  EXPECT_EQ(cacheSession->kind, 2);
  // The same domain call works on either kind of session; the row must land in cache.db and leave
  // domain_data in zmr.db empty.
  ASSERT_EQ(zmrSetDomainData(cacheSession, 4, "s", "k", "cached"), kVeskOK);
  ASSERT_EQ(zmrCloseSession(cacheSession), kVeskOK);
  EXPECT_EQ(dbtest::rows(cache(), "SELECT value FROM domain_data"), std::vector<std::string>{"cached"});
  EXPECT_EQ(dbtest::rows(database(), "SELECT count(*) FROM domain_data"), std::vector<std::string>{"0"});
  time_t when = 0;
  EXPECT_EQ(zmrCacheGetLastModTime(&when), kVeskOK);
  EXPECT_GT(when, 0);
}

TEST_F(ConfigDatabase, SessionIsHandedOutWhenOnlyTheCacheCannotBeMade) {
  open();
  reopen();
  ASSERT_EQ(zmrCloseSession(session), kVeskOK);
  session = nullptr;
  removeTree(cacheFolder());
  sandbox.set("ZEV_EUID", "1000");  // may not create the cache folder
  ASSERT_EQ(zmrOpenSession(&session, true), kVeskOK);
  ASSERT_NE(session, nullptr);
  EXPECT_FALSE(pathExists(cacheFolder()));
  const char* out = nullptr;
  EXPECT_EQ(zmrGetDomainData(session, 1, "s", "k", &out), kVeskErrNotFound);
}

TEST_F(ConfigDatabase, OpenAsAnotherUserWithoutFoldersLeavesNoSession) {
  sandbox.set("ZEV_EUID", "1000");
  // Unlike the not-found answer of the no-create openers, a denied open overwrites the caller's
  // pointer with null.
  VeskiSession* out = reinterpret_cast<VeskiSession*>(0x1);
  EXPECT_EQ(zmrOpenSession(&out, false), kVeskErrAccessDenied);
  EXPECT_EQ(out, nullptr);
  EXPECT_FALSE(pathExists(folder()));
}

}  // namespace
