// What the fuzz targets share.
//   fuzzSandbox  the private root of one fuzzing process: home, Application
//                Support and Applications folders under a fresh folder in
//                /tmp, the stand-in layer's settings pointed at them, a
//                manual clock (so that every sleep of the applet returns at
//                once) and no session bus. Made on the first call, removed
//                with its semaphore sets when the process exits normally.
//   require      ends the process as a finding when a property fails.
#ifndef ZEV_FUZZ_FUZZ_SUPPORT_H_
#define ZEV_FUZZ_FUZZ_SUPPORT_H_

#include <cstdlib>

#include "tests/support/sandbox.h"

namespace fuzzing {

inline testing_support::Sandbox& fuzzSandbox() {
  static testing_support::Sandbox* sandbox = [] {
    auto* made = new testing_support::Sandbox;
    made->set("ZEV_CLOCK", "manual:1700000000000");
    made->set("XDG_RUNTIME_DIR", made->root());
    made->unset("DBUS_SESSION_BUS_ADDRESS");
    made->unset("TIDEWELL_SCENARIO");
    made->unset("TIDEWELL_CALL_LOG");
    made->unset("ZEV_CANCEL_WAIT_SECONDS");
    testing_support::makeFolders(made->logsFolder());
    std::atexit([] { delete sandbox; });
    return made;
  }();
  return *sandbox;
}

inline void require(bool condition) {
  if (!condition) abort();
}

}  // namespace fuzzing

#endif  // ZEV_FUZZ_FUZZ_SUPPORT_H_
