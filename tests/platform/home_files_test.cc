/*
 * Checks file access below a home folder, mainly when root works in a home that belongs to another
 * user: a link there must not lead root to files elsewhere. The tests build a home inside a
 * Sandbox, plant links in it and then hand the home to another user. Opening, atomic writing,
 * reading and the application scan are each tried through the links and on a plain path, which
 * must still work. One more test, which needs no root, covers the size cap and the kinds of file
 * that can be read.
 */
#include "platform/home_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/app_catalog.h"
#include "platform/atomic_file.h"
#include "tests/support/sandbox.h"

using testing_support::Sandbox;

namespace {

// O_EXCL makes the call fail if the file already exists, so success also shows that no earlier
// attempt had created it.
int create(const std::string& path) {
  return platform::openBelowHome(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
}

}  // namespace

TEST(HomeFiles, RootFollowsNoLinkBelowAnotherUsersHome) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  Sandbox box;
  testing_support::makeFolders(box.home() + "/Library/Logs");
  const std::string elsewhere = box.path("elsewhere");
  testing_support::makeFolders(elsewhere);
  ASSERT_EQ(symlink(elsewhere.c_str(), (box.home() + "/Library/Swapped").c_str()), 0);
  // Only the home folder itself changes its owner; what lies below stays as it was made. This step
  // turns the links into something that root may not follow.
  ASSERT_EQ(chown(box.home().c_str(), 65534, 65534), 0);

  int fd = create(box.home() + "/Library/Logs/Nemra.log");
  EXPECT_GE(fd, 0) << "a plain path opens";
  if (fd >= 0) close(fd);

  // The second path reaches the same link by way of "..", so looking only at the folders named
  // directly would not be enough.
  struct Row {
    const char* below;
  } rows[] = {{"/Library/Swapped/Nemra.log"}, {"/Library/Logs/../Swapped/x.log"}};
  for (const Row& row : rows) {
    errno = 0;
    fd = create(box.home() + row.below);
    EXPECT_LT(fd, 0) << row.below;
    if (fd >= 0) close(fd);
  }
  EXPECT_FALSE(testing_support::pathExists(elsewhere + "/Nemra.log"));
  EXPECT_FALSE(testing_support::pathExists(elsewhere + "/x.log"));

  // In root's own home the link is the owner's choice.
  ASSERT_EQ(chown(box.home().c_str(), 0, 0), 0);
  // The same path as the first refused row; only the owner of the home has changed.
  fd = create(box.home() + "/Library/Swapped/Nemra.log");
  EXPECT_GE(fd, 0);
  if (fd >= 0) close(fd);
}

TEST(HomeFiles, AtomicWritesInAnotherUsersHomeFollowNoLink) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  Sandbox box;
  const std::string elsewhere = box.path("elsewhere");
  testing_support::makeFolders(elsewhere);
  testing_support::makeFolders(box.home() + "/Library");
  ASSERT_EQ(symlink(elsewhere.c_str(), (box.home() + "/Library/State").c_str()), 0);
  ASSERT_EQ(chown(box.home().c_str(), 65534, 65534), 0);
  int error = 0;
  // The link stands in the place of a folder on the way, not of the file itself. The second write
  // goes to a real folder and shows that the other owner alone is no reason to fail.
  EXPECT_FALSE(platform::writeFileAtomically(box.home() + "/Library/State/updaterState.xml", "<a/>", 4, error));
  EXPECT_FALSE(testing_support::pathExists(elsewhere + "/updaterState.xml"));
  EXPECT_TRUE(platform::writeFileAtomically(box.home() + "/Library/updaterState.xml", "<a/>", 4, error));
  EXPECT_EQ(testing_support::readFile(box.home() + "/Library/updaterState.xml"), "<a/>");
}

// A file of exactly 8 bytes fits the cap of 8 and one of 9 gives EFBIG, not a shortened text. On
// failure the caller's string stays as it was.
TEST(HomeFiles, ReadsWholeRegularFilesUpToTheCapOnly) {
  Sandbox box;
  ASSERT_TRUE(testing_support::writeFile(box.path("eight"), "12345678"));
  ASSERT_TRUE(testing_support::writeFile(box.path("nine"), "123456789"));
  // Nobody writes to this pipe, so a plain blocking open for reading would hang the test; the call
  // has to come back with EINVAL.
  ASSERT_EQ(mkfifo(box.path("fifo").c_str(), 0600), 0);
  const struct {
    std::string path;
    int error;  // 0: read whole
  } rows[] = {
      {box.path("eight"), 0},     {box.path("nine"), EFBIG},       {box.root(), EISDIR},
      {box.path("fifo"), EINVAL}, {box.path("missing"), ENOENT},
  };
  for (const auto& row : rows) {
    std::string bytes = "untouched";
    int error = 0;
    EXPECT_EQ(platform::readFileBelowHome(row.path, 8, bytes, error), row.error == 0) << row.path;
    EXPECT_EQ(error, row.error) << row.path;
    EXPECT_EQ(bytes, row.error == 0 ? "12345678" : "untouched") << row.path;
  }
}

