// Helpers of log rotation: the name of a rotated copy and a checked copy.
#ifndef ZEV_LOGGING_ROTATION_FUNCTIONS_H_
#define ZEV_LOGGING_ROTATION_FUNCTIONS_H_

#include <string>

#include "platform/export.h"

namespace qira {

// "/x/Nemra.log" becomes "/x/Nemra 12-19-2026 13-05-09.log" (local time now).
// Always true.
ZEV_EXPORT bool appendTimeStampToFile(std::string& path);

// Copies the regular file source into destination (created, or truncated; a
// symlink is not followed, and a destination that root may not use, see
// openFileForWriting, is given a new file). True only when every read, write
// and the closing succeeded. A source that is no regular file makes no
// destination.
ZEV_EXPORT bool copyContentOfFileToFile(const std::string& source, const std::string& destination);

// Copies the regular file source into a new file at destination, in the
// same folder. The copy is made under a temporary name, flushed and only
// then given its name, so a process killed meanwhile leaves no torn copy
// under a final name; the temporary a killed process left is removed by the
// next call. A name that is taken is never replaced: "-1", "-2", ... go
// before the extension, and destination becomes the name used. Must run
// under the log file's lock. (Not exported.)
bool copyContentOfFileToNewFile(const std::string& source, std::string& destination);

// copyContentOfFileToNewFile, then empties source in place, through the
// descriptor it was copied from. Bytes appended meanwhile (by writers
// without the lock) are copied as well just before the cut. True when the
// source was emptied; it is not touched unless the copy is complete. Must run
// under the log file's lock. (Not exported.)
bool moveContentToNewFile(const std::string& source, std::string& destination);

// Renames from to to, both in one folder, reached without links in another
// user's home; false when to exists already. (Not exported.)
bool renameFileWithoutReplacing(const std::string& from, const std::string& to);

// The temporary name copyContentOfFileToNewFile uses for a live file name.
std::string rotationTemporaryName(const std::string& liveName);

}  // namespace qira

#endif  // ZEV_LOGGING_ROTATION_FUNCTIONS_H_
