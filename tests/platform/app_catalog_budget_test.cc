// One look through the scanning catalog reads the console user's lists only
// within its budget, and still reads a whole folder of ordinary bundles.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/app_catalog.h"
#include "tests/support/bundle_lists.h"
#include "tests/support/sandbox.h"

namespace {

using testing_support::makeFolders;
using testing_support::ordinaryList;
using testing_support::Sandbox;
using testing_support::writeFile;

class AppCatalogBudget : public ::testing::Test {
 protected:
  ~AppCatalogBudget() override { platform::setReadBudget(platform::kDefaultReadBudget); }
  void bundle(const std::string& path, const std::string& identifier) {
    makeFolders(path + "/Contents");
    ASSERT_TRUE(writeFile(path + "/Contents/Info.plist", ordinaryList(identifier)));
  }
  // One list of the given bytes, hard-linked into count bundles of folder.
  void linked(const std::string& folder, const std::string& prefix, size_t count, const std::string& bytes) {
    const std::string list = box.path(prefix + ".plist");
    ASSERT_TRUE(writeFile(list, bytes));
    makeFolders(folder);
    ASSERT_TRUE(testing_support::linkBundles(folder, prefix, count, list));
  }
  std::string mine() const { return box.home() + "/Applications"; }

  Sandbox box;
  platform::AppCatalog& catalog = platform::scanningAppCatalog();
};

// Lists that cost the most work each, hard links of one file: the user's
// are read until the budget is spent and the bundles after it are skipped;
// the local folder's are read whole. A budget of a few such lists shows it
// (the lookup's test shows it at the default budget).
TEST_F(AppCatalogBudget, TheUsersCostlyListsAreReadOnlyWithinTheBudget) {
  const std::string heavy = testing_support::sharedStringList();
  bundle(mine() + "/A.app", "com.tavrin.before");
  linked(box.path("aside"), "Heavy", 1, heavy);
  platform::BundleProperties properties;
  uint64_t cost = 0;
  ASSERT_TRUE(platform::readBundleProperties(box.path("aside/Heavy000000.app"), properties, cost));
  ASSERT_GT(cost, heavy.size());
  platform::setReadBudget(3 * cost);
  const size_t spending = 3;  // with A.app's, the last one passes the budget
  linked(mine(), "Heavy", spending + 2, heavy);
  bundle(mine() + "/Z.app", "com.tavrin.after");
  linked(box.applications(), "Local", spending + 2, heavy);
  bundle(box.applications() + "/Z.app", "com.tavrin.local");

  std::string found;
  EXPECT_TRUE(catalog.bundleForIdentifier("com.tavrin.local", found));
  EXPECT_EQ(found, box.applications() + "/Z.app");
  EXPECT_TRUE(catalog.bundleForIdentifier("com.tavrin.before", found));
  EXPECT_EQ(found, mine() + "/A.app");
  EXPECT_FALSE(catalog.bundleForIdentifier("com.tavrin.after", found));

  platform::CatalogAnswer answer = catalog.answerForIdentifier("com.tavrin.after");
  EXPECT_TRUE(answer.bundles.empty());
  EXPECT_EQ(answer.skipped, 3u);  // two heavy ones and Z.app
  answer = catalog.answerForFile("/tmp/x.zdoc");
  ASSERT_EQ(answer.bundles.size(), 2u);
  EXPECT_EQ(answer.bundles[0].path, box.applications() + "/Z.app");
  EXPECT_EQ(answer.bundles[0].properties.strings.at("CFBundleIdentifier"), "com.tavrin.local");
  EXPECT_EQ(answer.bundles[1].path, mine() + "/A.app");
  EXPECT_EQ(answer.skipped, 3u);  // each look has a budget of its own
}

// The most entries one scan lists, in the local folder, leave the user's
// folder whole: each folder has its entries.
TEST_F(AppCatalogBudget, AFullLocalFolderLeavesTheUsersFolderWhole) {
  const std::string file = box.path("entry");
  ASSERT_TRUE(writeFile(file, ""));
  for (size_t i = 0; i < 50000; ++i)
    ASSERT_EQ(link(file.c_str(), (box.applications() + "/entry" + std::to_string(i)).c_str()), 0);
  bundle(mine() + "/Mine.app", "com.tavrin.mine");
  std::string found;
  EXPECT_TRUE(catalog.bundleForIdentifier("com.tavrin.mine", found));
  EXPECT_EQ(found, mine() + "/Mine.app");
  // Gone before the sandbox looks for semaphores keyed on every file.
  testing_support::removeTree(box.applications());
}

// A folder of ordinary bundles is read whole within the budget: 1,000 of
// them within a fiftieth of it, as 50,000 within all of it (laying out
// and removing 50,000 bundles takes longer than a test should).
TEST_F(AppCatalogBudget, OrdinaryBundlesAreReadWholeWithinTheBudget) {
  constexpr size_t kScale = 50;
  constexpr size_t kBundles = 50000 / kScale;
  platform::setReadBudget(platform::kDefaultReadBudget / kScale);
  linked(mine(), "B", kBundles - 1, ordinaryList("com.tavrin.many"));
  bundle(mine() + "/Last.app", "com.tavrin.last");
  std::string found;
  EXPECT_TRUE(catalog.bundleForIdentifier("com.tavrin.last", found));
  EXPECT_EQ(found, mine() + "/Last.app");
  const platform::CatalogAnswer answer = catalog.answerForFile("/tmp/x.zdoc");
  EXPECT_EQ(answer.bundles.size(), kBundles);
  EXPECT_EQ(answer.skipped, 0u);
}

}  // namespace
