#include "platform/mount_points.h"

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/sandbox.h"

namespace {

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
  EXPECT_EQ(sandbox.root().rfind(point, 0), 0u);
}

}  // namespace
