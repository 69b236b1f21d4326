// The local domain's standard folders.
#ifndef ZEV_PLATFORM_FOLDERS_H_
#define ZEV_PLATFORM_FOLDERS_H_

#include <string>

namespace platform {

// The local Application Support folder: ZEV_APP_SUPPORT_DIR, else /var/lib.
// False when the folder does not exist.
bool localApplicationSupportFolder(std::string& path);

// The local Applications folder: ZEV_APPLICATIONS_DIR, else /opt. False when
// the folder does not exist.
bool localApplicationsFolder(std::string& path);

}  // namespace platform

#endif  // ZEV_PLATFORM_FOLDERS_H_
