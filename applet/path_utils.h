// Path functions of the native utilities: the host application's bundle
// folder, the parent of a path and the mount point of a path's volume.
#ifndef ZEV_APPLET_PATH_UTILS_H_
#define ZEV_APPLET_PATH_UTILS_H_

#include <string>

// The bundle folder of the host application; its parent when the bundle is
// an application bundle (a name ending in ".app"). False when unknown.
bool utilGetAppBundleFolderPath(std::string& path);

// path := path without its last component ("/a/b/" -> "/a", "/a" -> "/",
// "/" -> "/"). False and unchanged when nothing is left ("name").
bool utilGetParentPath(std::string& path);

// The mount point of the volume that holds an absolute path; a path that
// does not exist yet gives the volume of its nearest existing ancestor.
// False with an error line for a relative or empty path and for other
// failures.
bool util_getVolumePath(const std::string& path, std::string& volume);

#endif  // ZEV_APPLET_PATH_UTILS_H_
