// Hosts find the run-loop function in the built library by name.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "tests/support/sandbox.h"

namespace {

TEST(RunLoopExport, HostsCanRunTheMainRunLoopThroughTheLibrary) {
  testing_support::Sandbox box;
  box.set("ZEV_CLOCK", "manual:1000");
  void* library = dlopen(ZEV_TEST_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  typedef void (*RunFunction)(double);
  RunFunction run = reinterpret_cast<RunFunction>(dlsym(library, "runMainRunLoop"));
  ASSERT_NE(run, nullptr);
  run(0);
  run(2.5);  // on the manual clock: returns at once, no timers
  EXPECT_EQ(dlsym(library, "runMainRunLoopFor"), nullptr);
  // Stays loaded, as in a host: the run loop lives as long as the process.
}

}  // namespace
