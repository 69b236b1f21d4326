#include "applet/run_loop_export.h"

#include "platform/run_loop.h"

extern "C" {

void runMainRunLoop(double seconds) {
  try {
    platform::runMainRunLoopFor(seconds);
  } catch (...) {
    // Out of memory in a timer's callback: the loop ends here.
  }
}

}  // extern "C"
