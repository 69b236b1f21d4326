// The stand-in engine as the tests script and watch it, through settings
// that the sandbox restores: the engine writes one line per call to
// calls.log in the sandbox's root, and answers by the scenario given last
// (engine/scenario.h), by its defaults until one is given.
#ifndef ZEV_TESTS_SUPPORT_SCRIPTED_ENGINE_H_
#define ZEV_TESTS_SUPPORT_SCRIPTED_ENGINE_H_

#include <gtest/gtest.h>

#include <string>

#include "tests/support/sandbox.h"

namespace testing_support {

// The engine's library the build made, or the variant of it that lacks the
// function `without`.
inline std::string enginePath(const std::string& without = "") {
  std::string layout = without.empty() ? "/layout" : "/layout-without-" + without;
  return std::string(ZEV_TEST_BINARY_DIR) + layout + "/ZEV/Tidewell.framework/Tidewell";
}

inline std::string engineCallLogPath(const Sandbox& sandbox) { return sandbox.path("calls.log"); }

// The call log on and no scenario; before the engine is loaded.
inline void watchEngine(Sandbox& sandbox) {
  sandbox.set("TIDEWELL_CALL_LOG", engineCallLogPath(sandbox));
  sandbox.unset("TIDEWELL_SCENARIO");
}

// Scenario lines for the engine; before it is loaded.
inline void useScenario(Sandbox& sandbox, const std::string& text) {
  ASSERT_TRUE(writeFile(sandbox.path("scenario.txt"), text));
  sandbox.set("TIDEWELL_SCENARIO", sandbox.path("scenario.txt"));
}

}  // namespace testing_support

#endif  // ZEV_TESTS_SUPPORT_SCRIPTED_ENGINE_H_
