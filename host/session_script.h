// Session scripts of the stand-in host: what to send the applet, and when to
// run the main run loop. One step per line; blank lines and lines starting
// with # are ignored.
//
//   <method> [xmlData]        send a command naming <method>; the rest of
//                             the line, as it stands, is its xmlData
//   wait <status> [seconds]   run the loop until a final <status> message
//                             (one that is no progress report) has arrived
//                             since the last command, or until the time-out
//                             (default 30 seconds of run-loop time) passes
//   run <seconds>             run the loop that long
#ifndef ZEV_HOST_SESSION_SCRIPT_H_
#define ZEV_HOST_SESSION_SCRIPT_H_

#include <string>
#include <vector>

namespace zevhost {

struct SessionStep {
  enum class Kind { Send, Wait, Run };
  Kind kind = Kind::Send;
  int line = 0;          // line number in the script, from 1
  std::string name;      // Send: the method; Wait: the status message
  std::string xmlData;   // Send only
  double seconds = 0;    // Wait: the time-out; Run: how long
};

constexpr double kDefaultWaitSeconds = 30;

// Parses a whole script. False at the first bad line, with
// "line N: reason" in error; steps then holds the steps before it.
bool parseSessionScript(const std::string& text, std::vector<SessionStep>& steps, std::string& error);

}  // namespace zevhost

#endif  // ZEV_HOST_SESSION_SCRIPT_H_
