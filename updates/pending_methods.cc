// Methods whose operations this build does not carry yet. They are
// registered all the same, so that the host finds every name, and answer
// through one placeholder. Each operation's own source file replaces its
// lines here.
#include <memory>
#include <string>

#include "updates/answers.h"
#include "updates/status_messages.h"
#include "updates/zev_applet.h"

namespace {

constexpr char kComponent[] = "ZEVNative";
constexpr char kPendingLine[] = "%s is not available in this build";

char* pendingMethod(MessageObject* message) {
  Logger::getInstance()->fatal(kComponent, kPendingLine, message ? message->message.c_str() : "");
  return allocateResultString(kAnswerMethodNotFound);
}

constexpr char kLoadFailedLine[] = "Error loading tidewell library";
constexpr char kBindFailedLine[] = "Cannot find the tidewell functions";
constexpr char kInitializeFailedLine[] = "Failed to initialize Tidewell";
constexpr int kNormalLaunchMode = 1;

}  // namespace

// A reduced start-up: status template, progress timer, the engine loaded,
// bound and initialised in non-patch mode, and its outcome as the start
// status message.
char* ZEVApplet::startApplet(MessageObject* message) {
  if (!message) return pendingMethod(message);
  ZEVApplet* applet = getInstance();
  Logger* log = Logger::getInstance();
  applet->fillStatusTemplate(*message);
  applet->progressTimer = std::make_unique<RunLoopTimer>();
  MessageObject status = applet->statusMessage(kStatusStart);
  if (!applet->loadEngine()) {
    log->fatal(kComponent, "%s", kLoadFailedLine);
    return sendStatusToUI(status, kAnswerInternalError);
  }
  if (!applet->loadEngineFunctions()) {
    log->fatal(kComponent, "%s", kBindFailedLine);
    return sendStatusToUI(status, kAnswerMethodNotFound);
  }
  int errorCode = -1;
  gUpdaterModeCode = kModeCodeNormal;
  if (!applet->_fpTWInitialize(&errorCode, "", "", nullptr, nullptr,
                               applet->allPackagesVersion.c_str(), kNormalLaunchMode, nullptr)) {
    log->fatal(kComponent, "%s", kInitializeFailedLine);
    return sendStatusToUIWithErrorCode(status, "", std::to_string(errorCode));
  }
  return sendStatusToUI(status, kAnswerSuccess);
}

char* ZEVApplet::endApplet(MessageObject* m) { return pendingMethod(m); }
char* ZEVApplet::zev_checkForUpdates(MessageObject* m) { return pendingMethod(m); }
char* ZEVApplet::zev_getInstalledChannelsInfo(MessageObject* m) { return pendingMethod(m); }
char* ZEVApplet::zev_getPayloadInfoForChannels(MessageObject* m) { return pendingMethod(m); }
char* ZEVApplet::zev_downloadUpdates(MessageObject* m) { return pendingMethod(m); }
char* ZEVApplet::zev_installUpdates(MessageObject* m) { return pendingMethod(m); }
char* ZEVApplet::zev_getPreferences(MessageObject* m) { return pendingMethod(m); }
char* ZEVApplet::zev_setPreferences(MessageObject* m) { return pendingMethod(m); }
char* ZEVApplet::zev_resume(MessageObject* m) { return pendingMethod(m); }
char* ZEVApplet::zev_cancel(MessageObject* m) { return pendingMethod(m); }
char* ZEVApplet::zev_cancel_download(MessageObject* m) { return pendingMethod(m); }
char* ZEVApplet::zev_pause(MessageObject* m) { return pendingMethod(m); }
char* ZEVApplet::zev_setViewedUpdates(MessageObject* m) { return pendingMethod(m); }
char* ZEVApplet::zev_isSelfUpdateAvailable(MessageObject* m) { return pendingMethod(m); }
char* ZEVApplet::zev_saveUpdaterState(MessageObject* m) { return pendingMethod(m); }
char* ZEVApplet::zev_getSavedUpdaterState(MessageObject* m) { return pendingMethod(m); }
char* ZEVApplet::zev_isOptOutRequired(MessageObject* m) { return pendingMethod(m); }
char* ZEVApplet::zev_setOptOption(MessageObject* m) { return pendingMethod(m); }
char* ZEVApplet::zev_getConflictInfoXML(MessageObject* m) { return pendingMethod(m); }
char* ZEVApplet::zev_getFreeDiskSpace(MessageObject* m) { return pendingMethod(m); }
char* ZEVApplet::zev_getProxyInfo(MessageObject* m) { return pendingMethod(m); }
char* ZEVApplet::zev_setProxyInfo(MessageObject* m) { return pendingMethod(m); }
char* ZEVApplet::zev_send_cancel_analytics(MessageObject* m) { return pendingMethod(m); }
char* ZEVApplet::zev_launchProcess(MessageObject* m) { return pendingMethod(m); }
