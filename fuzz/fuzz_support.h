// What the fuzz targets share.
//   fuzzSandbox  the private root of one fuzzing process: home, Application
//                Support and Applications folders under a fresh folder in
//                /tmp, the stand-in layer's settings pointed at them, a
//                manual clock (so that every sleep of the applet returns at
//                once) and no session bus. Made on the first call, removed
//                with its semaphore sets when the process ends.
//   require      ends the process as a finding when a property fails.
#ifndef ZEV_FUZZ_FUZZ_SUPPORT_H_
#define ZEV_FUZZ_FUZZ_SUPPORT_H_

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "tests/support/sandbox.h"

namespace fuzzing {

// A crash ends a fuzzer with _Exit, past every atexit handler; so a child
// removes the root once the pipe whose only writer is the fuzzer closes,
// however the fuzzer ends. Signals meant for the fuzzer's process group do
// not stop the child before that.
inline void removeWhenProcessEnds(testing_support::Sandbox* sandbox) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) abort();
  pid_t child = fork();
  if (child < 0) abort();
  if (child == 0) {
    signal(SIGINT, SIG_IGN);
    signal(SIGTERM, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    close(ends[1]);
    char byte;
    while (read(ends[0], &byte, 1) < 0 && errno == EINTR) {
    }
    delete sandbox;
    _exit(0);
  }
  close(ends[0]);  // the write end stays open as long as the fuzzer lives
}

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
    removeWhenProcessEnds(made);
    return made;
  }();
  return *sandbox;
}

inline void require(bool condition) {
  if (!condition) abort();
}

}  // namespace fuzzing

#endif  // ZEV_FUZZ_FUZZ_SUPPORT_H_
