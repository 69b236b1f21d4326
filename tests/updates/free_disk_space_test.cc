// zev_getFreeDiskSpace against a fake quota interface (in process: the
// fake lives in this process's copy of the platform layer).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/quota.h"
#include "tests/support/sandbox.h"
#include "updates/zev_applet.h"

namespace {

constexpr uint64_t kVolumeFree = 5368709120;  // 5 GiB

class FreeDiskSpace : public ::testing::Test {
 protected:
  void SetUp() override {
    // Quotas count for users other than root only.
    sandbox_.set("ZEV_EUID", "1000");
    fake_.freeBytes = kVolumeFree;
    platform::setQuotaFake(&fake_);
  }
  void TearDown() override { platform::setQuotaFake(nullptr); }

  std::string ask() {
    MessageObject command;
    command.message = "zev_getFreeDiskSpace";
    char* answer = ZEVApplet::zev_getFreeDiskSpace(&command);
    std::string text = answer ? answer : "<null>";
    std::free(answer);
    return text;
  }

  testing_support::Sandbox sandbox_;
  platform::QuotaFake fake_;
};

TEST_F(FreeDiskSpace, QuotaCountsBeforeTheVolume) {
  const struct {
    const char* name;
    int enabled;
    platform::UserQuota quota;  // hard, soft, in use
    platform::QuotaCall stateCall;
    bool freeSucceeds;
    const char* expected;
  } rows[] = {
      {"quota used up", 1, {1000, 0, 1000}, {0, 0}, true, "<result>0</result>"},
      {"hard limit only", 1, {1000, 0, 400}, {0, 0}, true, "<result>600</result>"},
      {"soft limit first", 1, {4096, 2048, 48}, {0, 0}, true, "<result>2000</result>"},
      {"no limit set", 1, {0, 0, 400}, {0, 0}, true, "<result>5368709120</result>"},
      {"quotas off", 0, {1000, 0, 1000}, {0, 0}, true, "<result>5368709120</result>"},
      {"no quota support", 1, {1000, 0, 1000}, {-1, ENOTSUP}, true, "<result>5368709120</result>"},
      {"quota query fails", 1, {1000, 0, 1000}, {-1, EIO}, true,
       "<error>Error occured in ZEV Native</error>"},
      {"volume space unknown", 0, {0, 0, 0}, {0, 0}, false, "<error>Error occured in ZEV Native</error>"},
  };
  for (const auto& row : rows) {
    fake_.enabled = row.enabled;
    fake_.quota = row.quota;
    fake_.stateCall = row.stateCall;
    fake_.freeSucceeds = row.freeSucceeds;
    fake_.freeError = row.freeSucceeds ? 0 : EIO;
    EXPECT_EQ(ask(), row.expected) << row.name;
  }
  // Asked for the console user's home volume, for the assumed user.
  EXPECT_EQ(fake_.lastUid, 1000u);
}

}  // namespace
