// Tests and changes of files and folders.
#ifndef ZEV_LOGGING_FILE_FUNCTIONS_H_
#define ZEV_LOGGING_FILE_FUNCTIONS_H_

#include <cstdint>
#include <string>

#include "platform/export.h"

namespace qira {

// Something that is not a folder exists at path.
ZEV_EXPORT bool fileExistsAtPath(const std::string& path);
// A folder exists at path.
ZEV_EXPORT bool folderExitsAtPath(const std::string& path);
// Makes the folder and its missing parents; true when it exists afterwards.
ZEV_EXPORT bool createDirectoryPath(const std::string& path);
ZEV_EXPORT bool renamePathToPath(const std::string& from, const std::string& to);
// Size of the item at path (a final symlink is not followed, nor, for root
// in another user's home, any link below it); false and size unchanged when
// it cannot be read.
ZEV_EXPORT bool getFileSize(const std::string& path, int64_t& size);

// A regular file is at path; for root in another user's home it must be
// reached without links, as platform::openBelowHome walks. (Not exported.)
bool regularFileExists(const std::string& path);

}  // namespace qira

#endif  // ZEV_LOGGING_FILE_FUNCTIONS_H_
