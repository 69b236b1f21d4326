// Check, download and install, the three operations that start and are then
// polled, by the names each is known by; and update lists to start them with.
#ifndef ZEV_TESTS_SUPPORT_LONG_OPERATION_H_
#define ZEV_TESTS_SUPPORT_LONG_OPERATION_H_

namespace testing_support {

struct LongOperation {
  const char* method;
  const char* status;          // the status message it sends
  const char* engineFunction;  // that starts it
  const char* progress;        // its name in a scenario's progress lines
  const char* cancel;          // the method that cancels it
};

inline constexpr LongOperation kCheck = {"zev_checkForUpdates", "zevui_checkForUpdatesStatus",
                                         "TWCheckForUpdates", "check", "zev_cancel"};
inline constexpr LongOperation kDownload = {"zev_downloadUpdates", "zevui_downloadUpdatesStatus",
                                            "TWDownloadUpdates", "download",
                                            "zev_cancel_download"};
inline constexpr LongOperation kInstall = {"zev_installUpdates", "zevui_installUpdatesStatus",
                                           "TWInstallUpdates", "install", "zev_cancel"};

inline constexpr char kOneUpdate[] = "<updates><refid>A-1</refid></updates>";
inline constexpr char kTwoUpdates[] = "<updates><refid>A-1</refid><refid>B-2</refid></updates>";

}  // namespace testing_support

#endif  // ZEV_TESTS_SUPPORT_LONG_OPERATION_H_
