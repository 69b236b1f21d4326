// Opening the system's own files. A root process working in the home of a
// user who is not root follows no symbolic link below that home folder: the
// user could otherwise swap a folder for a link at any moment and have root
// create, read or delete files wherever it points. Every other open is
// open(2).
#ifndef ZEV_PLATFORM_HOME_FILES_H_
#define ZEV_PLATFORM_HOME_FILES_H_

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace platform {

// True when the rule above applies to path: this process is root and path
// lies below the home of the console user, who is not root.
bool belowOtherUsersHome(const std::string& path);

// open(path, flags, mode), walking the components below the console user's
// home one by one without following links when the rule above applies (a
// link, or "..", then fails with ELOOP, ENOTDIR or EACCES). -1 with errno on
// failure.
int openBelowHome(const std::string& path, int flags, mode_t mode);

// The whole content of the regular file at path, opened as openBelowHome
// opens it. False with error: EISDIR for a folder, EINVAL for any other kind
// of file (a FIFO would hold the caller up, a device might never end), EFBIG
// past maxBytes, else the errno of the failing call.
bool readFileBelowHome(const std::string& path, size_t maxBytes, std::string& bytes, int& error);

// Removes what is at path unless nothing or a folder is there (true, nothing
// done). Under the rule above the folder is reached without links and a link
// at path is removed itself: nothing is deleted through a link, nor a link's
// target. False with error otherwise.
bool removeFileBelowHome(const std::string& path, int& error);

}  // namespace platform

#endif  // ZEV_PLATFORM_HOME_FILES_H_