TEST(HomeFiles, RootReadsNoFileThroughALinkBelowAnotherUsersHome) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  Sandbox box;
  const std::string rootOnly = box.path("root-only");
  testing_support::makeFolders(rootOnly);
  ASSERT_TRUE(testing_support::writeFile(rootOnly + "/state.xml", "root's"));
  ASSERT_TRUE(testing_support::writeFile(box.home() + "/state.xml", "user's"));
  ASSERT_EQ(symlink(rootOnly.c_str(), (box.home() + "/Folder").c_str()), 0);
  ASSERT_EQ(symlink((rootOnly + "/state.xml").c_str(), (box.home() + "/link.xml").c_str()), 0);
  ASSERT_EQ(chown(box.home().c_str(), 65534, 65534), 0);
  // One link replaces a folder on the way, the other the file itself. Root could read the target
  // by its permissions, so the refusal must come from the link.
  const struct {
    const char* below;
    const char* read;  // null: refused
  } rows[] = {{"/Folder/state.xml", nullptr}, {"/link.xml", nullptr}, {"/state.xml", "user's"}};
  for (const auto& row : rows) {
    std::string bytes;
    int error = 0;
    EXPECT_EQ(platform::readFileBelowHome(box.home() + row.below, 1024, bytes, error), row.read != nullptr)
        << row.below;
    EXPECT_EQ(bytes, row.read ? row.read : "") << row.below;
  }
}

// The console user's Applications folder is scanned and its bundles' property
// lists read; as root in another user's home, only through real folders.
TEST(HomeFiles, RootFindsNoApplicationThroughALinkBelowAnotherUsersHome) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  Sandbox box;
  const auto plist = [](const std::string& identifier) {
    return "<plist><dict><key>CFBundleIdentifier</key><string>" + identifier +
           "</string></dict></plist>";
  };
  const std::string rootOnly = box.path("root-only");
  testing_support::makeFolders(rootOnly + "/Secret.app/Contents");
  ASSERT_TRUE(testing_support::writeFile(rootOnly + "/Secret.app/Contents/Info.plist", plist("com.example.secret")));
  testing_support::makeFolders(box.home() + "/Applications/Mine.app/Contents");
  ASSERT_TRUE(testing_support::writeFile(box.home() + "/Applications/Mine.app/Contents/Info.plist",
                                         plist("com.example.mine")));
  // Secret.app can be reached only through this link, while Mine.app lies in a real folder and
  // must still be found.
  ASSERT_EQ(symlink(rootOnly.c_str(), (box.home() + "/Applications/Linked").c_str()), 0);
  ASSERT_EQ(chown(box.home().c_str(), 65534, 65534), 0);

  platform::AppCatalog& catalog = platform::scanningAppCatalog();
  std::string found;
  EXPECT_TRUE(catalog.bundleForIdentifier("com.example.mine", found));
  EXPECT_EQ(found, box.home() + "/Applications/Mine.app");
  EXPECT_FALSE(catalog.bundleForIdentifier("com.example.secret", found));
  platform::BundleProperties properties;
  // Asks for the bundle directly, since the reading must refuse the link by itself and not rely on
  // the scan having skipped it.
  EXPECT_FALSE(platform::readBundleProperties(box.home() + "/Applications/Linked/Secret.app", properties));

  // The whole Applications folder swapped for a link.
  ASSERT_EQ(rename((box.home() + "/Applications").c_str(), box.path("aside").c_str()), 0);
  ASSERT_EQ(symlink(rootOnly.c_str(), (box.home() + "/Applications").c_str()), 0);
  EXPECT_FALSE(catalog.bundleForIdentifier("com.example.secret", found));
  EXPECT_FALSE(platform::readBundleProperties(box.home() + "/Applications/Secret.app", properties));
}
