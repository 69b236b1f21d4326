/*
 * Both lookups fill a local string first and copy it out on success, so a failed one leaves the
 * caller's path untouched.
 */
#include "applet/user_folder.h"

#include "platform/user.h"

bool utilGetUserFolder(std::string& path) {
  std::string home;
  if (!platform::effectiveUserHome(home)) return false;
  path = home;
  return true;
}

bool utilGetUserFolderPath(std::string& path) {
  std::string home;
  if (!platform::consoleUserHome(home)) return false;
  path = home;
  return true;
}

bool utilCreateUserFolder(const std::string& path, const std::string& home, mode_t mode) {
  return platform::makeFolderInHome(path, home, mode);
}
