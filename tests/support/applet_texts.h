// Texts the applet answers or logs that tests of several files look for,
// written once as the applet writes them. They are not taken from the
// applet's own constants, so that a changed text fails a test.
#ifndef ZEV_TESTS_SUPPORT_APPLET_TEXTS_H_
#define ZEV_TESTS_SUPPORT_APPLET_TEXTS_H_

namespace testing_support {

// Answers.
inline constexpr char kSuccess[] = "<success/>";
inline constexpr char kMethodNotFound[] = "<error>Method not found</error>";
inline constexpr char kInvalidArguments[] = "<error>Invalid Arguments</error>";
inline constexpr char kInternalError[] = "<error>Internal Error Occured.</error>";
inline constexpr char kNativeError[] = "<error>Error occured in ZEV Native</error>";
inline constexpr char kEngineError[] = "<error>Error occured in Tidewell</error>";
inline constexpr char kAnotherOperation[] = "<error>Another operation running</error>";
// A method name the applet does not know.
inline constexpr char kNotFound[] = "<error>Error method not found.</error>";

// Log lines.
inline constexpr char kNotification[] = "Sending Notification to update Notifier";

}  // namespace testing_support

#endif  // ZEV_TESTS_SUPPORT_APPLET_TEXTS_H_
