// zev_pause, zev_resume, zev_cancel, zev_cancel_download and
// zev_send_cancel_analytics: user actions on the operation the engine runs,
// and on the progress timer that follows it.
#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "platform/settings.h"
#include "updates/answers.h"
#include "updates/progress_polling.h"
#include "updates/status_messages.h"
#include "updates/zev_applet.h"

namespace {

constexpr char kComponent[] = "ZEVNative";

// How long a cancel waits at most for the engine to leave its running
// states, in whole seconds; so that an engine that stays paused or in a
// conflict never holds the host's thread for ever.
constexpr char kCancelWaitSetting[] = "ZEV_CANCEL_WAIT_SECONDS";
constexpr long long kDefaultCancelWaitSeconds = 120;
constexpr uint64_t kCancelPollMillis = 500;

// An engine refusal of a cancel with this code still counts as a cancel.
constexpr int kCancelAcceptedCode = 1;

constexpr char kNothingToPauseLine[] = "NO operation is running to pause";
constexpr char kNoUserActionLine[] = "Cannot find the UserAction function";
constexpr char kPauseRefusedLine[] = "Error occured in pause User Action Error code %d";
constexpr char kResumeRefusedLine[] = "Error occured in resume User Action Error code %d";
constexpr char kCancelRefusedLine[] = "Error occured in cancel User Action Error code %d";
constexpr char kCancelWaitExpiredLine[] =
    "Tidewell did not end the cancelled operation in %lld seconds";
constexpr char kNoAnalyticsLine[] = "Cannot find the TWSendCancelDownloadAnalytics function";

// What each cancel polls and waits on.
struct CancelKind {
  int operation;
  int waitedStatuses[3];
  int waitedCount;
  const char* pollLine;
};

const CancelKind kInstallCancel = {
    TWOperationInstall, {3, 45, 47}, 3,
    "Getprogress InstallUpdates in zev_cancel .... Status %d percent %d"};
const CancelKind kDownloadCancel = {
    TWOperationDownload, {2}, 1,
    "Getprogress downloadUpdates in zev_cancel .... Status %d percent %d"};

bool isWaitedStatus(const CancelKind& kind, int status) {
  for (int i = 0; i < kind.waitedCount; ++i)
    if (kind.waitedStatuses[i] == status) return true;
  return false;
}

long long cancelWaitSeconds() {
  long long seconds = platform::settingInt(kCancelWaitSetting, kDefaultCancelWaitSeconds);
  return seconds > 0 ? seconds : kDefaultCancelWaitSeconds;
}

std::string decimal(int code) { return std::to_string(code); }

char* pauseOperation() {
  ZEVApplet* applet = ZEVApplet::getInstance();
  Logger* log = Logger::getInstance();
  MessageObject status = applet->statusMessage(kStatusPause);
  if (!applet->progressTimer || !applet->progressTimer->isRunning()) {
    log->warn(kComponent, "%s", kNothingToPauseLine);
    return sendStatusToUI(status, kAnswerNativeError);
  }
  if (!applet->_fpTWUserAction) {
    log->fatal(kComponent, "%s", kNoUserActionLine);
    return sendStatusToUI(status, kAnswerMethodNotFound);
  }
  int errorCode = -1;
  if (applet->_fpTWUserAction(&errorCode, TWActionPause) != 0) {
    applet->progressTimer->pause();
    return sendStatusToUI(status, kAnswerSuccess);
  }
  log->error(kComponent, kPauseRefusedLine, errorCode);
  return sendStatusToUIWithErrorCode(status, "", decimal(errorCode));
}

char* resumeOperation() {
  ZEVApplet* applet = ZEVApplet::getInstance();
  Logger* log = Logger::getInstance();
  MessageObject status = applet->statusMessage(kStatusResume);
  if (!applet->_fpTWUserAction) {
    log->fatal(kComponent, "%s", kNoUserActionLine);
    return sendStatusToUI(status, kAnswerMethodNotFound);
  }
  int errorCode = -1;
  if (applet->_fpTWUserAction(&errorCode, TWActionResume) != 0) {
    if (applet->progressTimer) applet->progressTimer->resume();
    return sendStatusToUI(status, kAnswerSuccess);
  }
  log->error(kComponent, kResumeRefusedLine, errorCode);
  return sendStatusToUIWithErrorCode(status, "", decimal(errorCode));
}

// Polls every 500 ms until the operation has left its running states or the
// wait bound has passed (false). A poll's own result is not looked at: the
// status the engine left decides, and a failing poll with a running status
// keeps the wait going.
bool waitForCancelledOperation(ZEVApplet& applet, const CancelKind& kind) {
  Logger* log = Logger::getInstance();
  const long long boundSeconds = cancelWaitSeconds();
  const uint64_t deadline = platform::monotonicMillis() + static_cast<uint64_t>(boundSeconds) * 1000u;
  int status = -1;
  int errorCode = 0;
  int percent = 0;
  int reserved = 0;
  ProgressInfo info;
  info.errorString = nullptr;
  info.errorCodeText = nullptr;
  for (;;) {
    applet._fpTWGetprogress(kind.operation, &status, &errorCode, &percent, &reserved, &info);
    log->trace(kComponent, kind.pollLine, status, percent);
    platform::sleepMillis(kCancelPollMillis);
    if (!isWaitedStatus(kind, status)) return true;
    if (platform::monotonicMillis() >= deadline) {
      log->error(kComponent, kCancelWaitExpiredLine, boundSeconds);
      return false;
    }
  }
}

char* cancelOperation(const CancelKind& kind) {
  ZEVApplet* applet = ZEVApplet::getInstance();
  Logger* log = Logger::getInstance();
  // The timer stops first and stays stopped whatever the engine answers.
  if (applet->progressTimer) applet->progressTimer->stop();
  applet->freeProgressContext();
  if (!applet->_fpTWUserAction) {
    log->fatal(kComponent, "%s", kNoUserActionLine);
    return allocateResultString(kAnswerMethodNotFound);
  }
  int errorCode = -1;
  if (applet->_fpTWUserAction(&errorCode, TWActionCancel) == 0) {
    log->error(kComponent, kCancelRefusedLine, errorCode);
    if (errorCode != kCancelAcceptedCode) return makeErrorCodeResult(errorCode);
  }
  if (applet->_fpTWGetprogress && !waitForCancelledOperation(*applet, kind))
    return allocateResultString(kAnswerEngineError);
  return allocateResultString(kAnswerSuccess);
}

char* sendCancelAnalytics() {
  ZEVApplet* applet = ZEVApplet::getInstance();
  MessageObject status = applet->statusMessage(kStatusDownloadCancelEvent);
  if (!applet->_fpTWSendCancelDownloadAnalytics) {
    Logger::getInstance()->fatal(kComponent, "%s", kNoAnalyticsLine);
    return sendStatusToUI(status, kAnswerMethodNotFound);
  }
  // The engine's answer changes nothing: the event is the engine's to send.
  applet->_fpTWSendCancelDownloadAnalytics();
  return sendStatusToUI(status, kAnswerSuccess);
}

}  // namespace

char* ZEVApplet::zev_pause(MessageObject*) { return guardedAnswer(pauseOperation); }

char* ZEVApplet::zev_resume(MessageObject*) { return guardedAnswer(resumeOperation); }

char* ZEVApplet::zev_cancel(MessageObject*) {
  return guardedAnswer([] { return cancelOperation(kInstallCancel); });
}

char* ZEVApplet::zev_cancel_download(MessageObject*) {
  return guardedAnswer([] { return cancelOperation(kDownloadCancel); });
}

char* ZEVApplet::zev_send_cancel_analytics(MessageObject*) { return guardedAnswer(sendCancelAnalytics); }
