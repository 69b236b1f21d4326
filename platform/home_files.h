// Opening the system's own files. A root process working in the home of a
// user who is not root follows no symbolic link below that home folder: the
// user could otherwise swap a folder for a link at any moment and have root
// create or write files wherever it points. Every other open is open(2).
#ifndef ZEV_PLATFORM_HOME_FILES_H_
#define ZEV_PLATFORM_HOME_FILES_H_

#include <sys/types.h>

#include <string>

namespace platform {

// open(path, flags, mode), walking the components below the console user's
// home one by one without following links when the rule above applies (a
// link, or "..", then fails with ELOOP or EACCES). -1 with errno on failure.
int openBelowHome(const std::string& path, int flags, mode_t mode);

}  // namespace platform

#endif  // ZEV_PLATFORM_HOME_FILES_H_
