// The console user's folders as the logging library sees them.
#ifndef ZEV_LOGGING_USER_FOLDERS_H_
#define ZEV_LOGGING_USER_FOLDERS_H_

#include <string>

#include "platform/export.h"

namespace qira {

// home/Library/Logs of the console user, made (mode 0700) when missing; a
// root process hands the folders it makes to the home folder's owner.
ZEV_EXPORT bool getTempPath(std::string& out);

// Home folder of the console user (of the effective user when nobody is at
// the console), looked up by uid.
ZEV_EXPORT bool getUserFolder(std::string& out);

// Home folder of the effective user, made when missing.
ZEV_EXPORT bool getUserFolderPath(std::string& out);

}  // namespace qira

#endif  // ZEV_LOGGING_USER_FOLDERS_H_
