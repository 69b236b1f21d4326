// zev_installUpdates: the engine's installation of a list of updates,
// followed on the progress timer with a progress message whenever status or
// percent changes, a pause while conflicting processes run, and its
// outcome; a success also tells the update notifier.
#include <string>

#include "updates/answers.h"
#include "updates/engine_codes.h"
#include "updates/progress_polling.h"
#include "updates/status_messages.h"
#include "updates/update_ref_list.h"
#include "updates/zev_applet.h"

namespace {

constexpr char kComponent[] = "ZEVNative";

// A tick that sees this status reports the percent and keeps polling; any other status of a
// successful poll is looked up in kStatuses instead.
constexpr int kInstallRunning = 3;

constexpr char kBusyLine[] = "Another Operation is running ... discarding new installUpdates.";
constexpr char kNoFunctionLine[] = "Cannot find the InstallUpdates function";
constexpr char kUniqueCodeLine[] = "InstallUpdates: Unique error code vaule is :%s";

constexpr char kTickLine[] = "installUpdatesCallback ....";
constexpr char kPollFailedLine[] = "Tidewell returned error in getting install progress";
constexpr char kCodeTextLine[] = "install updates returned error Code :%s";
constexpr char kPolledLine[] =
    "Getprogress installUpdatesCallback .... Status:%d percent:%d errorCode:%d";
constexpr char kOtherStatusLine[] = "install updates returned statusCode:%d, errorCode:%d";
constexpr char kErrorStringLine[] = "install updates returned error string :%s";
constexpr char kNoErrorXmlLine[] = "Could not create the xml from the progress error string.";
constexpr char kNoErrorNodeLine[] = "Could not create node with the progress error string.";
constexpr char kNoErrorTextLine[] = "Could not get string from the progress error xml string.";
constexpr char kMessageLine[] = "Message to ui zevui_installUpdatesStatus -- %s ....";

// A bare document that only gives the parser something to create a node in; its root never reaches
// a message, because errorStringElement serialises the new node alone.
constexpr char kErrorDocument[] = "<result></result>";
constexpr char kErrorStringElement[] = "errorString";
constexpr char kProgressOpen[] = "<progress>";
constexpr char kProgressClose[] = "</progress>";

constexpr char kCancelledByUser[] = "<error>InstallerSubsystemLaunchCancelledByUser</error>";
constexpr char kCancelledByUserLine[] = "InstallUpdates: InstallerSubsystem cancelled by user";
constexpr char kAnotherRunning[] = "<error>AnotherDownloadOrUpdateRunning</error>";
constexpr char kAnotherRunningLine[] = "InstallUpdates: Another Download/Install is in progress";

// Codes of a refused installation.
const EngineCodeRow kRefusals[] = {
    {3, "<error>InstallerAlreadyInUse</error>", &Logger::fatal,
     "InstallUpdates: InstallerSubsystem AlreadyInuse"},
    {5, kCancelledByUser, &Logger::fatal, kCancelledByUserLine},
    {6, kCancelledByUser, &Logger::fatal, kCancelledByUserLine},
    {8, kCancelledByUser, &Logger::fatal, kCancelledByUserLine},
    {7, "<error>InstallerSubsystemLaunchFaliedForNonAdmin</error>", &Logger::fatal,
     "InstallUpdates: InstallerSubsystem Launch failed due to NonAdmin credentials"},
    {12, "<error>AnotherCFURunning</error>", &Logger::error,
     "InstallUpdates: Another CFU is in progress"},
    {14, kAnotherRunning, &Logger::error, kAnotherRunningLine},
    {15, kAnotherRunning, &Logger::error, kAnotherRunningLine},
    {28, "<error>TROVSetupAlreadyInUse</error>", &Logger::fatal,
     "InstallUpdates: TROVSetup AlreadyInuse"},
    {48, "<error>UpdateAlreadyApplied</error>", nullptr, nullptr},
};
const EngineCodeRow kOtherRefusal = {0, nullptr, &Logger::fatal,
                                     "Error occured in Tidewell in InstallUpdates"};

// Codes of an installation that ended in a status of its own.
const EngineCodeRow kFailures[] = {
    {208, "<error>ValidationFailure</error>", nullptr, nullptr},
    {209, "<error>FailureToMove</error>", nullptr, nullptr},
    {210, "<error>UnzipMount</error>", nullptr, nullptr},
};

// What a tick does after its message.
enum class Ending {
  kFinal,
  kFinalNotified,  // the notifier is told before the message
  kConflictPause,  // the timer pauses before the message, until zev_resume
};

// Statuses of an installation other than running. A row with codes applies
// only to those errorCodes; the first matching row wins.
struct InstallStatus {
  int status;
  // Only the first codeCount entries are compared. The row for status 45 lists just 19, so its
  // second slot is 0, and without the count an errorCode of 0 would match it too.
  int codes[2];
  int codeCount;        // 0: any errorCode
  const char* payload;  // null: the decimal errorCode
  LogFunction level;
  const char* line;     // may hold one %d, the errorCode
  Ending ending;
};

// Where a status has two rows, the one with codes must stand before the one without. Status 45
// with errorCode 19 stops at the first row and pauses, while with 7 it falls through to the second
// and ends the installation; status 46 is a success for 0 and 32 and a failure for other codes.
// Swapped, the row without codes would match first and the special case would never be reached.
const InstallStatus kStatuses[] = {
    {23, {}, 0, kAnswerSuccess, &Logger::info, "install Updates is successfull",
     Ending::kFinalNotified},
    {45, {19}, 1, "<error>ConflictingProcesses</error>", &Logger::error,
     "InstallUpdates Conflict Process", Ending::kConflictPause},
    {45, {}, 0, nullptr, &Logger::error, "install updates Conflict Process returned %d",
     Ending::kFinal},
    {46, {0, 32}, 2, "<successReboot/>", &Logger::error, "InstallUpdates success and needs reboot",
     Ending::kFinalNotified},
    {46, {}, 0, "<error>InstallFailRebootRequired</error>", &Logger::error,
     "InstallUpdates error: Reboot required for update installation", Ending::kFinal},
    {47, {}, 0, "<error>RebootTryAgain</error>", &Logger::error, "InstallUpdates RebootTryAgain",
     Ending::kFinal},
    {49, {}, 0, "<error>SelfUpdate</error>", &Logger::error, "InstallUpdates SelfUpdateError",
     Ending::kFinal},
    {91, {}, 0, kCancelledByUser, &Logger::error, "InstallUpdates AuthorizationCancelled",
     Ending::kFinal},
    {101, {}, 0, "<success>WaitOnSignalToLaunchBootStrapper</success>", &Logger::error,
     "InstallUpdates WaitOnSignalToLaunchBootStrapper", Ending::kFinal},
};

const InstallStatus* findStatus(int status, int errorCode) {
  for (const InstallStatus& row : kStatuses) {
    if (row.status != status) continue;
    bool codeMatches = row.codeCount == 0;
    for (int i = 0; i < row.codeCount; ++i) codeMatches = codeMatches || row.codes[i] == errorCode;
    if (codeMatches) return &row;
  }
  return nullptr;
}

// The engine's error string as an element of its own, its text escaped by
// the XML writer. False after a line when it cannot be built.
bool errorStringElement(const char* errorString, std::string& element) {
  Logger* log = Logger::getInstance();
  XMLParser document;
  if (!document.initWithXMLString(kErrorDocument)) {
    log->error(kComponent, "%s", kNoErrorXmlLine);
    return false;
  }
  xmlNode* node = nullptr;
  if (!document.createNodeWithNameAndValue(kErrorStringElement, errorString, node) || !node) {
    log->error(kComponent, "%s", kNoErrorNodeLine);
    return false;
  }
  if (!document.getNodeXMLStringOfNode(node, element)) {
    log->error(kComponent, "%s", kNoErrorTextLine);
    return false;
  }
  return true;
}

// Payload and extra of a status that no row names.
void otherStatusOutcome(const ProgressPoll& poll, std::string& payload, std::string& extra) {
  Logger* log = Logger::getInstance();
  log->error(kComponent, kOtherStatusLine, poll.status, poll.errorCode);
  // An error string takes precedence over the code: the payload stays empty, as the caller passed
  // it, and the text travels in extra. Only without a string is errorCode looked up, so 209 then
  // gives FailureToMove.
  const char* errorString = poll.info.errorString;
  if (errorString && *errorString) {
    log->error(kComponent, kErrorStringLine, errorString);
    if (!errorStringElement(errorString, extra)) {
      // Drops anything a failed build left in extra, so that the message carries the fallback
      // payload alone.
      extra.clear();
      payload = kAnswerNativeError;
    }
    return;
  }
  payload = answerEngineCode(kFailures, kDecimalEngineCode, poll.errorCode);
}

// One tick polls once, turns the answer into payload, codeText and extra, sends at most one
// message and then decides whether polling goes on. A failed poll is final, like a status that no
// row names; a running status keeps the timer going, and a conflict only suspends it.
void installUpdatesCallback(RunLoopTimer* timer) {
  ZEVApplet* applet = ZEVApplet::getInstance();
  Logger* log = Logger::getInstance();
  log->trace(kComponent, "%s", kTickLine);

  ProgressPoll poll = pollProgress(*applet, TWOperationInstall, timer);
  std::string codeText;
  std::string payload;
  std::string extra;
  bool running = false;
  Ending ending = Ending::kFinal;
  if (poll.result == 0) {
    log->error(kComponent, "%s", kPollFailedLine);
    payload = kAnswerEngineError;
  } else {
    if (poll.info.errorCodeText && *poll.info.errorCodeText) {
      codeText = poll.info.errorCodeText;
      log->error(kComponent, kCodeTextLine, codeText.c_str());
    }
    log->trace(kComponent, kPolledLine, poll.status, poll.percent, poll.errorCode);
    if (poll.status == kInstallRunning) {
      ProgressContext* context = pollingContext(timer);
      // An unchanged percent ends the tick without a message while the timer runs on. A fresh
      // context holds status 0, so the first running poll differs and is reported even at 0
      // percent: polls of 0, 0 and 10 percent send two messages. Without a context, each running
      // tick sends one.
      if (context && context->status == kInstallRunning && context->percent == poll.percent)
        return;
      if (context) {
        context->status = poll.status;
        context->percent = poll.percent;
      }
      payload = kProgressOpen + std::to_string(poll.percent) + kProgressClose;
      running = true;
    } else if (const InstallStatus* row = findStatus(poll.status, poll.errorCode)) {
      (log->*row->level)(kComponent, row->line, poll.errorCode);
      // The null payload belongs to status 45 with a code other than 19; an errorCode of 7 is then
      // sent through errorCodeElement.
      payload = row->payload ? std::string(row->payload) : errorCodeElement(poll.errorCode);
      ending = row->ending;
    } else {
      otherStatusOutcome(poll, payload, extra);
    }
  }

  std::string xmlData = makeStatusResult(payload, codeText, extra);
  if (!running && ending == Ending::kFinalNotified) sendUpdateUINotification();
  // The pause has to precede the message: the host may react to it with zev_resume at once, and a
  // pause made afterwards would undo that resume and leave the installation unfollowed.
  if (!running && ending == Ending::kConflictPause && timer) timer->pause();
  sendProgressStatus(*applet, kStatusInstallUpdates, kMessageLine, xmlData);
  // After a conflict the timer and its context stay in place, so a resume continues with the same
  // installation, and progressTimerBusy refuses new starts in the meantime.
  if (!running && ending != Ending::kConflictPause) endProgressPolling(*applet, timer);
}

// The return value tells only whether the installation was accepted; its outcome comes later, in
// the messages of installUpdatesCallback. A busy timer or an unusable list is answered by the
// return value alone, whereas a missing engine function and an engine refusal also use the status
// message.
char* installUpdates(const MessageObject& command) {
  ZEVApplet* applet = ZEVApplet::getInstance();
  Logger* log = Logger::getInstance();
  MessageObject status = applet->statusMessage(kStatusInstallUpdates);
  if (progressTimerBusy(*applet)) {
    log->error(kComponent, "%s", kBusyLine);
    return allocateResultString(kAnswerAnotherOperation);
  }
  if (!applet->_fpTWInstallUpdates) {
    log->fatal(kComponent, "%s", kNoFunctionLine);
    return sendStatusToUI(status, kAnswerMethodNotFound);
  }
  UpdateRefList refs;
  if (!refs.build(command.xmlData)) return allocateResultString(refs.failureAnswer());

  // Preset so that a refusal which writes no code still has a value to report, one that matches no
  // row of kRefusals.
  int errorCode = -1;
  int result = applet->_fpTWInstallUpdates(&errorCode, refs.ids(), 0);
  refs.release();
  // Unlike a download, an installation is accepted whatever errorCode says.
  if (result != 0) {
    // Polling starts only once the engine has accepted, so a refusal leaves the timer and any
    // earlier context untouched.
    if (!startProgressPolling(*applet, installUpdatesCallback))
      return allocateResultString(kAnswerNativeError);
    return allocateResultString(kAnswerSuccess);
  }
  std::string payload = answerEngineCode(kRefusals, kOtherRefusal, errorCode);
  std::string uniqueCode;
  // Several codes can share a payload, as 5, 6 and 8 do; the unique code is built from errorCode
  // itself and so still tells them apart.
  buildUniqueErrorCode(uniqueCode, kUniqueCodeInstall, gUpdaterModeCode, kUniqueCodeSeparator,
                       errorCode);
  log->error(kComponent, kUniqueCodeLine, uniqueCode.c_str());
  return sendStatusToUIWithErrorCode(status, payload, uniqueCode);
}

}  // namespace

// A null message is replaced by an empty one, whose xmlData then goes to refs.build like any
// other. Exceptions from the steps above end here and become a null answer.
char* ZEVApplet::zev_installUpdates(MessageObject* message) {
  try {
    MessageObject none;
    return installUpdates(message ? *message : none);
  } catch (...) {
    return nullptr;
  }
}
