// For hosts: runs the main run loop of the process, on which the applet's
// timers fire, for the given number of seconds (what the platform's own
// run-loop call does). Call it on the host's thread, between commands.
#ifndef ZEV_APPLET_RUN_LOOP_EXPORT_H_
#define ZEV_APPLET_RUN_LOOP_EXPORT_H_

#include "platform/export.h"

extern "C" {

ZEV_EXPORT void runMainRunLoop(double seconds);

}  // extern "C"

#endif  // ZEV_APPLET_RUN_LOOP_EXPORT_H_
