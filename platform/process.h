// Starting programs for the applet: posix_spawn with an argument vector,
// never a shell. The program runs in the folder that holds it, with its
// standard output and error on /dev/null, standard input and the
// environment inherited, no other descriptor, an empty signal mask and
// default signal actions.
//
// A program that is not waited for is remembered and reaped later by
// reapStartedProcesses (also called by every start), without blocking and
// only for processes started here: the host's own children are never
// touched.
#ifndef ZEV_PLATFORM_PROCESS_H_
#define ZEV_PLATFORM_PROCESS_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

// Starts path with argv[0] = path and then the arguments. On false, error
// holds the errno of the failure (ENOENT, EACCES for a folder or a file
// without execute access, ENOEXEC, ...). With wait, exitStatus := the exit
// code, or the number of the signal that ended the program, or -1 when the
// status could not be read; without, the process is remembered for reaping
// and exitStatus := 0.
bool runProcess(const std::string& path, const std::vector<std::string>& arguments, bool wait,
                pid_t& pid, int& exitStatus, int& error);

// Reaps every remembered process that has ended; returns how many.
int reapStartedProcesses();

// The number of remembered processes not reaped yet.
int startedProcessCount();

}  // namespace platform

#endif  // ZEV_PLATFORM_PROCESS_H_
