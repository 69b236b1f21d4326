// Clock readings and texts: now, the date-time of rotated copies, message
// formatting into a fixed buffer, decimal text and the system version.
// Times come from the system's one clock (platform/clock.h).
#ifndef ZEV_LOGGING_TIME_FUNCTIONS_H_
#define ZEV_LOGGING_TIME_FUNCTIONS_H_

#include <sys/time.h>

#include <cstdarg>
#include <cstddef>
#include <string>

#include "platform/export.h"

namespace qira {

// Now, as seconds and microseconds since 1970.
ZEV_EXPORT void getCurrentTime(struct timeval& now);

// Local time now as "%m-%d-%Y %H-%M-%S"; false and out unchanged when it
// cannot be formatted.
ZEV_EXPORT bool getDatetime(std::string& out);

// vsnprintf(buffer, size - 1, format, *arguments): at most size - 2
// characters and the terminator. Null arguments or format: 0, buffer
// untouched. Never writes past size bytes (size 0 or 1 included).
ZEV_EXPORT int getLogMessage(char* buffer, size_t size, const char* format, va_list* arguments);

ZEV_EXPORT std::string getStringFromInt(int value);

// The system version; true only when all three parts are known (parts read
// before a failure stay written).
ZEV_EXPORT bool utilGetCurrentOSVersion(long& major, long& minor, long& patch);

}  // namespace qira

#endif  // ZEV_LOGGING_TIME_FUNCTIONS_H_
