// The mount point of the volume that holds a path: the longest mount point
// of /proc/self/mountinfo that contains the path's real path (symbolic
// links resolved).
#ifndef ZEV_PLATFORM_MOUNT_POINTS_H_
#define ZEV_PLATFORM_MOUNT_POINTS_H_

#include <string>

namespace platform {

// True with the mount point. False with error = the errno of resolving the
// path (ENOENT, ENAMETOOLONG, ENOTDIR, EACCES, ...), or EIO when the mount
// table cannot be read.
bool mountPointOf(const std::string& path, std::string& mountPoint, int& error);

// A mount point as the mount table writes it, with its octal escapes
// ("\040" for a blank) decoded.
std::string decodeMountField(const std::string& field);

}  // namespace platform

#endif  // ZEV_PLATFORM_MOUNT_POINTS_H_
