// Helpers of log rotation: the name of a rotated copy and a checked copy.
#ifndef ZEV_LOGGING_ROTATION_FUNCTIONS_H_
#define ZEV_LOGGING_ROTATION_FUNCTIONS_H_

#include <string>

#include "platform/export.h"

namespace qira {

// "/x/Nemra.log" becomes "/x/Nemra 12-19-2026 13-05-09.log" (local time now).
// Always true.
ZEV_EXPORT bool appendTimeStampToFile(std::string& path);

// Copies source into destination (created, or truncated; a symlink is not
// followed). True only when every read, write and the closing succeeded.
ZEV_EXPORT bool copyContentOfFileToFile(const std::string& source, const std::string& destination);

// Copies source into a new file at destination, created exclusively; when
// the name is taken, "-1", "-2", ... go before the extension. destination
// becomes the name used. A failed copy is removed. (Not exported.)
bool copyContentOfFileToNewFile(const std::string& source, std::string& destination);

}  // namespace qira

#endif  // ZEV_LOGGING_ROTATION_FUNCTIONS_H_
