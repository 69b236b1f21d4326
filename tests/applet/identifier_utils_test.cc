#include "applet/identifier_utils.h"

#include <gtest/gtest.h>
#include <uuid/uuid.h>

#include <cctype>
#include <set>
#include <string>

// Names of temporary folders and icon files: upper-case random UUIDs, a new
// one every call.
TEST(IdentifierUtils, EveryCallGivesANewUpperCaseRandomUuid) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string text;
    ASSERT_TRUE(utilCreateUUIDString(text));
    ASSERT_EQ(text.size(), 36u) << text;
    for (char c : text) EXPECT_FALSE(std::islower(static_cast<unsigned char>(c))) << text;
    uuid_t uuid;
    ASSERT_EQ(uuid_parse(text.c_str(), uuid), 0) << text;
    EXPECT_EQ(uuid_type(uuid), UUID_TYPE_DCE_RANDOM) << text;
    EXPECT_EQ(uuid_variant(uuid), UUID_VARIANT_DCE) << text;
    EXPECT_TRUE(seen.insert(text).second) << text;
  }
}
