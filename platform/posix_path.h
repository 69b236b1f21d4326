// dirname and basename with their POSIX meaning, on strings (glibc's
// basename of <string.h> is another function, and both C forms may modify
// their argument).
#ifndef ZEV_PLATFORM_POSIX_PATH_H_
#define ZEV_PLATFORM_POSIX_PATH_H_

#include <string>

namespace platform {

// "/usr/lib" -> "/usr", "usr" -> ".", "/" -> "/", "" -> ".", "a/b//" -> "a".
std::string posixDirname(const std::string& path);

// "/usr/lib" -> "lib", "/usr/" -> "usr", "/" -> "/", "" -> ".".
std::string posixBasename(const std::string& path);

}  // namespace platform

#endif  // ZEV_PLATFORM_POSIX_PATH_H_
