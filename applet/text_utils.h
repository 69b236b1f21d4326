// Text conversions of the native utilities. Each gives its text through the
// out-parameter and returns true; a null text is refused with false and
// leaves out unchanged.
#ifndef ZEV_APPLET_TEXT_UTILS_H_
#define ZEV_APPLET_TEXT_UTILS_H_

#include <string>

bool utilCharToString(const char* text, std::string& out);
bool utilConstCharToString(const char* text, std::string& out);
bool utilStringToString(const std::string& text, std::string& out);
// "%d" and "%ld".
bool utilIntToString(int value, std::string& out);
bool utilLongToString(long value, std::string& out);

#endif  // ZEV_APPLET_TEXT_UTILS_H_
