// Launching a process and holding autorelease pools.
#ifndef ZEV_APPLET_PROCESS_UTILS_H_
#define ZEV_APPLET_PROCESS_UTILS_H_

#include <string>
#include <vector>

// Starts the program at path with the arguments (no shell), in the folder
// that holds it, with its output and errors sent to the null device. With
// wait, exitStatus := its exit status (the signal's number when one
// ended it) and launched is not touched; without, both := 0 and the call
// returns once the program has started (it is reaped later, no zombie
// stays). False with an error line when the path is empty, nothing is
// there, or it cannot be started (a folder, not executable).
bool utilLaunchProcess(const std::string& path, const std::vector<std::string>& arguments,
                       int& launched, bool wait, int& exitStatus);

// A new innermost autorelease pool of this thread, as an opaque handle.
void* utilCreateAutoreleasePool();

// Releases the pool (and every pool opened after it) with its objects.
void utilReleaseAutoreleasePool(void* pool);

#endif  // ZEV_APPLET_PROCESS_UTILS_H_
