/*
 * Holds helpers for the updater: posting the update notification, preparing the state file's
 * folder, and telling how many bytes the user can still write. The disk space answer goes through
 * stages: util_getVolumePath() maps the path to a mount point, util_GetQuotaSize() decides there
 * whether a quota applies, and the volume's free bytes are asked for only when none does. The
 * quota status travels apart from the byte count, so a used-up quota of 0 bytes is not mistaken
 * for no quota. Nothing is kept between calls.
 */
#include "applet/updater_utils.h"

#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "applet/logger.h"
#include "applet/path_utils.h"
#include "applet/user_folder.h"
#include "platform/notification.h"
#include "platform/quota.h"
#include "platform/settings.h"
#include "platform/user.h"

namespace {

constexpr char kUpdaterComponent[] = "ZEVUtilities";
constexpr char kNativeComponent[] = "Native-Utils";

// The update notifier's settings and our defaults for them.
constexpr char kNotifierIdentifierSetting[] = "ZEV_UPDATE_NOTIFIER_ID";
constexpr char kNotificationNameSetting[] = "ZEV_UPDATE_UI_NOTIFICATION";
constexpr char kDefaultNotifierIdentifier[] = "com.tavrin.omxupdater.notifier";
constexpr char kNotificationNameSuffix[] = ".updateUI";

constexpr char kSendingLine[] = "Sending Notification to update Notifier";
constexpr char kNotSentLine[] = "Notification to update Notifier not sent: %s";

constexpr char kNoHomeLine[] = "Could not get UserFolderPath";
constexpr char kCreateFailedLine[] = "Error creating path: %s";
// Only the owner may enter, list or change the folders made with this mode.
constexpr mode_t kStateFolderMode = 0700;
// Made in this order; home in place of %s.
const char* const kStateFolders[] = {
    "%s/Library",
    "%s/Library/Application Support",
    "%s/Library/Application Support/Tavrin",
    "%s/Library/Application Support/Tavrin/OMXUpdater",
};
constexpr char kStateFile[] = "%s/Library/Application Support/Tavrin/OMXUpdater/updaterState.xml";

constexpr char kStateQueryFailedLine[] =
    "Error util_GetQuotaSize got (%d) while querying isQutoaEnabled.";
constexpr char kErrnoLine[] = "Error util_GetQuotaSize got global errorno (%d). error msg -- %s";
constexpr char kQuotaEnabledLine[] = "isQutoaEnabled %d userID %d ";
constexpr char kRecordQueryFailedLine[] =
    "Error util_GetQuotaSize got error (%d) while querying quota information.";
constexpr char kNoLimitLine[] =
    "Note there is Quota on system and not configured or zero quotaLimit specified for this user. "
    "Treating as quota not enabled.";

constexpr char kNoVolumeLine[] = "Error util_getVolumePath failed to get the volume path.";
constexpr char kVolumeLine[] = "utilGetDiskSpace ->util_getVolumePath %s";
constexpr char kQuotaStatusLine[] = "kUtilQuotaStatus ... %d";
constexpr char kQuotaBytesLine[] = "availableQuotaSize ... %llu";
constexpr char kQuotaErrorLine[] = "Error util_GetQuotaSize got error.";
constexpr char kFreeSpaceLine[] = "freeDiskSpace ... %llu";
constexpr char kFreeSpaceFailedLine[] = "Error getting the free disk space of %s. error msg -- %s";

// The errors of a file system, or a kernel, without user quotas.
const int kNoQuotaSupportErrors[] = {ENOSYS, ENOTSUP, EOPNOTSUPP};

// The errors sit in a list because ENOTSUP and EOPNOTSUPP are the same number on some systems,
// where a switch with both as cases would not compile.
bool meansNoQuotaSupport(int error) {
  for (int e : kNoQuotaSupportErrors) {
    if (error == e) return true;
  }
  return false;
}

// The home folder is inserted as plain text and not scanned again, so a percent sign in it is
// harmless and its length has no limit here. "%s/Library" with home "/home/x" gives
// "/home/x/Library".
std::string withHome(const char* format, const std::string& home) {
  std::string text;
  for (const char* p = format; *p; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      text += home;
      ++p;
    } else {
      text += *p;
    }
  }
  return text;
}

