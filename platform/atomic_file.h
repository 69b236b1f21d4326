// Replacing a file atomically: the bytes go to a new file in the same
// folder, which is flushed to disk and then renamed over the target. A
// reader sees the old file or the new one, never a part; a failed write
// leaves the old file as it was and no temporary file behind.
#ifndef ZEV_PLATFORM_ATOMIC_FILE_H_
#define ZEV_PLATFORM_ATOMIC_FILE_H_

#include <cstddef>
#include <string>

namespace platform {

// A new file gets mode 0666 less the umask; a replaced regular file keeps
// its permission bits (not setuid, setgid or sticky). A link at path is
// replaced as if nothing were there.
// False with error = errno of the failing step.
bool writeFileAtomically(const std::string& path, const void* data, size_t size, int& error);

}  // namespace platform

#endif  // ZEV_PLATFORM_ATOMIC_FILE_H_
