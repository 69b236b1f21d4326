// zev_checkForUpdates: the engine's check, followed on the progress timer
// until its outcome; nothing is reported while it runs.
#include <string>

#include "updates/answers.h"
#include "updates/engine_codes.h"
#include "updates/progress_polling.h"
#include "updates/status_messages.h"
#include "updates/zev_applet.h"

namespace {

constexpr char kComponent[] = "ZEVNative";

// Engine values of a check.
constexpr int kCheckAlreadyRunning = 12;  // accepted: the timer polls that check
// While a poll reports this status, the callback returns without a message and leaves the timer
// polling.
constexpr int kCheckRunning = 1;
// A status that is neither this nor kCheckRunning is handled as a failure, whatever error code
// comes with it.
constexpr int kCheckDone = 21;

constexpr char kBusyLine[] = "Another Operation is running ... discarding new checkForUpdates.";
constexpr char kNoFunctionLine[] = "Cannot find the CheckForUpdates function";
constexpr char kRefusedLine[] = "Error '%d' occured in Tidewell in CheckForUpdates";
constexpr char kUniqueCodeLine[] = "CheckForUpdates: Unique error code vaule is :%s";

constexpr char kTickLine[] = "checkForUpdatesCallback ....";
constexpr char kPollFailedLine[] = "Tidewell returned error in getting CFU progress";
constexpr char kCodeTextLine[] = "checkForUpdates returned error Code :%s";
constexpr char kPolledLine[] =
    "Getprogress checkUpdateCallback .... Status:%d percent:%d errorCode:%d";
constexpr char kContinueLine[] = "CheckForUpdatesContinue Percent complete = %d";
constexpr char kSucceededLine[] = "Check for updates returned SUCCESS";
constexpr char kFailedLine[] = "Check for updates returned statusCode:%d, errorCode:%d";
constexpr char kMessageLine[] = "Message to ui zevui_checkForUpdatesStatus -- %s ....";

constexpr char kAnotherRunningLine[] = "CheckForUpdates: Another Download/Install is in progress";
constexpr char kAnotherRunning[] = "<error>AnotherDownloadOrUpdateRunning</error>";

// Codes of a refused check.
const EngineCodeRow kRefusals[] = {
    {14, kAnotherRunning, &Logger::error, kAnotherRunningLine},
    {15, kAnotherRunning, &Logger::error, kAnotherRunningLine},
};

// Codes of a check that ended without success.
const EngineCodeRow kFailures[] = {
    {214, "<error>ProxyAuthRequired</error>", &Logger::error, "Authentication Proxy Required"},
    {212, "<error>NoNetworkConnection</error>", &Logger::error, "No Network Connection"},
    {220, "<error>NoNetworkConnection</error>", &Logger::error, "No Network Connection"},
    {213, "<error>InvalidWebfeed</error>", &Logger::error, "Invalid Webfeed"},
};

// One tick of a check. A failed poll, a success and a failure all run on to the one send at the
// end, which is followed by the end of polling; a running check is the only early return.
void checkForUpdatesCallback(RunLoopTimer* timer) {
  ZEVApplet* applet = ZEVApplet::getInstance();
  Logger* log = Logger::getInstance();
  log->trace(kComponent, "%s", kTickLine);

  ProgressPoll poll = pollProgress(*applet, TWOperationCheck, timer);
  std::string codeText;
  std::string payload;
  // With result 0 the status, percent and error code are not looked at: the payload is the general
  // engine error and codeText stays empty.
  if (poll.result == 0) {
    log->error(kComponent, "%s", kPollFailedLine);
    payload = kAnswerEngineError;
  } else {
    // The text is taken before the status is examined, so a check that finishes with a nonzero
    // code still answers success but carries the text along.
    if (poll.errorCode != 0) {
      codeText = errorCodeTextOf(poll);
      log->error(kComponent, kCodeTextLine, codeText.c_str());
    }
    log->trace(kComponent, kPolledLine, poll.status, poll.percent, poll.errorCode);
    if (poll.status == kCheckRunning) {
      log->debug(kComponent, kContinueLine, poll.percent);
      return;
    }
    if (poll.status == kCheckDone) {
      log->info(kComponent, "%s", kSucceededLine);
      payload = kAnswerSuccess;
    } else {
      log->error(kComponent, kFailedLine, poll.status, poll.errorCode);
      // Code 212 finds its row and gives NoNetworkConnection; a code without a row, say 999, gives
      // <error>999</error>.
      payload = answerEngineCode(kFailures, kDecimalEngineCode, poll.errorCode);
    }
  }
  sendProgressStatus(*applet, kStatusCheckForUpdates, kMessageLine,
                     makeStatusResult(payload, codeText, ""));
  endProgressPolling(*applet, timer);
}

char* checkForUpdates() {
  ZEVApplet* applet = ZEVApplet::getInstance();
  Logger* log = Logger::getInstance();
  MessageObject status = applet->statusMessage(kStatusCheckForUpdates);
  // Tested before the engine is called, so a request that comes while the timer is busy starts
  // nothing and gets only its direct answer.
  if (progressTimerBusy(*applet)) {
    log->error(kComponent, "%s", kBusyLine);
    return allocateResultString(kAnswerAnotherOperation);
  }
  if (!applet->_fpTWCheckForUpdates) {
    log->fatal(kComponent, "%s", kNoFunctionLine);
    return sendStatusToUI(status, kAnswerMethodNotFound);
  }
  // Starting at -1 makes a call that leaves the code unset count as refused, since -1 is neither 0
  // nor 12.
  int errorCode = -1;
  int result = applet->_fpTWCheckForUpdates(&errorCode);
  // Code 12 is accepted whatever the result; otherwise a nonzero result and code 0 are both
  // needed. Result 1 with code 14 is therefore refused and answers AnotherDownloadOrUpdateRunning,
  // and result 0 with code 0 is refused too.
  bool accepted = errorCode == kCheckAlreadyRunning || (result != 0 && errorCode == 0);
  if (!accepted) {
    log->fatal(kComponent, kRefusedLine, errorCode);
    std::string payload = answerEngineCode(kRefusals, kDecimalEngineCode, errorCode);
    std::string uniqueCode;
    buildUniqueErrorCode(uniqueCode, kUniqueCodeCheck, gUpdaterModeCode, kUniqueCodeSeparator,
                         errorCode);
    log->error(kComponent, kUniqueCodeLine, uniqueCode.c_str());
    return sendStatusToUIWithErrorCode(status, payload, uniqueCode);
  }
  // Polling starts only once the engine has accepted, so a refused check is reported from here and
  // not by the callback.
  if (!startProgressPolling(*applet, checkForUpdatesCallback))
    return allocateResultString(kAnswerNativeError);
  return allocateResultString(kAnswerSuccess);
}

}  // namespace

char* ZEVApplet::zev_checkForUpdates(MessageObject*) {
  // An exception, such as a failed string allocation, must not pass into the caller, so it becomes
  // a null answer.
  try {
    return checkForUpdates();
  } catch (...) {
    return nullptr;
  }
}
