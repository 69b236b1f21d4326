// The C interface of the updater engine library "Tidewell", loaded at run
// time and bound by name (every symbol name is the function's name).
//
// Conventions every function keeps:
// - the int result is non-zero on success (TWTerminate: 0 failed, 2 keep the
//   library loaded, any other value unload it);
// - `errorCode` is preset by the caller to -1 (to 0 for TWGetprogress) and is
//   set by the engine when it has something to say;
// - text handed out through a char** (preset NULL) belongs to the engine until
//   it is passed to TWFree; texts passed in are lent for the call only;
// - TWGetProxyInfo's texts are the engine's own and are never released.
// Call order: TWInitialize, RegisterAlertUI, TWUseQLXAnaytics, operations
// (the long ones polled by TWGetprogress), TWTerminate.
#ifndef ZEV_UPDATES_TIDEWELL_H_
#define ZEV_UPDATES_TIDEWELL_H_

#include <stdint.h>

#ifndef TW_API
#define TW_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Operations polled by TWGetprogress.
enum {
  TWOperationCheck = 1,
  TWOperationDownload = 2,
  TWOperationInstall = 3
};

// Actions of TWUserAction.
enum {
  TWActionCancel = 1,
  TWActionPause = 2,
  TWActionResume = 3
};

// Values of ProgressInfo.downloadStatus.
enum {
  TWDownloadOk = 1,
  TWDownloadStalled = 2
};

// Filled by TWGetprogress. The caller zeroes the record before each poll; the
// two texts stay the engine's (valid until the next poll) and are not
// released by the caller.
typedef struct ProgressInfo {
  int32_t timeRemaining;      // seconds
  int32_t totalDownload;      // bytes
  int32_t downloadRemaining;  // bytes
  int downloadStatus;         // TWDownloadOk, TWDownloadStalled
  const char* errorString;
  const char* errorCodeText;
} ProgressInfo;

// Called by the engine when it needs the user to choose: the user-interface
// language, an alert title and message (the applet does not read them), and
// the choice to set. Returns 0 when handled.
typedef int (*AlertUICallback)(const char* displayLang, const char* alertTitle,
                               const char* alertMessage, int* choice);

// The 24 functions, as function-pointer types for binding...
typedef int (*TWInitializeFn)(int* errorCode, const char* updaterAppPath, const char* setupPath,
                              const char* updateListXML, const char* manifestPath,
                              const char* allPackagesVersion, int launchMode, const char* locale);
typedef int (*TWGetLibVersionFn)(int* errorCode, char** version);
typedef int (*RegisterAlertUIFn)(AlertUICallback callback);
typedef int (*TWSetUserPreferencesFn)(int* errorCode, const char* preferencesXML);
typedef int (*TWGetUserPreferencesFn)(int* errorCode, char** preferencesXML);
typedef int (*TWCheckForUpdatesFn)(int* errorCode);
typedef int (*TWGetProxyInfoFn)(char** userName, char** password);
typedef int (*TWSetProxyInfoFn)(const char* userName, const char* password, int persist);
typedef int (*TWGetprogressFn)(int operation, int* status, int* errorCode, int* percent,
                               int* reserved, ProgressInfo* info);
typedef int (*TWUserActionFn)(int* errorCode, int action);
typedef int (*TWSetViewedUpdatesFn)(int* errorCode, const char* updateRefId, int isViewed);
typedef int (*TWDownloadUpdatesFn)(int* errorCode, const char* const* updateRefIds, int flags);
typedef int (*TWIsSelfUpdateAvailableFn)(int* isDownloaded);
typedef int (*TWInstallUpdatesFn)(int* errorCode, const char* const* updateRefIds, int flags);
typedef int (*TWGetUpdateInstallConflictInfoFn)(int* errorCode, char** conflictXML);
typedef int (*TWGetAvailableUpdateStatusFn)(int* errorCode, char** updatesXML);
typedef int (*TWGetInstalledUpdatesFn)(int* errorCode, char** updatesXML);
typedef int (*TWGetInstalledChannelsFn)(int* errorCode, char** channelsXML);
typedef int (*TWIsOptOutRequiredFn)(int* errorCode, int* isRequired);
typedef int (*TWSetOptOptionFn)(int* errorCode, int isOptOut);
typedef int (*TWFreeFn)(void* text);
typedef int (*TWTerminateFn)(void);
typedef int (*TWUseQLXAnayticsFn)(void);
typedef int (*TWSendCancelDownloadAnalyticsFn)(void);

// ...and as the declarations the engine defines.
TW_API int TWInitialize(int* errorCode, const char* updaterAppPath, const char* setupPath,
                        const char* updateListXML, const char* manifestPath,
                        const char* allPackagesVersion, int launchMode, const char* locale);
TW_API int TWGetLibVersion(int* errorCode, char** version);
TW_API int RegisterAlertUI(AlertUICallback callback);
TW_API int TWSetUserPreferences(int* errorCode, const char* preferencesXML);
TW_API int TWGetUserPreferences(int* errorCode, char** preferencesXML);
TW_API int TWCheckForUpdates(int* errorCode);
TW_API int TWGetProxyInfo(char** userName, char** password);
TW_API int TWSetProxyInfo(const char* userName, const char* password, int persist);
TW_API int TWGetprogress(int operation, int* status, int* errorCode, int* percent, int* reserved,
                         ProgressInfo* info);
TW_API int TWUserAction(int* errorCode, int action);
TW_API int TWSetViewedUpdates(int* errorCode, const char* updateRefId, int isViewed);
TW_API int TWDownloadUpdates(int* errorCode, const char* const* updateRefIds, int flags);
TW_API int TWIsSelfUpdateAvailable(int* isDownloaded);
TW_API int TWInstallUpdates(int* errorCode, const char* const* updateRefIds, int flags);
TW_API int TWGetUpdateInstallConflictInfo(int* errorCode, char** conflictXML);
TW_API int TWGetAvailableUpdateStatus(int* errorCode, char** updatesXML);
TW_API int TWGetInstalledUpdates(int* errorCode, char** updatesXML);
TW_API int TWGetInstalledChannels(int* errorCode, char** channelsXML);
TW_API int TWIsOptOutRequired(int* errorCode, int* isRequired);
TW_API int TWSetOptOption(int* errorCode, int isOptOut);
TW_API int TWFree(void* text);
TW_API int TWTerminate(void);
TW_API int TWUseQLXAnaytics(void);
TW_API int TWSendCancelDownloadAnalytics(void);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // ZEV_UPDATES_TIDEWELL_H_
