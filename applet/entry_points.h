// The four functions through which the host drives the applet, exported with
// plain symbol names and always called on the host's thread:
//   initializeApplet  once at start: the host's message callback and the
//                     load-data XML (may be null); answers 1.
//   processMessage    once per command XML; answers a malloc'ed XML text
//                     (null only when no memory could be had), which the
//                     host gives back through freeMemory. A null command is
//                     answered like the empty text.
//   freeMemory        releases one answer: 1, or 0 for null.
//   finalizeApplet    deletes the applet at the end; answers 0.
#ifndef ZEV_APPLET_ENTRY_POINTS_H_
#define ZEV_APPLET_ENTRY_POINTS_H_

#include "applet/host_callback.h"
#include "platform/export.h"

extern "C" {

ZEV_EXPORT int initializeApplet(HostMessageCallback callback, const char* loadData);
ZEV_EXPORT char* processMessage(const char* commandXml);
ZEV_EXPORT bool freeMemory(void* answer);
ZEV_EXPORT int finalizeApplet(void);

}  // extern "C"

#endif  // ZEV_APPLET_ENTRY_POINTS_H_
