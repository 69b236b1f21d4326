// The version of the operating system, as the platform's version query gives
// it. Linux has no such number for the applet to compare: it is unknown unless
// the setting ZEV_OS_VERSION ("major.minor.patch") gives one.
#ifndef ZEV_PLATFORM_OS_VERSION_H_
#define ZEV_PLATFORM_OS_VERSION_H_

namespace platform {

// Reads the parts in the order major, minor, patch and stops at the first
// that is not known; true only when all three are known. Parts read before a
// failure stay written.
bool osVersion(long& major, long& minor, long& patch);

}  // namespace platform

#endif  // ZEV_PLATFORM_OS_VERSION_H_
