// Status messages to the host's user interface. A status message is a copy
// of the applet's status template (ZEVApplet::statusMessage) whose xmlData is
//   "<result><errorCode>" + code + "</errorCode>" + payload + extra + "</result>"
// and which HostCallback::sendMessage hands to the host synchronously. The
// code is a unique error code, a decimal engine code or the engine's own
// error-code text; it is written as element text, so markup characters in
// it arrive escaped. The payload and extra are XML and go in unchanged.
#ifndef ZEV_UPDATES_STATUS_MESSAGES_H_
#define ZEV_UPDATES_STATUS_MESSAGES_H_

#include <string>

#include "applet/applet.h"
#include "updates/tidewell.h"

inline constexpr char kStatusStart[] = "zevui_startStatus";
inline constexpr char kStatusCheckForUpdates[] = "zevui_checkForUpdatesStatus";
inline constexpr char kStatusDownloadUpdates[] = "zevui_downloadUpdatesStatus";
inline constexpr char kStatusInstallUpdates[] = "zevui_installUpdatesStatus";
inline constexpr char kStatusPause[] = "zevui_pauseStatus";
inline constexpr char kStatusResume[] = "zevui_resumeStatus";
inline constexpr char kStatusDownloadCancelEvent[] = "zevui_DlCancelEventStatus";

// The xmlData text above; sends nothing.
std::string makeStatusResult(const std::string& payload, const std::string& code,
                             const std::string& extra);

// out = the download progress element: "<progress><percentage>..." with the
// time remaining, total, remaining and the status word ("Ok", "Stalled" or
// "Unknown"); always true.
bool createProgressXML(int percent, ProgressInfo info, std::string& out);

// Sends status with an empty code and the payload; answers a copy of the
// payload (null when out of memory).
char* sendStatusToUI(MessageObject& status, const std::string& payload);

// Sends status with the code and the payload; answers a copy of the whole
// xmlData (null when out of memory).
char* sendStatusToUIWithErrorCode(MessageObject& status, const std::string& payload,
                                  const std::string& code);

#endif  // ZEV_UPDATES_STATUS_MESSAGES_H_