std::string decimal(uint64_t value) {
  // The largest 64-bit value has 20 digits, so the text and its terminator fit.
  char text[24];
  std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

void sendUpdateUINotification() {
  Logger* log = Logger::getInstance();
  log->info(kUpdaterComponent, "%s", kSendingLine);
  const std::string object =
      platform::settingOr(kNotifierIdentifierSetting, kDefaultNotifierIdentifier);
  // The default name is built from the identifier in force, not from the default one: an
  // identifier set to "x" gives "x.updateUI" unless the name has its own setting.
  const std::string name =
      platform::settingOr(kNotificationNameSetting, object + kNotificationNameSuffix);
  std::string error;
  // A failed post leaves only a debug line; the caller is not told.
  if (!platform::postNotification(name, object, error))
    log->debug(kUpdaterComponent, kNotSentLine, error.c_str());
}

bool getUpdaterStateXMLPath(std::string& path) {
  Logger* log = Logger::getInstance();
  std::string home;
  if (!utilGetUserFolderPath(home)) {
    log->fatal(kUpdaterComponent, "%s", kNoHomeLine);
    return false;
  }
  // Parents come before children in the table, so each folder's parent is there when its turn
  // comes. A failure stops the loop, and folders made before it remain.
  for (const char* format : kStateFolders) {
    const std::string folder = withHome(format, home);
    // A folder there already is fine; a file of that name is not.
    if (!utilCreateUserFolder(folder, home, kStateFolderMode)) {
      log->fatal(kUpdaterComponent, kCreateFailedLine, folder.c_str());
      return false;
    }
  }
  // Set only once the whole folder chain is there; the state file itself is neither made nor
  // checked.
  path = withHome(kStateFile, home);
  return true;
}

int util_GetQuotaSize(const std::string& path, uint64_t& bytesLeft) {
  Logger* log = Logger::getInstance();
  const uid_t uid = platform::effectiveUid();
  // The superuser is not held to quotas. This return comes before bytesLeft is reset, so the count
  // means something only with kUtilQuotaApplies.
  if (uid == 0) return kUtilQuotaNone;
  bytesLeft = 0;

  int enabled = 0;
  platform::QuotaCall call = platform::userQuotaState(path, enabled);
  if (call.result != 0) {
    // Missing quota support is a normal answer and is not logged as a failure.
    if (meansNoQuotaSupport(call.error)) return kUtilQuotaNone;
    log->fatal(kNativeComponent, kStateQueryFailedLine, call.result);
    log->fatal(kNativeComponent, kErrnoLine, call.error, std::strerror(call.error));
    return kUtilQuotaError;
  }
  if (enabled == 0) return kUtilQuotaNone;
  log->trace(kNativeComponent, kQuotaEnabledLine, enabled, static_cast<int>(uid));

  platform::UserQuota quota = {0, 0, 0};
  call = platform::userQuotaRecord(path, uid, quota);
  if (call.result != 0) {
    log->fatal(kNativeComponent, kRecordQueryFailedLine, call.result);
    log->fatal(kNativeComponent, kErrnoLine, call.error, std::strerror(call.error));
    return kUtilQuotaError;
  }
  // The soft limit wins when both are set, so the count reaches 0 before the hard limit does. The
  // hard limit serves only when there is no soft one.
  const uint64_t limit = quota.softLimitBytes != 0 ? quota.softLimitBytes : quota.hardLimitBytes;
  if (limit == 0) {
    log->info(kNativeComponent, "%s", kNoLimitLine);
    return kUtilQuotaNone;
  }
  // The values are unsigned, so usage above the limit has to be caught before subtracting. A limit
  // of 100 with 90 in use leaves 10; with 110 in use it leaves 0 instead of wrapping to a huge
  // number.
  bytesLeft = limit > quota.bytesInUse ? limit - quota.bytesInUse : 0;
  return kUtilQuotaApplies;
}

bool utilGetDiskSpace(const std::string& path, std::string& out) {
  Logger* log = Logger::getInstance();
  std::string volume;
  if (!util_getVolumePath(path, volume)) {
    log->fatal(kNativeComponent, "%s", kNoVolumeLine);
    return false;
  }
  log->trace(kNativeComponent, kVolumeLine, volume.c_str());

  uint64_t bytes = 0;
  // The quota is asked for on the mount point, which exists even when the caller's path does not
  // yet.
  const int status = util_GetQuotaSize(volume, bytes);
  log->trace(kNativeComponent, kQuotaStatusLine, status);
  if (status == kUtilQuotaApplies) {
    log->info(kNativeComponent, kQuotaBytesLine, static_cast<unsigned long long>(bytes));
    out = decimal(bytes);
    return true;
  }
  // A failed quota query ends the call instead of falling back to the volume's free space, which
  // could promise more than the user may write.
  if (status == kUtilQuotaError) {
    log->fatal(kNativeComponent, "%s", kQuotaErrorLine);
    return false;
  }
  // Only kUtilQuotaNone gets this far. As on the other failure paths, out is left unchanged if the
  // query below fails.
  uint64_t freeBytes = 0;
  int error = 0;
  if (!platform::volumeFreeBytes(volume, freeBytes, error)) {
    // No free space known is a failure, not a free space of 0.
    log->fatal(kNativeComponent, kFreeSpaceFailedLine, volume.c_str(), std::strerror(error));
    return false;
  }
  log->info(kNativeComponent, kFreeSpaceLine, static_cast<unsigned long long>(freeBytes));
  out = decimal(freeBytes);
  return true;
}
