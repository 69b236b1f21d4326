// startApplet and endApplet: the engine loaded, bound and initialised, and
// taken down again.
#include "updates/start_applet.h"

#include <sys/stat.h>

#include <memory>
#include <string>

#include "applet/applet.h"
#include "databases/databases.h"
#include "platform/clock.h"
#include "updates/answers.h"
#include "updates/patch_update_list.h"
#include "updates/status_messages.h"
#include "updates/zev_applet.h"

namespace {

constexpr char kComponent[] = "ZEVNative";

// Paths beside the host application's bundle folder.
constexpr char kUpdaterAppRelativePath[] = "/../ZEV/Orvane (Updater)";
constexpr char kSetupRelativePath[] = "/../JQCore/Setup.app/Contents/MacOS/Setup";
constexpr char kMediaDatabaseFile[] = "/Media_db.db";

// Start-up arguments.
constexpr char kLocaleQuery[] = "//zevArgs/locale";
constexpr char kManifestQuery[] = "//zevArgs/manifestPath";
constexpr char kModeQuery[] = "//zevArgs/mode";

struct LaunchModeName {
  const char* name;
  UpdaterLaunchMode mode;
};

// Matched exactly: the same words in another letter case launch normally.
const LaunchModeName kLaunchModeNames[] = {
    {"PostSelfUpdate", kLaunchModePostSelfUpdate},
    {"ProductUpdateViaNotifier", kLaunchModeProductUpdateViaNotifier},
};

// Engine codes of TWInitialize that the start treats apart.
constexpr int kEngineNotCalled = -1;
// initializePatchMode treats this code as a failure, yet one after which TWTerminate is still due.
constexpr int kInitializedAlready = 40;  // success in non-patch mode only
constexpr int kNotifierBusy = 41;
// Counted after the first call: 1 + 29 makes at most 30 calls of TWInitialize, with up to 29 waits
// of 1000 ms, so a start can block its caller for about half a minute.
constexpr int kNotifierBusyRetries = 29;
constexpr uint64_t kNotifierBusyWaitMillis = 1000;

// What the alert callback chooses for every alert.
constexpr int kAlertChoice = 3;

// TWTerminate's answers.
constexpr int kTerminateFailed = 0;
// Any value other than this and kTerminateFailed lets endUpdateWork unload the library.
constexpr int kTerminateKeepLoaded = 2;

// Log lines of startApplet.
constexpr char kLoadFailedLine[] = "Error loading tidewell library";
constexpr char kBindFailedLine[] = "Cannot find the tidewell functions";
constexpr char kInitializeFailedLine[] = "Failed to initialize Tidewell";
constexpr char kRegisterFailedLine[] =
    "Got Error while registering callback for alerts (RegisterAlertUI).";
constexpr char kAnalyticsFailedLine[] = "Got Error while enabling analytics (TWUseQLXAnaytics).";
constexpr char kTempFolderFailedLine[] = "Error could not create temp folder.";
constexpr char kMediaSessionFailedLine[] = "Failed to open MDB Session ...";

// Log lines of initializeUpdater.
constexpr char kNoSelfPathLine[] = "Cannot find self path";
constexpr char kInitXmlFailedLine[] = "init XML failed";
constexpr char kVersionLine[] = "omxVersionStr: %s";
constexpr char kNoLocaleLine[] = "Updater UI Locale not found in input xml.";
constexpr char kLocaleLine[] = "Updater UI Locale: %s";
constexpr char kPatchModeLine[] = "Updater in patch mode";
constexpr char kNoMediaFolderLine[] = "Error occured while removing file spec";
constexpr char kMediaPathLine[] = "mediaDBPath : %s";
constexpr char kMediaOpenFailedLine[] = "Error in mdbOpenSessionNoCreate %d";
constexpr char kUpdateXmlFailedLine[] = "Error occured while generating update XML.";
constexpr char kMediaCloseFailedLine[] = "Error in mdbCloseSession %d";
constexpr char kUpdateXmlLine[] = "UpdateXML: %s";
constexpr char kInitializeCodeLine[] = "Error occured in initializing updater.Error code: %d";
constexpr char kNoTerminateLine[] = "TWTerminate need not be called";
constexpr char kNonPatchModeLine[] = "Updater in non-patch mode";
constexpr char kNotifierBusyLine[] = "Notifier in Progress, Waiting!!";
constexpr char kAlertLine[] = "showUIAlertCallback - inDisplayLang:%s";

// Log lines of endApplet.
constexpr char kCloseSessionFailedLine[] = "Could not close session";
constexpr char kTempFolderNotDeletedLine[] = "Could not delete the temp folder \"%s\".";
constexpr char kNoTerminateFunctionLine[] = "Cannot find the Release function";
constexpr char kBeforeTerminateLine[] = "Before _fpTWTerminate";
constexpr char kAfterTerminateLine[] = "After _fpTWTerminate";
constexpr char kAfterUnloadLine[] = "After tidewellLib.unloadLibrary";
constexpr char kTerminateFailedLine[] = "Got Error while terminating Tidewell (TWTerminate).";

// How a failed initialisation reaches the user interface. Codes not listed
// go out as the bare code in the errorCode element.
struct StartFailure {
  int errorCode;
  const char* line;  // error level; null for none
  bool notify;       // tell the update notifier
  // Goes out inside the result element of the start status and is also the text returned to the
  // caller.
  const char* payload;
};

// Searched by answerInitializeFailure. The first entry stands for every failure before
// TWInitialize was reached, since the code is then still the preset -1. Codes such as 40 in patch
// mode, or 41 once the retries are used up, have no entry and go out as numbers.
const StartFailure kStartFailures[] = {
    {kEngineNotCalled, nullptr, false, kAnswerInternalError},
    {23, "Updater is suppressed", true, "<error>UpdaterSuppressed</error>"},
    {29, "Input XML is invalid for patch mode", false, "<error>InputXMLIsInvalid</error>"},
    {36, "No Applicable Updates", false, "<error>NoApplicableUpdates</error>"},
    {45, "User cache is not writable", false, "<error>UserCacheNotWritable</error>"},
    {46, "UAC is off for non-admin user", true, "<error>UpdaterUACOff</error>"},
    {47, "Tidewell alrady in use", false, "<error>UpdaterAlreadyInUse</error>"},
};

bool isRegularFile(const std::string& path) {
  // stat follows symbolic links, so a link to a regular file passes; a path that is missing or
  // cannot be examined counts as no file.
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool isFolder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Closes a medium's session on every way out unless it was closed already.
class MediumSession {
 public:
  MediumSession() = default;
  ~MediumSession() {
    // The result is dropped here; a caller that must know whether closing worked has to call
    // close() itself.
    if (session_) mdbCloseSession(session_);
  }
  // A copy would hold the same session and close it a second time.
  MediumSession(const MediumSession&) = delete;
  MediumSession& operator=(const MediumSession&) = delete;

  // Gives the opener a place to store the session. Use it only while the holder is empty, because
  // a session already held would be overwritten without being closed.
  VeskiSession** out() { return &session_; }
  VeskiSession* get() const { return session_; }
  veskiResult close() {
    VeskiSession* session = session_;
    // Cleared before the call, so the destructor does not close the session again even when this
    // close reports an error.
    session_ = nullptr;
    return mdbCloseSession(session);
  }

 private:
  VeskiSession* session_ = nullptr;
};

// The paths and texts that TWInitialize is given, owned for the call.
struct InitializeArguments {
  std::string updaterAppPath;
  std::string setupPath;
  std::string allPackagesVersion;
  // Keeps an absent locale apart from an empty one: absent is passed to the engine as null, empty
  // as an empty string.
  bool hasLocale = false;
  std::string locale;
};

// Both modes go through here. Patch mode passes an update list and a manifest path, non-patch mode
// passes null for both. The pointers refer to strings held in the arguments record, which must
// stay unchanged during the call.
int callInitialize(ZEVApplet& applet, const InitializeArguments& in, int* errorCode,
                   const char* updateList, const char* manifestPath, int launchMode) {
  return applet._fpTWInitialize(errorCode, in.updaterAppPath.c_str(), in.setupPath.c_str(),
                                updateList, manifestPath, in.allPackagesVersion.c_str(),
                                launchMode, in.hasLocale ? in.locale.c_str() : nullptr);
}

// Builds the update list from the database beside the manifest, then initialises the engine with
// it. Each return before callInitialize leaves errorCode at the caller's preset, so problems with
// the medium reach the user interface as an internal error and not as an engine code.
bool initializePatchMode(ZEVApplet& applet, const InitializeArguments& in,
                         const std::string& manifestPath, int* errorCode) {
  Logger* log = Logger::getInstance();
  log->info(kComponent, "%s", kPatchModeLine);
  gUpdaterModeCode = kModeCodePatch;

  // Works on a copy, because the call below turns it into the parent folder while the engine still
  // needs the full manifest path. For /Volumes/Disc/manifest.xml the folder is /Volumes/Disc and
  // the database tested is /Volumes/Disc/Media_db.db.
  std::string mediaFolder = manifestPath;
  if (!utilGetParentPath(mediaFolder)) {
    log->error(kComponent, "%s", kNoMediaFolderLine);
    return false;
  }
  log->debug(kComponent, kMediaPathLine, mediaFolder.c_str());
  // The opener would create an empty database in a folder the command
  // named; a medium without its database fails as a failed open does.
  if (!isRegularFile(mediaFolder + kMediaDatabaseFile)) {
    log->warn(kComponent, kMediaOpenFailedLine, static_cast<int>(kVeskErrNotFound));
    return false;
  }
  MediumSession medium;
  veskiResult opened = mdbOpenSessionWithPath(medium.out(), mediaFolder.c_str(), false);
  if (opened != kVeskOK) {
    log->warn(kComponent, kMediaOpenFailedLine, static_cast<int>(opened));
    return false;
  }
  std::string updateList;
  if (!generateUpdateXML(medium.get(), updateList)) {
    log->error(kComponent, "%s", kUpdateXmlFailedLine);
    return false;
  }
  // Closed by hand before the engine starts, so that a failing close is seen and stops the start;
  // the destructor covers only the earlier returns.
  veskiResult closed = medium.close();
  if (closed != kVeskOK) {
    log->warn(kComponent, kMediaCloseFailedLine, static_cast<int>(closed));
    return false;
  }
  log->debug(kComponent, kUpdateXmlLine, updateList.c_str());

  if (callInitialize(applet, in, errorCode, updateList.c_str(), manifestPath.c_str(),
                     kLaunchModeNormal) != 0)
    return true;
  log->error(kComponent, kInitializeCodeLine, *errorCode);
  // Decides what endUpdateWork does later. After code 0 or 40 TWTerminate is still called; after
  // another code, 23 for example, it is skipped and the library is unloaded directly.
  if (*errorCode == 0 || *errorCode == kInitializedAlready) {
    applet.skipTerminate = false;
  } else {
    log->error(kComponent, "%s", kNoTerminateLine);
    applet.skipTerminate = true;
  }
  return false;
}

UpdaterLaunchMode launchModeFrom(XMLParser& arguments) {
  std::string name;
  // A missing mode and an unknown word both fall back to the normal launch, so neither can make
  // the start fail.
  if (!arguments.stringValueForXQuery(kModeQuery, name)) return kLaunchModeNormal;
  for (const LaunchModeName& entry : kLaunchModeNames)
    if (name == entry.name) return entry.mode;
  return kLaunchModeNormal;
}

// Initialises the engine without an update list and waits for a busy notifier. On failure
// errorCode holds the code of the last attempt, which answerInitializeFailure then translates.
bool initializeNonPatchMode(ZEVApplet& applet, const InitializeArguments& in,
                            XMLParser& arguments, int* errorCode) {
  Logger* log = Logger::getInstance();
  log->info(kComponent, "%s", kNonPatchModeLine);
  gUpdaterModeCode = kModeCodeNormal;
  int launchMode = launchModeFrom(arguments);

  int result = callInitialize(applet, in, errorCode, nullptr, nullptr, launchMode);
  // A zero result with code 40 means the engine was initialised before, which is good enough here,
  // so the start goes on.
  if (result != 0 || *errorCode == kInitializedAlready) return true;
  if (*errorCode == kNotifierBusy) {
    log->info(kComponent, "%s", kNotifierBusyLine);
    for (int retry = 0; retry < kNotifierBusyRetries; ++retry) {
      result = callInitialize(applet, in, errorCode, nullptr, nullptr, launchMode);
      if (result != 0 || *errorCode == kInitializedAlready) return true;
      // Only code 41 is worth waiting for. With the codes 41, 41, 23 the loop ends at the second
      // retry and 23 is reported. The wait stands after this test, so the first retry follows the
      // first busy answer at once.
      if (*errorCode != kNotifierBusy) break;
      platform::sleepMillis(kNotifierBusyWaitMillis);
    }
  }
  log->error(kComponent, kInitializeCodeLine, *errorCode);
  return false;
}

// The answer of a failed initialisation, also sent as the start status.
char* answerInitializeFailure(MessageObject& status, int errorCode) {
  Logger* log = Logger::getInstance();
  for (const StartFailure& failure : kStartFailures) {
    // Codes are unique in the table, so the first match settles both the log line and the answer.
    if (failure.errorCode != errorCode) continue;
    if (failure.line) log->error(kComponent, "%s", failure.line);
    if (failure.notify) sendUpdateUINotification();
    return sendStatusToUI(status, failure.payload);
  }
  // The caller gets the whole result document here, while a listed code returns only its payload.
  return sendStatusToUIWithErrorCode(status, "", std::to_string(errorCode));
}

// The timer of an earlier start goes, and with it the operation it polled.
void replaceProgressTimer(ZEVApplet& applet) {
  // The timer is stopped before the progress context is freed, because the context belongs to the
  // operation the timer polls.
  if (applet.progressTimer && applet.progressTimer->isRunning()) applet.progressTimer->stop();
  applet.progressTimer = std::make_unique<RunLoopTimer>();
  applet.freeProgressContext();
}

// A new temporary folder; one left by an earlier start without an end is
// removed first so that it does not stay behind in /tmp.
void makeTempFolder(ZEVApplet& applet) {
  if (!applet.tempFolderPath.empty() && isFolder(applet.tempFolderPath))
    utilRemovePath(applet.tempFolderPath);
  applet.iconFiles.clear();
  if (!utilCreateTempFolder(applet.tempFolderPath))
    Logger::getInstance()->error(kComponent, "%s", kTempFolderFailedLine);
}

// Runs the start in a fixed order: load the library, bind its functions, initialise, register the
// alert callback, enable analytics. A failure in one of these ends the start, and its answer is
// also sent as the start status. The temporary folder and the media session come last and may fail
// with no more than a log line.
char* startUpdateWork(MessageObject& command) {
  ZEVApplet* applet = ZEVApplet::getInstance();
  Logger* log = Logger::getInstance();
  // Must come before statusMessage, which copies the template filled here.
  applet->fillStatusTemplate(command);
  replaceProgressTimer(*applet);
  MessageObject status = applet->statusMessage(kStatusStart);

  if (!applet->loadEngine()) {
    log->fatal(kComponent, "%s", kLoadFailedLine);
    return sendStatusToUI(status, kAnswerInternalError);
  }
  if (!applet->loadEngineFunctions()) {
    log->fatal(kComponent, "%s", kBindFailedLine);
    return sendStatusToUI(status, kAnswerMethodNotFound);
  }
  // Stays at this value if initializeUpdater gives up before calling the engine, which is how the
  // failure table recognises that case.
  int errorCode = kEngineNotCalled;
  if (!initializeUpdater(command.xmlData, &errorCode)) {
    log->fatal(kComponent, "%s", kInitializeFailedLine);
    return answerInitializeFailure(status, errorCode);
  }
  // From here on the engine is initialised. The failure returns below do not undo that; taking it
  // down is left to endApplet.
  if (applet->_fpRegisterAlertUI(showUIAlertCallback) == 0) {
    log->fatal(kComponent, "%s", kRegisterFailedLine);
    return sendStatusToUI(status, kAnswerEngineError);
  }
  if (applet->_fpTWUseQLXAnaytics() == 0) {
    log->fatal(kComponent, "%s", kAnalyticsFailedLine);
    return sendStatusToUI(status, kAnswerInternalError);
  }
  makeTempFolder(*applet);
  if (!applet->openMediaSession()) log->warn(kComponent, "%s", kMediaSessionFailedLine);
  return sendStatusToUI(status, kAnswerSuccess);
}

char* endUpdateWork() {
  ZEVApplet* applet = ZEVApplet::getInstance();
  Logger* log = Logger::getInstance();
  if (!applet->closeMediaSession()) log->warn(kComponent, "%s", kCloseSessionFailedLine);
  if (!applet->tempFolderPath.empty() && !utilRemovePath(applet->tempFolderPath))
    log->warn(kComponent, kTempFolderNotDeletedLine, applet->tempFolderPath.c_str());
  applet->iconFiles.clear();
  if (applet->progressTimer) {
    if (applet->progressTimer->isRunning()) applet->progressTimer->stop();
    applet->progressTimer.reset();
  }
  applet->freeProgressContext();

  if (!applet->_fpTWTerminate) {
    log->fatal(kComponent, "%s", kNoTerminateFunctionLine);
    return allocateResultString(kAnswerMethodNotFound);
  }
  log->trace(kComponent, "%s", kBeforeTerminateLine);
  if (!applet->skipTerminate) {
    int answer = applet->_fpTWTerminate();
    if (answer == kTerminateFailed) {
      log->fatal(kComponent, "%s", kTerminateFailedLine);
      applet->engineStaysLoaded = true;
      return allocateResultString(kAnswerEngineError);
    }
    if (answer == kTerminateKeepLoaded) {
      log->trace(kComponent, "%s", kAfterTerminateLine);
      log->trace(kComponent, "%s", kAfterUnloadLine);
      applet->engineStaysLoaded = true;
      return allocateResultString(kAnswerSuccess);
    }
  }
  log->trace(kComponent, "%s", kAfterTerminateLine);
  applet->unloadEngine();
  log->trace(kComponent, "%s", kAfterUnloadLine);
  return allocateResultString(kAnswerSuccess);
}

}  // namespace

bool initializeUpdater(const std::string& arguments, int* errorCode) {
  ZEVApplet* applet = ZEVApplet::getInstance();
  Logger* log = Logger::getInstance();
  // These early returns leave errorCode untouched, and so do those for the bundle folder and the
  // XML below.
  if (!errorCode || !applet->_fpTWInitialize) return false;

  std::string bundleFolder;
  if (!utilGetAppBundleFolderPath(bundleFolder)) {
    log->fatal(kComponent, "%s", kNoSelfPathLine);
    return false;
  }
  InitializeArguments in;
  // With the bundle folder /Apps/Host.app this gives
  // /Apps/Host.app/../JQCore/Setup.app/Contents/MacOS/Setup, that is, a JQCore folder next to the
  // bundle. The path is passed on without being resolved or checked.
  in.setupPath = bundleFolder + kSetupRelativePath;
  in.updaterAppPath = bundleFolder + kUpdaterAppRelativePath;

  XMLParser parser;
  if (!parser.initWithXMLString(arguments)) {
    log->error(kComponent, "%s", kInitXmlFailedLine);
    return false;
  }
  in.allPackagesVersion = applet->allPackagesVersion;
  log->trace(kComponent, kVersionLine, in.allPackagesVersion.c_str());

  in.hasLocale = parser.stringValueForXQuery(kLocaleQuery, in.locale);
  if (!in.hasLocale) {
    // Leaves a defined empty text for the trace line below; the engine gets null because hasLocale
    // is false.
    in.locale.clear();
    log->warn(kComponent, "%s", kNoLocaleLine);
  }
  log->trace(kComponent, kLocaleLine, in.locale.c_str());

  std::string manifestPath;
  // The manifest path alone selects the mode. An empty element counts as none and leads to
  // non-patch mode.
  if (parser.stringValueForXQuery(kManifestQuery, manifestPath) && !manifestPath.empty())
    return initializePatchMode(*applet, in, manifestPath, errorCode);
  return initializeNonPatchMode(*applet, in, parser, errorCode);
}

int showUIAlertCallback(const char* displayLang, const char*, const char*, int* choice) {
  // A null language is replaced because %s must not be given a null pointer.
  Logger::getInstance()->info(kComponent, kAlertLine, displayLang ? displayLang : "");
  // The choice is made without asking the user, and the 0 returned below tells the engine that the
  // alert was handled.
  if (choice) *choice = kAlertChoice;
  return 0;
}

char* ZEVApplet::startApplet(MessageObject* message) {
  // No exception leaves this method: whatever startUpdateWork throws becomes a null answer. A null
  // message starts with default contents instead.
  try {
    MessageObject none;
    return startUpdateWork(message ? *message : none);
  } catch (...) {
    return nullptr;  // out of memory
  }
}

char* ZEVApplet::endApplet(MessageObject*) {
  // As in startApplet, an exception turns into a null answer; cleanup steps already done stay
  // done.
  try {
    return endUpdateWork();
  } catch (...) {
    return nullptr;
  }
}
