// Plays a session script against a loaded applet, as the host application
// would: initializeApplet with a callback and the load data, one command per
// Send step (each answer printed and given back through freeMemory), the
// main run loop between commands so that the applet's timers fire (a short
// slice after each command, and as long as Wait and Run steps say), and
// finalizeApplet at the end. Prints one line per event:
//
//   send <method> [xmlData]        answer <method> <text or null>
//   status <message> <xmlData>     status unreadable <text>
//   skip wait <status>: ...        timeout wait <status> after <n> s
//
// A wait is skipped when the last answer was not "<success/>" and its status
// has not come: an operation that did not start sends nothing more.
// Progress reports of downloads and installations also move the progress bar.
// One player at a time: the host callback reaches the live one.
#ifndef ZEV_HOST_SESSION_PLAYER_H_
#define ZEV_HOST_SESSION_PLAYER_H_

#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "host/applet_library.h"
#include "host/progress_bar.h"
#include "host/session_script.h"

namespace zevhost {

struct HostIdentity {
  std::string hostID = "zevhost";
  std::string hostVersion = "1.0";
  std::string appletID;
  std::string appletVersion;
  std::string windowID = "1";
};

class SessionPlayer {
 public:
  SessionPlayer(const AppletEntryPoints& applet, const HostIdentity& identity, std::ostream& out,
                ProgressBar& bar);
  ~SessionPlayer();
  SessionPlayer(const SessionPlayer&) = delete;
  SessionPlayer& operator=(const SessionPlayer&) = delete;

  void start(const std::string& loadData);  // initializeApplet
  void play(const std::vector<SessionStep>& steps);
  void finish();  // finalizeApplet

  // Waits that ran out of time.
  int timeouts() const { return timeouts_; }

  // One status message from the applet.
  void receive(const char* text);

 private:
  void send(const SessionStep& step);
  void wait(const SessionStep& step);
  // Runs the main run loop for up to seconds of loop time, or until done.
  void runLoop(double seconds, const std::function<bool()>& done);
  void printLine(const std::string& line);

  static void onStatus(const char* text);
  static SessionPlayer* sCurrent;

  AppletEntryPoints applet_;
  HostIdentity identity_;
  std::ostream& out_;
  ProgressBar& bar_;
  std::set<std::string> finalSinceSend_;
  bool lastAnswerSucceeded_ = true;
  bool toldNoRunLoop_ = false;
  int timeouts_ = 0;
};

}  // namespace zevhost

#endif  // ZEV_HOST_SESSION_PLAYER_H_
