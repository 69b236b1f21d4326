// Platform functions that only the update operations need: telling the
// update notifier to refresh its user interface, the path of the saved
// updater state file, and the room left for downloads, where a user quota
// counts before the free space of the volume.
//
// Settings: ZEV_UPDATE_NOTIFIER_ID (the notifier's identifier, sent as the
// notification's object) and ZEV_UPDATE_UI_NOTIFICATION (the notification's
// name; by default the identifier + ".updateUI").
#ifndef ZEV_APPLET_UPDATER_UTILS_H_
#define ZEV_APPLET_UPDATER_UTILS_H_

#include <cstdint>
#include <string>

// The result of util_GetQuotaSize.
enum {
  kUtilQuotaError = -1,     // a quota query failed
  kUtilQuotaNone = 0,       // root, no quota support, quotas off or no limit
  kUtilQuotaApplies = 1,    // a user quota applies; bytesLeft is set
};

// Posts the update-UI notification on the user's session bus; a bus that
// cannot be reached costs a debug line, nothing more.
void sendUpdateUINotification();

// Creates the folders of the state file under the console user's home (mode
// 0700, existing ones are fine) and gives the file's path; path is written
// only on success. The file itself is not touched.
bool getUpdaterStateXMLPath(std::string& path);

// The user quota of the volume at path, as the enum above says. bytesLeft
// (limit less use, 0 at or over the limit) is untouched for root and 0 in
// every other case without a quota.
int util_GetQuotaSize(const std::string& path, uint64_t& bytesLeft);

// The room left on the volume of path as decimal text: the quota's bytes
// left when one applies, else the volume's free space. False, with out
// untouched, when the volume or its space cannot be had.
bool utilGetDiskSpace(const std::string& path, std::string& out);

#endif  // ZEV_APPLET_UPDATER_UTILS_H_
