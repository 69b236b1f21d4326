// zev_downloadUpdates: the engine's download of a list of updates, followed
// on the progress timer with a progress message whenever status or percent
// changes, and its outcome.
#include <string>

#include "updates/answers.h"
#include "updates/engine_codes.h"
#include "updates/progress_polling.h"
#include "updates/status_messages.h"
#include "updates/update_ref_list.h"
#include "updates/zev_applet.h"

namespace {

constexpr char kComponent[] = "ZEVNative";

// Engine statuses of a download.
constexpr int kDownloadRunning = 2;
// Reaching this status ends polling with success; a status other than this and kDownloadRunning
// ends it as a failure.
constexpr int kDownloadDone = 22;

constexpr char kBusyLine[] = "Another Operation is running ... discarding new downloadUpdates.";
constexpr char kNoFunctionLine[] = "Cannot find the DownLoadUpdates function";
constexpr char kStartedLine[] = "DownloadUpdates: Success";
constexpr char kRefusedCodeLine[] = "DownloadUpdates: twErrorCode: %d";
constexpr char kUniqueCodeLine[] = "DownloadUpdates: Unique error code vaule is :%s";

constexpr char kTickLine[] = "downloadUpdatesCallback ....";
constexpr char kPollFailedLine[] = "Tidewell returned error in getting download progress";
constexpr char kCodeTextLine[] = "downloadupdates returned error Code :%s";
constexpr char kPolledLine[] =
    "Getprogress downloadUpdatesCallback .... Status:%d percent:%d errorCode:%d";
constexpr char kSucceededLine[] = "Download Updates returned SUCCESS";
constexpr char kFailedLine[] = "download updates returned statusCode:%d, errorCode:%d";
constexpr char kMessageLine[] = "Message to ui zevui_downloadUpdatesStatus -- %s ....";

constexpr char kCancelledByUser[] = "<error>InstallerSubsystemLaunchCancelledByUser</error>";
constexpr char kCancelledByUserLine[] = "DownloadUpdates: InstallerSubsystem cancelled by user";
constexpr char kAnotherRunning[] = "<error>AnotherDownloadOrUpdateRunning</error>";
constexpr char kAnotherRunningLine[] = "DownloadUpdates: Another Download/Install is in progress";
constexpr char kNoNetwork[] = "<error>NoNetworkConnection</error>";
constexpr char kNoNetworkLine[] = "No Network Connection";

// Codes of a refused download.
const EngineCodeRow kRefusals[] = {
    {3, "<error>InstallerAlreadyInUse</error>", &Logger::error,
     "DownloadUpdates: InstallerSubsystem AlreadyInuse"},
    {5, kCancelledByUser, &Logger::error, kCancelledByUserLine},
    {6, kCancelledByUser, &Logger::error, kCancelledByUserLine},
    {8, kCancelledByUser, &Logger::error, kCancelledByUserLine},
    {7, "<error>InstallerSubsystemLaunchFaliedForNonAdmin</error>", &Logger::error,
     "DownloadUpdates: InstallerSubsystem Launch failed due to NonAdmin credentials"},
    {12, "<error>AnotherCFURunning</error>", &Logger::error,
     "DownloadUpdates: Another CFU is in progress"},
    {14, kAnotherRunning, &Logger::error, kAnotherRunningLine},
    {15, kAnotherRunning, &Logger::error, kAnotherRunningLine},
    {28, "<error>TROVSetupAlreadyInUse</error>", &Logger::error,
     "DownloadUpdates: TROVSetupAlreadyInuse"},
    {48, "<error>UpdateAlreadyApplied</error>", &Logger::error,
     "DownloadUpdates: Update Already Applied"},
};
// Taken for refusal codes without a row. The null payload gives the decimal code, so 99 answers
// <error>99</error>, and unlike kDecimalEngineCode this row also logs a line.
const EngineCodeRow kOtherRefusal = {0, nullptr, &Logger::error,
                                     "Error occured in Tidewell in DownloadUpdates %d"};

// Codes of a download that ended without success.
const EngineCodeRow kFailures[] = {
    {201, "<error>NoWritePermission</error>", nullptr, nullptr},
    {202, "<error>ExceedMaxPathLimit</error>", nullptr, nullptr},
    {203, "<error>NotEnoughDiskSpace</error>", nullptr, nullptr},
    {204, "<error>FileSizeMismatch</error>", nullptr, nullptr},
    {205, "<error>MissingResource</error>", nullptr, nullptr},
    {206, "<error>HttpStatus</error>", nullptr, nullptr},
    {207, "<error>ValidationFailure</error>", nullptr, nullptr},
    {212, kNoNetwork, &Logger::error, kNoNetworkLine},
    {220, kNoNetwork, &Logger::error, kNoNetworkLine},
    {214, "<error>ProxyAuthRequired</error>", nullptr, nullptr},
};

// One tick of a download. It either returns silently because nothing has changed, sends a progress
// message and keeps polling, or sends the outcome and ends polling. The last status and percent
// sent are kept in the timer's context between ticks.
void downloadUpdatesCallback(RunLoopTimer* timer) {
  ZEVApplet* applet = ZEVApplet::getInstance();
  Logger* log = Logger::getInstance();
  log->trace(kComponent, "%s", kTickLine);

  ProgressPoll poll = pollProgress(*applet, TWOperationDownload, timer);
  std::string codeText;
  std::string payload;
  // Cleared only in the running branch, so a failed poll, a success and a failure all end the
  // polling below.
  bool final = true;
  if (poll.result == 0) {
    log->error(kComponent, "%s", kPollFailedLine);
    payload = kAnswerEngineError;
  } else {
    // Null is tested first because a std::string cannot be built from a null pointer. The text
    // decides here, not the numeric code, so a running download can carry an error text too.
    if (poll.info.errorCodeText && *poll.info.errorCodeText) {
      codeText = poll.info.errorCodeText;
      log->error(kComponent, kCodeTextLine, codeText.c_str());
    }
    log->trace(kComponent, kPolledLine, poll.status, poll.percent, poll.errorCode);
    if (poll.status == kDownloadRunning) {
      ProgressContext* context = pollingContext(timer);
      // With 2 and 40 stored, another poll at 40 percent sends nothing, while 41 sends a message
      // and is stored. The status is compared as well, so a context that does not hold 2 yet gets
      // its message even when the percents are equal. Without a context every running tick sends.
      if (context && context->status == kDownloadRunning && context->percent == poll.percent)
        return;
      createProgressXML(poll.percent, poll.info, payload);
      if (context) {
        context->status = poll.status;
        context->percent = poll.percent;
      }
      final = false;
    } else if (poll.status == kDownloadDone) {
      log->info(kComponent, "%s", kSucceededLine);
      payload = kAnswerSuccess;
    } else {
      log->error(kComponent, kFailedLine, poll.status, poll.errorCode);
      // A row with a null level logs nothing itself: for 203 the code appears only in the line
      // just logged, while 212 adds its own line.
      payload = answerEngineCode(kFailures, kDecimalEngineCode, poll.errorCode);
    }
  }
  // Progress and outcome leave through this same message; they differ only in the payload.
  sendProgressStatus(*applet, kStatusDownloadUpdates, kMessageLine,
                     makeStatusResult(payload, codeText, ""));
  if (final) endProgressPolling(*applet, timer);
}

// Starts a download and returns without waiting for it; downloadUpdatesCallback reports what
// follows. A refusal by the engine is sent to the user interface as a status message with its
// unique code, whereas a busy timer or an unusable list is only answered directly.
char* downloadUpdates(const MessageObject& command) {
  ZEVApplet* applet = ZEVApplet::getInstance();
  Logger* log = Logger::getInstance();
  MessageObject status = applet->statusMessage(kStatusDownloadUpdates);
  if (progressTimerBusy(*applet)) {
    log->error(kComponent, "%s", kBusyLine);
    return allocateResultString(kAnswerAnotherOperation);
  }
  if (!applet->_fpTWDownloadUpdates) {
    log->fatal(kComponent, "%s", kNoFunctionLine);
    return sendStatusToUI(status, kAnswerMethodNotFound);
  }
  UpdateRefList refs;
  // A list that cannot be built stops here, before the engine is called, and refs itself names the
  // answer.
  if (!refs.build(command.xmlData)) return allocateResultString(refs.failureAnswer());

  // A call that leaves the code at -1 is treated as refused.
  int errorCode = -1;
  int result = applet->_fpTWDownloadUpdates(&errorCode, refs.ids(), 0);
  // The list is needed only for the call above, so one release before the result is examined
  // serves both the accepted and the refused path.
  refs.release();
  // Both conditions must hold, and code 12 has no exception here as it has for a check: it is a
  // refusal that answers AnotherCFURunning. Result 0 with code 0 is also refused, has no row and
  // answers <error>0</error>.
  if (result != 0 && errorCode == 0) {
    if (!startProgressPolling(*applet, downloadUpdatesCallback))
      return allocateResultString(kAnswerNativeError);
    log->debug(kComponent, "%s", kStartedLine);
    return allocateResultString(kAnswerSuccess);
  }
  log->debug(kComponent, kRefusedCodeLine, errorCode);
  std::string payload = answerEngineCode(kRefusals, kOtherRefusal, errorCode);
  std::string uniqueCode;
  buildUniqueErrorCode(uniqueCode, kUniqueCodeDownload, gUpdaterModeCode, kUniqueCodeSeparator,
                       errorCode);
  log->error(kComponent, kUniqueCodeLine, uniqueCode.c_str());
  return sendStatusToUIWithErrorCode(status, payload, uniqueCode);
}

}  // namespace

char* ZEVApplet::zev_downloadUpdates(MessageObject* message) {
  try {
    // Stands in for a null message, so downloadUpdates can take a reference and leave it to the
    // list builder to judge the XML.
    MessageObject none;
    return downloadUpdates(message ? *message : none);
  } catch (...) {
    // Whatever was thrown on the way ends as a null answer instead of reaching the caller.
    return nullptr;
  }
}
