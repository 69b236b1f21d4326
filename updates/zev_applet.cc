/*
 * Creates and destroys the one applet object, fills its method map and ties it to the engine
 * library and the media database. The frame comes in through the free functions at the end, which
 * all go by way of getInstance or freeInstance. For the engine, loadEngine has to succeed before
 * loadEngineFunctions can look up symbols; both that method and unloadEngine walk kEngineBindings,
 * one to fill the function fields and the other to null them. Status messages start as copies of
 * the template that fillStatusTemplate derives from a command.
 */
#include "updates/zev_applet.h"

#include <sys/stat.h>

#include <type_traits>
#include <vector>

ZEVApplet* ZEVApplet::sInstance = nullptr;

namespace {

constexpr char kComponent[] = "ZEVNative";
constexpr char kEngineRelativePath[] = "/../ZEV/Tidewell.framework/Tidewell";
constexpr int kMediaOpenFlags = 6;  // read-write, create

constexpr char kFreeWithoutInstanceLine[] =
    "freeInstance -- Trying to free the instance which is not created.";
constexpr char kMediaOpenFailedLine[] = "Error in mdbOpenSessionNoCreate %d";
constexpr char kMediaSessionLeftLine[] = "mdb session returned not null";
constexpr char kMediaCloseFailedLine[] = "Error in mdbCloseSession %d";

struct MethodEntry {
  const char* name;
  MethodHandler handler;
};

// getInstance registers exactly these rows, from top to bottom, so a new handler needs a row here
// as well as its declaration in the class.
const MethodEntry kMethods[] = {
    {"startApplet", &ZEVApplet::startApplet},
    {"endApplet", &ZEVApplet::endApplet},
    {"zev_checkForUpdates", &ZEVApplet::zev_checkForUpdates},
    {"zev_getAvailableUpdates", &ZEVApplet::zev_getAvailableUpdates},
    {"zev_getInstalledChannelsInfo", &ZEVApplet::zev_getInstalledChannelsInfo},
    {"zev_getPayloadInfoForChannels", &ZEVApplet::zev_getPayloadInfoForChannels},
    {"zev_downloadUpdates", &ZEVApplet::zev_downloadUpdates},
    {"zev_installUpdates", &ZEVApplet::zev_installUpdates},
    {"zev_getPreferences", &ZEVApplet::zev_getPreferences},
    {"zev_setPreferences", &ZEVApplet::zev_setPreferences},
    {"zev_resume", &ZEVApplet::zev_resume},
    {"zev_cancel", &ZEVApplet::zev_cancel},
    {"zev_cancel_download", &ZEVApplet::zev_cancel_download},
    {"zev_pause", &ZEVApplet::zev_pause},
    {"zev_setViewedUpdates", &ZEVApplet::zev_setViewedUpdates},
    {"zev_isSelfUpdateAvailable", &ZEVApplet::zev_isSelfUpdateAvailable},
    {"zev_saveUpdaterState", &ZEVApplet::zev_saveUpdaterState},
    {"zev_getSavedUpdaterState", &ZEVApplet::zev_getSavedUpdaterState},
    {"zev_isOptOutRequired", &ZEVApplet::zev_isOptOutRequired},
    {"zev_setOptOption", &ZEVApplet::zev_setOptOption},
    {"zev_getConflictInfoXML", &ZEVApplet::zev_getConflictInfoXML},
    {"zev_getFreeDiskSpace", &ZEVApplet::zev_getFreeDiskSpace},
    {"zev_getProxyInfo", &ZEVApplet::zev_getProxyInfo},
    {"zev_setProxyInfo", &ZEVApplet::zev_setProxyInfo},
    {"zev_send_cancel_analytics", &ZEVApplet::zev_send_cancel_analytics},
    {"zev_launchProcess", &ZEVApplet::zev_launchProcess},
};

// Stores a symbol (or null) in one engine function field, with its type.
template <auto Field>
void storeEngineFunction(ZEVApplet& applet, void* symbol) {
  using Function = std::remove_reference_t<decltype(applet.*Field)>;
  // The field is a template argument, so each instance is a plain function of one common signature
  // and fits EngineBinding::store although the field types differ. A null symbol becomes a null
  // function pointer, which is how unloadEngine clears the fields.
  applet.*Field = reinterpret_cast<Function>(symbol);
}

// Pairs a symbol name with the function that stores it. The compiler cannot check the pairing: a
// name set beside the wrong field would still build, and the engine would then be called with the
// wrong signature.
struct EngineBinding {
  const char* symbol;
  void (*store)(ZEVApplet& applet, void* symbol);
};

// The engine's resolution order, which is not the order of the fields.
const EngineBinding kEngineBindings[] = {
    {"TWInitialize", storeEngineFunction<&ZEVApplet::_fpTWInitialize>},
    {"TWGetLibVersion", storeEngineFunction<&ZEVApplet::_fpTWGetLibVersion>},
    {"RegisterAlertUI", storeEngineFunction<&ZEVApplet::_fpRegisterAlertUI>},
    {"TWSetUserPreferences", storeEngineFunction<&ZEVApplet::_fpTWSetUserPreferences>},
    {"TWGetUserPreferences", storeEngineFunction<&ZEVApplet::_fpTWGetUserPreferences>},
    {"TWCheckForUpdates", storeEngineFunction<&ZEVApplet::_fpTWCheckForUpdates>},
    {"TWGetProxyInfo", storeEngineFunction<&ZEVApplet::_fpTWGetProxyInfo>},
    {"TWSetProxyInfo", storeEngineFunction<&ZEVApplet::_fpTWSetProxyInfo>},
    {"TWGetprogress", storeEngineFunction<&ZEVApplet::_fpTWGetprogress>},
    {"TWUserAction", storeEngineFunction<&ZEVApplet::_fpTWUserAction>},
    {"TWSetViewedUpdates", storeEngineFunction<&ZEVApplet::_fpTWSetViewedUpdates>},
    {"TWDownloadUpdates", storeEngineFunction<&ZEVApplet::_fpTWDownloadUpdates>},
    {"TWInstallUpdates", storeEngineFunction<&ZEVApplet::_fpTWInstallUpdates>},
    {"TWGetAvailableUpdateStatus", storeEngineFunction<&ZEVApplet::_fpTWGetAvailableUpdateStatus>},
    {"TWGetInstalledUpdates", storeEngineFunction<&ZEVApplet::_fpTWGetInstalledUpdates>},
    {"TWGetInstalledChannels", storeEngineFunction<&ZEVApplet::_fpTWGetInstalledChannels>},
    {"TWTerminate", storeEngineFunction<&ZEVApplet::_fpTWTerminate>},
    {"TWIsSelfUpdateAvailable", storeEngineFunction<&ZEVApplet::_fpTWIsSelfUpdateAvailable>},
    {"TWIsOptOutRequired", storeEngineFunction<&ZEVApplet::_fpTWIsOptOutRequired>},
    {"TWSetOptOption", storeEngineFunction<&ZEVApplet::_fpTWSetOptOption>},
    {"TWGetUpdateInstallConflictInfo",
     storeEngineFunction<&ZEVApplet::_fpTWGetUpdateInstallConflictInfo>},
    {"TWFree", storeEngineFunction<&ZEVApplet::_fpTWFree>},
    {"TWUseQLXAnaytics", storeEngineFunction<&ZEVApplet::_fpTWUseQLXAnaytics>},
    {"TWSendCancelDownloadAnalytics",
     storeEngineFunction<&ZEVApplet::_fpTWSendCancelDownloadAnalytics>},
};

// An engine that must stay loaded keeps one reference of its own for the
// rest of the process: the applet's library object may go, the code stays.
void pinLibrary(const std::string& path) {
  // Neither the list nor the libraries in it are ever deleted, so no destructor at process exit
  // drops the references.
  static auto* pinned = new std::vector<DynamicLibrary*>();
  auto* library = new DynamicLibrary();
  if (library->loadLibrary(path))
    pinned->push_back(library);
  else
    delete library;
}

// endApplet removes the folder but keeps its path; only a folder still there
// (no link put in its place) is removed again.
bool folderIsThere(const std::string& path) {
  // lstat describes a link itself, where stat would follow it and report the folder behind it. The
  // test for an empty path covers an applet that never had a temporary folder.
  struct stat st;
  return !path.empty() && lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

ZEVApplet::ZEVApplet() { name = kComponent; }

ZEVApplet::~ZEVApplet() {
  // The timer is stopped before the context is freed, so that no tick comes after the context has
  // gone.
  if (progressTimer) {
    if (progressTimer->isRunning()) progressTimer->stop();
    progressTimer.reset();
  }
  progressContext.reset();
  // A host that finalizes without endApplet leaves nothing behind in /tmp.
  if (folderIsThere(tempFolderPath)) utilRemovePath(tempFolderPath);
  // This must happen in the destructor's body: tidewellLib is a member and is destroyed only
  // afterwards, so the extra reference is taken while the applet still holds its own. After
  // unloadEngine the path is empty and nothing is pinned.
  if (engineStaysLoaded && !enginePath_.empty()) pinLibrary(enginePath_);
}

ZEVApplet* ZEVApplet::getInstance() {
  if (sInstance) return sInstance;
  sInstance = new ZEVApplet();
  for (const MethodEntry& method : kMethods) sInstance->registerMethod(method.name, method.handler);
  return sInstance;
}

void ZEVApplet::freeInstance() {
  if (!sInstance) {
    Logger::getInstance()->error(kComponent, "%s", kFreeWithoutInstanceLine);
    return;
  }
  // sInstance is cleared only after the delete, so a getInstance call made during destruction
  // returns the object being destroyed and does not create a second one. The next call afterwards
  // builds a new applet.
  delete sInstance;
  sInstance = nullptr;
}

bool ZEVApplet::loadEngine() {
  std::string path = appletDIR + kEngineRelativePath;
  if (!tidewellLib.loadLibrary(path)) return false;
  // The first path loaded is kept until unloadEngine clears it; a repeated load does not replace
  // it.
  if (enginePath_.empty()) enginePath_ = path;
  return true;
}

bool ZEVApplet::loadEngineFunctions() {
  for (const EngineBinding& binding : kEngineBindings) {
    void* symbol = tidewellLib.getSymbol(binding.symbol);
    // Stored before the test, so a missing symbol leaves null in its field and not an older
    // pointer. If the third row, RegisterAlertUI, is missing, the first two are bound, the third
    // is null and the other 21 keep what they had.
    binding.store(*this, symbol);
    if (!symbol) return false;
  }
  return true;
}

bool ZEVApplet::unloadEngine() {
  if (!tidewellLib.unloadLibrary()) return false;
  for (const EngineBinding& binding : kEngineBindings) binding.store(*this, nullptr);
  // Without a path the destructor has nothing to pin, so a library already unloaded is not loaded
  // again.
  enginePath_.clear();
  return true;
}

// An open session is reused, so repeated calls are harmless and one closeMediaSession ends it.
bool ZEVApplet::openMediaSession() {
  if (mediaSession) return true;
  veskiResult result = mdbOpenSessionNoCreate(&mediaSession, kMediaOpenFlags);
  if (result == 0) return true;
  Logger* log = Logger::getInstance();
  log->warn(kComponent, kMediaOpenFailedLine, static_cast<int>(result));
  // A failed open can still leave a session pointer. It has to be closed here, or the next call
  // would take it for an open session and return true.
  if (mediaSession) {
    log->warn(kComponent, "%s", kMediaSessionLeftLine);
    closeMediaSession();
  }
  return false;
}

bool ZEVApplet::closeMediaSession() {
  if (!mediaSession) return true;
  veskiResult result = mdbCloseSession(mediaSession);
  if (result != 0)
    Logger::getInstance()->warn(kComponent, kMediaCloseFailedLine, static_cast<int>(result));
  // Dropped even when closing failed, so the same session is not closed twice and the next open
  // starts afresh. Closing with no session counts as success.
  mediaSession = nullptr;
  return result == 0;
}

void ZEVApplet::fillStatusTemplate(const MessageObject& command) {
  // Copies every field first, then replaces the addresses from command, not from the copy being
  // changed: a command from A to B gives a status from B to A. For the same reason command must
  // not be statusTemplate itself.
  statusTemplate = command;
  statusTemplate.targetID = command.sourceID;
  statusTemplate.targetVersion = command.sourceVersion;
  statusTemplate.sourceID = command.targetID;
  statusTemplate.sourceVersion = command.targetVersion;
  statusTemplate.isAsync = true;
}

MessageObject ZEVApplet::statusMessage(const char* statusName) const {
  // Works on a copy, so the name set for one status does not carry over into the next.
  MessageObject status(statusTemplate);
  status.message = statusName;
  return status;
}

ProgressContext* ZEVApplet::newProgressContext() {
  // The assignment deletes the previous context, so a pointer returned by an earlier call must not
  // be used after this.
  progressContext = std::make_unique<ProgressContext>();
  return progressContext.get();
}

void ZEVApplet::freeProgressContext() { progressContext.reset(); }

// The frame reaches the applet through these.

Applet* appletGetInstance() { return ZEVApplet::getInstance(); }

void appletFreeInstance() { ZEVApplet::freeInstance(); }

// With no applet yet, getInstance creates one here; it has no session, and the answer is true.
bool appletCloseMediaSession() { return ZEVApplet::getInstance()->closeMediaSession(); }

void appletSetAllPackagesVersion(const std::string& version) {
  ZEVApplet::getInstance()->allPackagesVersion = version;
}
