// Start-up and shutdown of the update work (ZEVApplet::startApplet and
// ZEVApplet::endApplet) and what they share with the engine:
//   initializeUpdater    chooses patch or non-patch mode from the start-up
//                        arguments and initialises the engine; on failure
//                        errorCode holds the engine's code, or stays as the
//                        caller preset it (-1) when the engine was not called.
//   showUIAlertCallback  the engine's alert callback: always choice 3.
// A patch-mode initialisation that failed with a code other than 0 and 40
// sets skipTerminate, so that endApplet does not call TWTerminate.
#ifndef ZEV_UPDATES_START_APPLET_H_
#define ZEV_UPDATES_START_APPLET_H_

#include <string>

// What TWInitialize is told about how the updater was launched.
enum UpdaterLaunchMode {
  kLaunchModeNormal = 1,  // also always in patch mode
  kLaunchModePostSelfUpdate = 3,
  kLaunchModeProductUpdateViaNotifier = 5,
};

bool initializeUpdater(const std::string& arguments, int* errorCode);

int showUIAlertCallback(const char* displayLang, const char* alertTitle, const char* alertMessage,
                        int* choice);

#endif  // ZEV_UPDATES_START_APPLET_H_
