#include "platform/home_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/atomic_file.h"
#include "tests/support/sandbox.h"

using testing_support::Sandbox;

namespace {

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
  ASSERT_EQ(chown(box.home().c_str(), 65534, 65534), 0);

  int fd = create(box.home() + "/Library/Logs/Nemra.log");
  EXPECT_GE(fd, 0) << "a plain path opens";
  if (fd >= 0) close(fd);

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
  EXPECT_FALSE(platform::writeFileAtomically(box.home() + "/Library/State/updaterState.xml", "<a/>", 4, error));
  EXPECT_FALSE(testing_support::pathExists(elsewhere + "/updaterState.xml"));
  EXPECT_TRUE(platform::writeFileAtomically(box.home() + "/Library/updaterState.xml", "<a/>", 4, error));
  EXPECT_EQ(testing_support::readFile(box.home() + "/Library/updaterState.xml"), "<a/>");
}
