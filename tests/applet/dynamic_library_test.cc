// The library loader: one library at a time, symbols only while loaded.
#include "applet/dynamic_library.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

namespace {

#if defined(ZEV_FIXTURE_LIBRARY_1) && defined(ZEV_FIXTURE_LIBRARY_2)
constexpr char kFirst[] = ZEV_FIXTURE_LIBRARY_1;
constexpr char kSecond[] = ZEV_FIXTURE_LIBRARY_2;
#define ZEV_SKIP_WITHOUT_FIXTURES()
#else
constexpr char kFirst[] = "";
constexpr char kSecond[] = "";
// GTEST_SKIP returns from the function it stands in, so the macro has to be used directly in the
// test body, before the first load.
#define ZEV_SKIP_WITHOUT_FIXTURES() GTEST_SKIP() << "tests/applet/fixtures.cmake not included"
#endif

typedef int (*AnswerFunction)();

// Tells which fixture is loaded: the first answers 1, the second 2, and -1 means that the symbol
// was not found.
int answerOf(DynamicLibrary& library) {
  AnswerFunction answer = reinterpret_cast<AnswerFunction>(library.getSymbol("zevFixtureAnswer"));
  return answer ? answer() : -1;
}

// Whether the process still has the library mapped.
bool isLoaded(const char* path) {
  // RTLD_NOLOAD gives a handle only when the library is already mapped and never maps it. A handle
  // that is found adds a reference, so without the dlclose below this check would itself keep the
  // library loaded.
  void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (!handle) return false;
  dlclose(handle);
  return true;
}

TEST(DynamicLibrary, SecondLoadKeepsTheFirstLibrary) {
  ZEV_SKIP_WITHOUT_FIXTURES();
  DynamicLibrary library;
  ASSERT_TRUE(library.loadLibrary(kFirst));
  // Loading while a library is held answers true but changes nothing: the answer stays 1, the
  // second library's own symbol is not found, and its file is not mapped.
  EXPECT_TRUE(library.loadLibrary(kSecond));
  EXPECT_TRUE(library.loadLibrary(kFirst));
  EXPECT_EQ(answerOf(library), 1);
  EXPECT_NE(library.getSymbol("zevFixtureOnly1"), nullptr);
  EXPECT_EQ(library.getSymbol("zevFixtureOnly2"), nullptr);
  EXPECT_FALSE(isLoaded(kSecond));
  EXPECT_EQ(library.getSymbol("noSuchSymbol"), nullptr);
  EXPECT_EQ(library.getSymbol(nullptr), nullptr);
}

TEST(DynamicLibrary, UnloadTwiceAnswersTrueThenFalseAndSymbolsGoWithIt) {
  ZEV_SKIP_WITHOUT_FIXTURES();
  DynamicLibrary library;
  ASSERT_TRUE(library.loadLibrary(kFirst));
  ASSERT_NE(library.getSymbol("zevFixtureAnswer"), nullptr);
  EXPECT_TRUE(library.unloadLibrary());
  // Only the first call had something to unload, and the repeated one changes nothing.
  EXPECT_FALSE(library.unloadLibrary());
  EXPECT_EQ(library.getSymbol("zevFixtureAnswer"), nullptr);
  EXPECT_FALSE(isLoaded(kFirst));
  // Unloaded, it may load another.
  ASSERT_TRUE(library.loadLibrary(kSecond));
  EXPECT_EQ(answerOf(library), 2);
}

TEST(DynamicLibrary, NothingLoadedFindsNothingNotEvenTheProcesssSymbols) {
  DynamicLibrary library;
  // malloc and dlopen exist in the running process, so a lookup that fell back to the global
  // symbols would find them.
  const char* rows[] = {"malloc", "dlopen", "zevFixtureAnswer"};
  for (const char* name : rows) EXPECT_EQ(library.getSymbol(name), nullptr) << name;
  EXPECT_FALSE(library.unloadLibrary());
  // After each failed load malloc is looked up again, to show that no handle to the process itself
  // was kept.
  EXPECT_FALSE(library.loadLibrary(""));
  EXPECT_EQ(library.getSymbol("malloc"), nullptr);
  EXPECT_FALSE(library.loadLibrary("/no/such/library.so"));
  EXPECT_EQ(library.getSymbol("malloc"), nullptr);
  EXPECT_FALSE(library.unloadLibrary());
}

TEST(DynamicLibrary, FailedLoadLeavesItFreeToLoadLater) {
  ZEV_SKIP_WITHOUT_FIXTURES();
  DynamicLibrary library;
  // A failed load must not count as the one library held, or the next load would be ignored.
  EXPECT_FALSE(library.loadLibrary(std::string(kFirst) + ".missing"));
  ASSERT_TRUE(library.loadLibrary(kFirst));
  EXPECT_EQ(answerOf(library), 1);
}

TEST(DynamicLibrary, DestructorUnloads) {
  // The inner block ends the object's life before the last check.
  ZEV_SKIP_WITHOUT_FIXTURES();
  {
    DynamicLibrary library;
    ASSERT_TRUE(library.loadLibrary(kFirst));
    EXPECT_TRUE(isLoaded(kFirst));
  }
  EXPECT_FALSE(isLoaded(kFirst));
}

}  // namespace
