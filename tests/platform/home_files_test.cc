/*
 * Runs the home folder functions against real files, links and owners in a Sandbox, for opening,
 * atomic writing, reading, removing and finding applications. The tests that need root plant their
 * links first and then hand the home folder to uid 65534, because its owner decides whether links
 * below it are followed; without root they skip. A refusal is paired with a plain path that works
 * in the same setup, so that a call which refuses everything cannot pass. Where a write could have
 * gone through a link, the link's target is examined as well as the result.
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

// O_EXCL makes the open fail on any name that already exists, so a descriptor of 0 or more proves
// that this call made the file. The caller closes it.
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
  // Only the home folder itself changes owner, as chown does not descend; the folders and the link
  // inside stay root's. The refusals below therefore hang on who owns the home, not on who owns
  // the link.
  ASSERT_EQ(chown(box.home().c_str(), 65534, 65534), 0);

  int fd = create(box.home() + "/Library/Logs/Nemra.log");
  EXPECT_GE(fd, 0) << "a plain path opens";
  if (fd >= 0) close(fd);

  // Both paths reach the same link: the first directly, the second by entering Logs and going back
  // up through "..", so a check of the path's first folders alone would not do.
  struct Row {
    const char* below;
  } rows[] = {{"/Library/Swapped/Nemra.log"}, {"/Library/Logs/../Swapped/x.log"}};
  for (const Row& row : rows) {
    errno = 0;
    fd = create(box.home() + row.below);
    EXPECT_LT(fd, 0) << row.below;
    if (fd >= 0) close(fd);
  }
  // A failed result alone would not show that nothing was created on the far side of the link.
  EXPECT_FALSE(testing_support::pathExists(elsewhere + "/Nemra.log"));
  EXPECT_FALSE(testing_support::pathExists(elsewhere + "/x.log"));

  // In root's own home the link is the owner's choice.
  ASSERT_EQ(chown(box.home().c_str(), 0, 0), 0);
  // This exclusive create also relies on the refused attempts above: had one left Nemra.log in the
  // target folder, the open would fail here with EEXIST.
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
  // The 4 is the length of "<a/>" in bytes, without its terminating NUL.
  EXPECT_FALSE(platform::writeFileAtomically(box.home() + "/Library/State/updaterState.xml", "<a/>", 4, error));
  EXPECT_FALSE(testing_support::pathExists(elsewhere + "/updaterState.xml"));
  // The same write one folder higher, with no link on the way, succeeds; this ties the refusal
  // above to the link and not to the home's owner.
  EXPECT_TRUE(platform::writeFileAtomically(box.home() + "/Library/updaterState.xml", "<a/>", 4, error));
  EXPECT_EQ(testing_support::readFile(box.home() + "/Library/updaterState.xml"), "<a/>");
}

// A replaced file keeps its permissions but never a setuid, setgid or sticky
// bit, and a link in the file's place lends it nothing of its target: root
// would otherwise leave a root-owned setuid file in the user's folder.
TEST(HomeFiles, AtomicReplacementCarriesNoSpecialModeBits) {
  Sandbox box;
  const std::string program = box.path("program");
  ASSERT_TRUE(testing_support::writeFile(program, "#!/bin/sh\n"));
  ASSERT_EQ(chmod(program.c_str(), 04755), 0);
  const struct {
    const char* label;
    bool link;     // a link to the program, else a file of that mode
    mode_t mode;   // of the file that is replaced
    mode_t kept;   // the permission bits expected afterwards (link: as new)
  } rows[] = {
      {"link to a setuid program", true, 0, 0},
      {"setuid file", false, 04750, 0750},
      {"setgid file", false, 02640, 0640},
      {"sticky file", false, 01600, 0600},
  };
  // The umask is fixed because the link row expects the mode of a new file, 0644, which would vary
  // with the umask of whoever runs the tests. It is put back after the loop.
  const mode_t mask = umask(022);
  for (const auto& row : rows) {
    const std::string path = box.home() + "/updaterState.xml";
    // The rows share one path, so the file of the previous row must go first: symlink fails on an
    // existing name. In the first row there is nothing to remove, hence the unchecked result.
    unlink(path.c_str());
    if (row.link) {
      ASSERT_EQ(symlink(program.c_str(), path.c_str()), 0) << row.label;
    } else {
      ASSERT_TRUE(testing_support::writeFile(path, "old")) << row.label;
      // chmod sets the mode exactly, whatever the umask, and comes after the write because writing
      // to a file can clear its setuid and setgid bits.
      ASSERT_EQ(chmod(path.c_str(), row.mode), 0) << row.label;
    }
    int error = 0;
    ASSERT_TRUE(platform::writeFileAtomically(path, "<a/>", 4, error)) << row.label;
    struct stat st;
    // lstat looks at the entry itself; stat would follow a link left in place and report the
    // program as a regular file.
    ASSERT_EQ(lstat(path.c_str(), &st), 0) << row.label;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << row.label;
    // The mask 07777 keeps the special bits in the comparison: a replaced 04750 file must show
    // 0750, and a surviving setuid bit would show as 04750.
    EXPECT_EQ(st.st_mode & 07777, row.link ? 0644u : row.kept) << row.label;
    EXPECT_EQ(testing_support::readFile(path), "<a/>") << row.label;
  }
  umask(mask);
  struct stat st;
  // Had the write gone through the link, the program's text or mode would have changed.
  ASSERT_EQ(stat(program.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 04755u);
  EXPECT_EQ(testing_support::readFile(program), "#!/bin/sh\n");
}

TEST(HomeFiles, ReadsWholeRegularFilesUpToTheCapOnly) {
  Sandbox box;
  ASSERT_TRUE(testing_support::writeFile(box.path("eight"), "12345678"));
  ASSERT_TRUE(testing_support::writeFile(box.path("nine"), "123456789"));
  // Nothing ever writes to this FIFO, so a reader that opened it in blocking mode would hang here
  // instead of returning EINVAL.
  ASSERT_EQ(mkfifo(box.path("fifo").c_str(), 0600), 0);
  const struct {
    std::string path;
    int error;  // 0: read whole
  } rows[] = {
      {box.path("eight"), 0},     {box.path("nine"), EFBIG},       {box.root(), EISDIR},
      {box.path("fifo"), EINVAL}, {box.path("missing"), ENOENT},
      // Longer than its st_size of 0: the cap holds while reading.
      {"/proc/self/maps", EFBIG},
  };
  for (const auto& row : rows) {
    // The marker shows that a failed read leaves the caller's string as it was, with no partial
    // content.
    std::string bytes = "untouched";
    int error = 0;
    // With a cap of 8, the file of 8 bytes is read whole and the one of 9 is refused with EFBIG,
    // so the cap itself is still allowed.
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
  // The link stands once as a folder in the middle of the path and once as the last name, which
  // are separate steps of an open; the third row is the plain file that must still be read.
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

// As root below another user's home a link at the path is removed itself,
// whatever it points at (a folder, nothing); its target stays.
TEST(HomeFiles, RootRemovesLinksToFoldersAndDanglingLinksThemselves) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  Sandbox box;
  const std::string rootOnly = box.path("root-only");
  testing_support::makeFolders(rootOnly);
  ASSERT_TRUE(testing_support::writeFile(rootOnly + "/kept", "root's"));
  ASSERT_EQ(symlink(rootOnly.c_str(), (box.home() + "/folder-link").c_str()), 0);
  ASSERT_EQ(symlink(box.path("missing").c_str(), (box.home() + "/dangling").c_str()), 0);
  ASSERT_EQ(chown(box.home().c_str(), 65534, 65534), 0);
  for (const char* below : {"/folder-link", "/dangling"}) {
    int error = 0;
    EXPECT_TRUE(platform::removeFileBelowHome(box.home() + below, error)) << below;
    struct stat st;
    // lstat fails only once the link itself is gone; stat would fail for the dangling link even if
    // it were still there.
    EXPECT_NE(lstat((box.home() + below).c_str(), &st), 0) << below;
  }
  EXPECT_EQ(testing_support::readFile(rootOnly + "/kept"), "root's");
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
  // The hidden bundle has the same well-formed list as the visible one, so a miss can only come
  // from the link in its path.
  ASSERT_TRUE(testing_support::writeFile(rootOnly + "/Secret.app/Contents/Info.plist", plist("com.example.secret")));
  testing_support::makeFolders(box.home() + "/Applications/Mine.app/Contents");
  ASSERT_TRUE(testing_support::writeFile(box.home() + "/Applications/Mine.app/Contents/Info.plist",
                                         plist("com.example.mine")));
  ASSERT_EQ(symlink(rootOnly.c_str(), (box.home() + "/Applications/Linked").c_str()), 0);
  ASSERT_EQ(chown(box.home().c_str(), 65534, 65534), 0);

  platform::AppCatalog& catalog = platform::scanningAppCatalog();
  std::string found;
  EXPECT_TRUE(catalog.bundleForIdentifier("com.example.mine", found));
  EXPECT_EQ(found, box.home() + "/Applications/Mine.app");
  EXPECT_FALSE(catalog.bundleForIdentifier("com.example.secret", found));
  platform::BundleProperties properties;
  // Asks for the bundle by its path, without the catalog's search, so reading the list has to
  // refuse the link by itself.
  EXPECT_FALSE(platform::readBundleProperties(box.home() + "/Applications/Linked/Secret.app", properties));

  // The whole Applications folder swapped for a link.
  ASSERT_EQ(rename((box.home() + "/Applications").c_str(), box.path("aside").c_str()), 0);
  // The real folder was moved aside to free the name. Secret.app now appears directly in
  // Applications, so a lookup needs no deeper search to meet it, and the catalog obtained before
  // the swap must still not report it.
  ASSERT_EQ(symlink(rootOnly.c_str(), (box.home() + "/Applications").c_str()), 0);
  EXPECT_FALSE(catalog.bundleForIdentifier("com.example.secret", found));
  EXPECT_FALSE(platform::readBundleProperties(box.home() + "/Applications/Secret.app", properties));
}
