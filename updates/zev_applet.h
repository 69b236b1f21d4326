// ZEVApplet: the one applet object of the process. It registers the 26
// methods of the update operations in the method map of its Applet base and
// holds what their handlers share: the status template, the engine library
// with its 24 bound functions, the media database session, the temporary
// folder, the all-packages version and the one progress timer with its
// context. The handlers keep no state of their own; each operation's source
// file defines its handlers, which reach the applet through getInstance.
//
// The engine's function pointers are null until loadEngineFunctions binds
// them, and null again once unloadEngine has unloaded the library, so that a
// handler never calls into a library that is gone.
#ifndef ZEV_UPDATES_ZEV_APPLET_H_
#define ZEV_UPDATES_ZEV_APPLET_H_

#include <memory>
#include <string>

#include "applet/applet.h"
#include "databases/databases.h"
#include "updates/icon_files.h"
#include "updates/progress_context.h"
#include "updates/tidewell.h"

class ZEVApplet : public Applet {
 public:
  // The singleton, created with its 26 methods registered on first use.
  static ZEVApplet* getInstance();
  // Deletes the singleton; without one it logs an error and does nothing.
  static void freeInstance();

  // Stops and deletes the progress timer and removes the temporary folder if
  // endApplet has not. The engine library is unloaded unless the engine
  // asked to stay loaded (engineStaysLoaded); the media session is not
  // closed here (finalizeApplet closes it first).
  ~ZEVApplet() override;

  // Loads the engine from appletDIR + "/../ZEV/Tidewell.framework/Tidewell".
  bool loadEngine();
  // Binds the 24 engine functions from tidewellLib, in the engine's order;
  // false at the first one missing (those before it stay bound).
  bool loadEngineFunctions();
  // Unloads the engine library and clears every bound function; false when
  // no library was loaded or it could not be unloaded (then nothing is
  // cleared: the library is still there).
  bool unloadEngine();

  // The session on the local media database (no-create opener).
  bool openMediaSession();
  bool closeMediaSession();

  // Fills the status template from a startApplet command: every field of
  // the command, then sender and receiver swapped and isAsync true.
  void fillStatusTemplate(const MessageObject& command);
  // A status message: a copy of the template with the message name set.
  MessageObject statusMessage(const char* statusName) const;

  // A fresh context (status and percent 0) for an operation that starts;
  // frees the one before. The applet owns it.
  ProgressContext* newProgressContext();
  // Frees the context of an operation that has reported its outcome.
  void freeProgressContext();

  // The methods, in the order of registration. Each is defined in the
  // source file of its operation.
  static char* startApplet(MessageObject* message);
  static char* endApplet(MessageObject* message);
  static char* zev_checkForUpdates(MessageObject* message);
  static char* zev_getAvailableUpdates(MessageObject* message);
  static char* zev_getInstalledChannelsInfo(MessageObject* message);
  static char* zev_getPayloadInfoForChannels(MessageObject* message);
  static char* zev_downloadUpdates(MessageObject* message);
  static char* zev_installUpdates(MessageObject* message);
  static char* zev_getPreferences(MessageObject* message);
  static char* zev_setPreferences(MessageObject* message);
  static char* zev_resume(MessageObject* message);
  static char* zev_cancel(MessageObject* message);
  static char* zev_cancel_download(MessageObject* message);
  static char* zev_pause(MessageObject* message);
  static char* zev_setViewedUpdates(MessageObject* message);
  static char* zev_isSelfUpdateAvailable(MessageObject* message);
  static char* zev_saveUpdaterState(MessageObject* message);
  static char* zev_getSavedUpdaterState(MessageObject* message);
  static char* zev_isOptOutRequired(MessageObject* message);
  static char* zev_setOptOption(MessageObject* message);
  static char* zev_getConflictInfoXML(MessageObject* message);
  static char* zev_getFreeDiskSpace(MessageObject* message);
  static char* zev_getProxyInfo(MessageObject* message);
  static char* zev_setProxyInfo(MessageObject* message);
  static char* zev_send_cancel_analytics(MessageObject* message);
  static char* zev_launchProcess(MessageObject* message);

  // State the handlers share.
  MessageObject statusTemplate;
  DynamicLibrary tidewellLib;
  VeskiSession* mediaSession = nullptr;
  std::string tempFolderPath;
  // The icon files written into tempFolderPath, by their bytes.
  IconFiles iconFiles;
  std::string allPackagesVersion;

  TWInitializeFn _fpTWInitialize = nullptr;
  TWGetLibVersionFn _fpTWGetLibVersion = nullptr;
  RegisterAlertUIFn _fpRegisterAlertUI = nullptr;
  TWSetUserPreferencesFn _fpTWSetUserPreferences = nullptr;
  TWGetUserPreferencesFn _fpTWGetUserPreferences = nullptr;
  TWCheckForUpdatesFn _fpTWCheckForUpdates = nullptr;
  TWGetProxyInfoFn _fpTWGetProxyInfo = nullptr;
  TWSetProxyInfoFn _fpTWSetProxyInfo = nullptr;
  TWGetprogressFn _fpTWGetprogress = nullptr;
  TWUserActionFn _fpTWUserAction = nullptr;
  TWSetViewedUpdatesFn _fpTWSetViewedUpdates = nullptr;
  TWDownloadUpdatesFn _fpTWDownloadUpdates = nullptr;
  TWIsSelfUpdateAvailableFn _fpTWIsSelfUpdateAvailable = nullptr;
  TWInstallUpdatesFn _fpTWInstallUpdates = nullptr;
  TWGetUpdateInstallConflictInfoFn _fpTWGetUpdateInstallConflictInfo = nullptr;
  TWGetAvailableUpdateStatusFn _fpTWGetAvailableUpdateStatus = nullptr;
  TWGetInstalledUpdatesFn _fpTWGetInstalledUpdates = nullptr;
  TWGetInstalledChannelsFn _fpTWGetInstalledChannels = nullptr;
  TWIsOptOutRequiredFn _fpTWIsOptOutRequired = nullptr;
  TWSetOptOptionFn _fpTWSetOptOption = nullptr;
  TWFreeFn _fpTWFree = nullptr;
  TWTerminateFn _fpTWTerminate = nullptr;
  TWUseQLXAnayticsFn _fpTWUseQLXAnaytics = nullptr;
  TWSendCancelDownloadAnalyticsFn _fpTWSendCancelDownloadAnalytics = nullptr;

  // Set by a failed patch-mode initialisation: endApplet skips TWTerminate.
  bool skipTerminate = false;
  // Set when TWTerminate answered 0 (failed) or 2 (keep loaded): the library
  // then stays loaded for the life of the process.
  bool engineStaysLoaded = false;

  std::unique_ptr<RunLoopTimer> progressTimer;
  std::unique_ptr<ProgressContext> progressContext;

 private:
  ZEVApplet();

  std::string enginePath_;  // what loadEngine loaded

  static ZEVApplet* sInstance;
};

#endif  // ZEV_UPDATES_ZEV_APPLET_H_
