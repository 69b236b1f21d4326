// The mount point of the volume that holds a path: the longest mount point
// of the mount table (/proc/self/mountinfo unless another is given) that
// contains the path's real path (symbolic links resolved), whole components
// only: "/a" holds "/a/b", never "/ab".
#ifndef ZEV_PLATFORM_MOUNT_POINTS_H_
#define ZEV_PLATFORM_MOUNT_POINTS_H_

#include <string>

namespace platform {

inline constexpr char kMountTablePath[] = "/proc/self/mountinfo";

// True with the mount point. False with error = the errno of resolving the
// path (ENOENT, ENAMETOOLONG, ENOTDIR, EACCES, ...), or EIO when the mount
// table cannot be read.
bool mountPointOf(const std::string& path, std::string& mountPoint, int& error,
                  const std::string& mountTable = kMountTablePath);

// A mount point as the mount table writes it, with its octal escapes
// ("\040" for a blank) decoded.
std::string decodeMountField(const std::string& field);

}  // namespace platform

#endif  // ZEV_PLATFORM_MOUNT_POINTS_H_
