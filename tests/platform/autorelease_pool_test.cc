/*
 * Checks that a pool calls the release functions of its objects only when popped, newest first,
 * and that popping takes inner pools along.
 */
#include "platform/autorelease_pool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Shared by the tests, so each one clears it before it starts.
std::vector<std::string> gReleased;

// The object is just a string literal naming itself. Casting its const away is harmless because it
// is only read here.
void record(void* name) { gReleased.push_back(static_cast<const char*>(name)); }

}  // namespace

TEST(AutoreleasePool, ReleasesItsObjectsNewestFirstWhenPopped) {
  gReleased.clear();
  void* pool = platform::autoreleasePoolPush();
  platform::autorelease(record, const_cast<char*>("a"));
  platform::autorelease(record, const_cast<char*>("b"));
  EXPECT_TRUE(gReleased.empty());
  platform::autoreleasePoolPop(pool);
  EXPECT_EQ(gReleased, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(platform::autoreleasePoolDepth(), 0);
}

TEST(AutoreleasePool, PoppingAnOuterPoolReleasesInnerPoolsToo) {
  gReleased.clear();
  void* outer = platform::autoreleasePoolPush();
  platform::autorelease(record, const_cast<char*>("outer"));
  // The inner pool's token is dropped on purpose: popping the outer pool has to end this one.
  platform::autoreleasePoolPush();
  platform::autorelease(record, const_cast<char*>("inner"));
  platform::autoreleasePoolPop(outer);
  EXPECT_EQ(gReleased, (std::vector<std::string>{"inner", "outer"}));
  platform::autoreleasePoolPop(outer);  // already gone: nothing happens
  EXPECT_EQ(gReleased.size(), 2u);
}
