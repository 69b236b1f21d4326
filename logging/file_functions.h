// Tests and changes of files and folders.
#ifndef ZEV_LOGGING_FILE_FUNCTIONS_H_
#define ZEV_LOGGING_FILE_FUNCTIONS_H_

#include <sys/types.h>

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

// For root in another user's home: the file of fd, opened at path, has
// other names too. The user may have made it a hard link to a file that only
// root may read or write, so root neither reads, writes nor empties it there.
// (Not exported.)
bool linkedElsewhereBelowHome(int fd, const std::string& path);

// Opens the regular file at path for writing (flags: O_WRONLY or O_RDWR,
// O_APPEND or not, never O_TRUNC), creating it exclusively with mode when
// missing (created says so). No link is followed (in another user's home, as
// platform::openBelowHome walks) and a FIFO cannot hold the open. A file
// linked elsewhere (above) is not used: its name is given a new file. -1 with
// errno on failure. (Not exported.)
int openFileForWriting(const std::string& path, int flags, mode_t mode, bool& created);

}  // namespace qira

#endif  // ZEV_LOGGING_FILE_FUNCTIONS_H_
