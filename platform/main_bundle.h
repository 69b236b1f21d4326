// The main bundle of the process: the folder of its executable, or the
// application bundle that holds it (<name>.app/Contents/MacOS/<program>).
#ifndef ZEV_PLATFORM_MAIN_BUNDLE_H_
#define ZEV_PLATFORM_MAIN_BUNDLE_H_

#include <string>

namespace platform {

// False when the executable's path cannot be read.
bool mainBundlePath(std::string& path);

}  // namespace platform

#endif  // ZEV_PLATFORM_MAIN_BUNDLE_H_
