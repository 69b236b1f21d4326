/*
 * Checks how the mount point holding a path is found from the mount table. First the escapes of
 * the table's fields are decoded alone, then mountPointOf is asked about the real system, and last
 * about a small table written by the test, so that the expected answers are known.
 */
#include "platform/mount_points.h"

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/sandbox.h"

namespace {

// An escape is a backslash and three octal digits: 040 is 32, a blank, 011 a tab and 134 the
// backslash itself. With only two digits the text stays as it is.
TEST(MountPoints, DecodesEscapesOfTheMountTable) {
  testing_support::Sandbox sandbox;
  struct Row {
    const char* field;
    const char* decoded;
  } rows[] = {
      {"/mnt/with\\040blank", "/mnt/with blank"},
      {"/a\\011tab\\134", "/a\ttab\\"},
      {"/plain", "/plain"},
      {"/short\\04", "/short\\04"},
  };
  for (const Row& row : rows) EXPECT_EQ(platform::decodeMountField(row.field), row.decoded) << row.field;
}

TEST(MountPoints, MissingPathReportsItsError) {
  testing_support::Sandbox sandbox;
  std::string point = "kept";
  int error = 0;
  EXPECT_FALSE(platform::mountPointOf(sandbox.path("missing"), point, error));
  EXPECT_EQ(error, ENOENT);
  EXPECT_EQ(point, "kept");
  ASSERT_TRUE(platform::mountPointOf(sandbox.root(), point, error));
  // Which mount point holds the sandbox depends on the machine, so the test only asks that it be a
  // prefix of the path.
  EXPECT_EQ(sandbox.root().rfind(point, 0), 0u);
}

// A two-line table: the root and one mount point below the sandbox.
TEST(MountPoints, AMountPointHoldsOnlyPathsBelowItsWholeName) {
  testing_support::Sandbox sandbox;
  // The table is compared with resolved names, so the folder's own path is resolved first. Given a
  // null buffer, realpath allocates the result, which must go back through free.
  std::unique_ptr<char, decltype(&free)> real(realpath(sandbox.root().c_str(), nullptr), &free);
  ASSERT_TRUE(real);
  const std::string root(real.get());
  struct Row {
    const char* mounted;  // as the table writes it
    const char* asked;
    const char* expected;  // "" for "/"
  } rows[] = {
      {"a", "ab", ""},
      {"a", "ab/c", ""},
      {"a", "a", "a"},
      {"a", "a/b", "a"},
      {"with\\040blank", "with blank/x", "with blank"},
  };
  const std::string table = sandbox.path("mountinfo");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.asked);
    // The path asked about must exist, otherwise the call ends with ENOENT. The mounted name needs
    // no real mount, only its line in the table.
    testing_support::makeFolders(root + "/" + row.asked);
    // The fifth field is the mount point. With "a" mounted, "ab" shares its first letters but is
    // not below it and so belongs to "/".
    ASSERT_TRUE(testing_support::writeFile(table, "21 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                                                  "57 21 8:2 / " + root + "/" + row.mounted +
                                                      " rw,relatime shared:2 - ext4 /dev/sdb1 rw\n"));
    std::string point;
    int error = 0;
    ASSERT_TRUE(platform::mountPointOf(root + "/" + row.asked, point, error, table));
    EXPECT_EQ(point, *row.expected ? root + "/" + row.expected : "/");
  }
  std::string point = "kept";
  int error = 0;
  EXPECT_FALSE(platform::mountPointOf(root, point, error, sandbox.path("no-such-table")));
  EXPECT_EQ(error, EIO);
  EXPECT_EQ(point, "kept");
}

}  // namespace
