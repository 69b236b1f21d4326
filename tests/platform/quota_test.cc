// The quota and free-space seam against the real system.
#include "platform/quota.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "tests/support/sandbox.h"

namespace {

// A failed query leaves the number as it was, which the 7 shows.
TEST(Quota, FreeSpaceOfARealFolderAndFailureForAMissingOne) {
  testing_support::Sandbox box;
  uint64_t bytes = 0;
  int error = 0;
  ASSERT_TRUE(platform::volumeFreeBytes(box.root(), bytes, error));
  EXPECT_GT(bytes, 0u);
  bytes = 7;
  EXPECT_FALSE(platform::volumeFreeBytes(box.path("missing"), bytes, error));
  EXPECT_EQ(error, ENOENT);
  EXPECT_EQ(bytes, 7u);
}

// Both queries return -1 for a missing path and leave the caller's values alone: enabled stays 5
// and the hard limit stays 1. The errno comes back in the result, so no separate variable is
// needed.
TEST(Quota, QueriesOfAMissingPathFailWithItsErrno) {
  testing_support::Sandbox box;
  int enabled = 5;
  platform::QuotaCall call = platform::userQuotaState(box.path("missing"), enabled);
  EXPECT_EQ(call.result, -1);
  EXPECT_EQ(call.error, ENOENT);
  EXPECT_EQ(enabled, 5);
  platform::UserQuota quota = {1, 2, 3};
  call = platform::userQuotaRecord(box.path("missing"), 1000, quota);
  EXPECT_EQ(call.result, -1);
  EXPECT_EQ(quota.hardLimitBytes, 1u);
}

}  // namespace
