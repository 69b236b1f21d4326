// New UUID texts: 36 characters, upper-case hexadecimal in the groups
// 8-4-4-4-12 joined by "-".
#ifndef ZEV_APPLET_IDENTIFIER_UTILS_H_
#define ZEV_APPLET_IDENTIFIER_UTILS_H_

#include <string>

// out := a new UUID text; true.
bool utilCreateUUIDString(std::string& out);

#endif  // ZEV_APPLET_IDENTIFIER_UTILS_H_
