// The engine variants that the applet's tests load for their "function not
// bound" paths: each lacks exactly its one function.
#include <dlfcn.h>

#include <string>

#include <gtest/gtest.h>

namespace {

// Every name here has a build of the engine that lacks it, and each build is asked for all the
// names, so a variant that lost a second function or kept its own fails. The complete engine is
// then checked against the same list. A new export needs an entry here and a variant folder to
// match.
constexpr const char* kFunctions[] = {
    "TWInitialize", "TWGetLibVersion", "RegisterAlertUI", "TWSetUserPreferences",
    "TWGetUserPreferences", "TWCheckForUpdates", "TWGetProxyInfo", "TWSetProxyInfo",
    "TWGetprogress", "TWUserAction", "TWSetViewedUpdates", "TWDownloadUpdates",
    "TWIsSelfUpdateAvailable", "TWInstallUpdates", "TWGetUpdateInstallConflictInfo",
    "TWGetAvailableUpdateStatus", "TWGetInstalledUpdates", "TWGetInstalledChannels",
    "TWIsOptOutRequired", "TWSetOptOption", "TWFree", "TWTerminate", "TWUseQLXAnaytics",
    "TWSendCancelDownloadAnalytics"};

TEST(EngineVariants, EachVariantLacksExactlyItsFunction) {
  for (const char* missing : kFunctions) {
    const std::string layout = std::string(ZEV_TEST_BINARY_DIR) + "/layout-without-" + missing;
    // Found the way the applet finds it: from its folder.
    const std::string path = layout + "/ZEVApplet/../ZEV/Tidewell.framework/Tidewell";
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << missing << ": " << dlerror();
    for (const char* name : kFunctions) {
      const bool present = dlsym(handle, name) != nullptr;
      // In the variant without TWFree, for example, TWFree must be absent and every other name
      // present.
      EXPECT_EQ(present, std::string(name) != missing) << "variant without " << missing << ", " << name;
    }
    // Closed before the next variant is opened, so that only one is held at a time.
    dlclose(handle);
  }
}

TEST(EngineVariants, FullEngineSitsBesideTheAppletFolder) {
  const std::string path =
      std::string(ZEV_TEST_BINARY_DIR) + "/layout/ZEVApplet/../ZEV/Tidewell.framework/Tidewell";
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  for (const char* name : kFunctions) EXPECT_NE(dlsym(handle, name), nullptr) << name;
  dlclose(handle);
}

}  // namespace
