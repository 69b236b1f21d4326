// Home folders for the applet: of the effective user, and of the user at
// the console (the one whose log file, semaphore key, state file and disk
// space the applet uses, also when the host runs as root), and making a
// folder inside a home. They keep no state and log nothing; out is set only
// on success.
#ifndef ZEV_APPLET_USER_FOLDER_H_
#define ZEV_APPLET_USER_FOLDER_H_

#include <sys/types.h>

#include <string>

// The effective user's home folder.
bool utilGetUserFolder(std::string& path);

// The console user's home folder; the effective user's when nobody is at
// the console. Looked up by uid: the process's identity never changes.
bool utilGetUserFolderPath(std::string& path);

// Creates one folder inside the user's home with mode (less the umask). A
// folder that a root process makes there goes to the home's owner, or the
// user could not reach it. True when a folder is there afterwards, made now
// or before.
bool utilCreateUserFolder(const std::string& path, const std::string& home, mode_t mode);

#endif  // ZEV_APPLET_USER_FOLDER_H_
