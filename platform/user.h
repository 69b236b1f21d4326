// Users: who sits at the console, home folders, the effective user.
#ifndef ZEV_PLATFORM_USER_H_
#define ZEV_PLATFORM_USER_H_

#include <sys/types.h>

#include <string>

namespace platform {

// The user at the console. True with its uid; false when nobody is there.
// ZEV_CONSOLE_USER overrides; else the active user of seat0 (sd-login); else
// the effective user.
bool consoleUser(uid_t& uid);

// Home folder of a user, from the user database (getpwuid_r). ZEV_HOME
// overrides it for every user.
bool homeFolder(uid_t uid, std::string& path);

// Home folder of the console user (or of the effective user when nobody is
// at the console). Looked up by uid: no switch of identity is needed.
bool consoleUserHome(std::string& path);

// Home folder of the effective user.
bool effectiveUserHome(std::string& path);

// The effective user id; ZEV_EUID overrides it for the root rule.
uid_t effectiveUid();

// Makes one folder of a user's home (home + something), or accepts the
// folder that is there. A root process hands a folder it makes to the home's
// owner (through a descriptor of that folder, so a link swapped in meanwhile
// is never followed), and never accepts a symbolic link in a home owned by
// another user: the user could point it anywhere and have root write there.
bool makeFolderInHome(const std::string& path, const std::string& home, mode_t mode);

// Owner (uid, gid) of an existing path, without following a final symlink.
bool ownerOf(const std::string& path, uid_t& uid, gid_t& gid);

}  // namespace platform

#endif  // ZEV_PLATFORM_USER_H_
