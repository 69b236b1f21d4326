/*
 * Drives the applet through its entry points and prints what happens as lines on out_. Callers use
 * start, play and finish in that order. Statuses enter through the static onStatus, which forwards
 * them to the live player's receive. send, receive and wait work together through finalSinceSend_:
 * send empties it, receive adds the names of final statuses, and wait runs the loop until its name
 * is there.
 */
#include "host/session_player.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "host/command_xml.h"
#include "host/status_message.h"

namespace zevhost {

namespace {

constexpr const char kSuccess[] = "<success/>";
constexpr const char kTargetType[] = "nativeApplet";
// Run-loop time per call of runMainRunLoop: short, so that a wait ends soon
// after its status arrives.
constexpr double kSliceSeconds = 0.05;

struct BarLabel {
  const char* status;
  const char* label;
};

constexpr BarLabel kBarLabels[] = {
    {"zevui_downloadUpdatesStatus", "download"},
    {"zevui_installUpdatesStatus", "install"},
};

// Keeps an event on one line.
std::string oneLine(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out;
}

// Default stream formatting drops trailing zeros: 30 prints as 30 and 0.5 as 0.5, where
// std::to_string would give six decimals.
std::string secondsText(double seconds) {
  std::ostringstream s;
  s << seconds;
  return s.str();
}

void sleepFor(double seconds) {
  struct timespec t;
  t.tv_sec = static_cast<time_t>(seconds);
  // Whole seconds were split off above: 1.5 becomes 1 second and 500000000 nanoseconds.
  t.tv_nsec = static_cast<long>((seconds - static_cast<double>(t.tv_sec)) * 1e9);
  // When a signal interrupts the sleep, nanosleep stores the time left in t, so the next round
  // sleeps just the remainder.
  while (nanosleep(&t, &t) != 0) {
  }
}

}  // namespace

// The callback type has no context argument, so the receiving player has to be found through this
// static pointer.
SessionPlayer* SessionPlayer::sCurrent = nullptr;

SessionPlayer::SessionPlayer(const AppletEntryPoints& applet, const HostIdentity& identity,
                             std::ostream& out, ProgressBar& bar)
    : applet_(applet), identity_(identity), out_(out), bar_(bar) {
  // Set in the constructor, so statuses sent from inside initializeApplet already arrive.
  sCurrent = this;
}

SessionPlayer::~SessionPlayer() {
  // A player created later may have taken the pointer over; it must not be cleared then.
  if (sCurrent == this) sCurrent = nullptr;
}

void SessionPlayer::onStatus(const char* text) {
  if (sCurrent) sCurrent->receive(text);
}

void SessionPlayer::start(const std::string& loadData) {
  int result = applet_.initializeApplet(&SessionPlayer::onStatus, loadData.c_str());
  printLine("initializeApplet -> " + std::to_string(result));
}

void SessionPlayer::finish() {
  int result = applet_.finalizeApplet();
  printLine("finalizeApplet -> " + std::to_string(result));
}

void SessionPlayer::play(const std::vector<SessionStep>& steps) {
  for (const SessionStep& step : steps) {
    switch (step.kind) {
      case SessionStep::Kind::Send:
        send(step);
        break;
      case SessionStep::Kind::Wait:
        wait(step);
        break;
      case SessionStep::Kind::Run:
        // A condition that never holds makes the loop use up the full time.
        runLoop(step.seconds, [] { return false; });
        break;
    }
  }
}

void SessionPlayer::send(const SessionStep& step) {
  CommandEnvelope command;
  command.message = step.name;
  command.sourceID = identity_.hostID;
  command.sourceVersion = identity_.hostVersion;
  command.targetID = identity_.appletID;
  command.targetVersion = identity_.appletVersion;
  command.targetType = kTargetType;
  command.xmlData = step.xmlData;
  command.windowID = identity_.windowID;

  // Emptied before the call, so a status sent from inside processMessage counts for the wait that
  // follows, while one left from an earlier command does not.
  finalSinceSend_.clear();
  printLine("send " + step.name + (step.xmlData.empty() ? "" : " " + oneLine(step.xmlData)));
  char* answer = applet_.processMessage(buildCommandXML(command).c_str());
  // Must match exactly, and a null answer counts as not successful. The answer is compared and
  // printed before freeMemory takes it back.
  lastAnswerSucceeded_ = answer && std::string(answer) == kSuccess;
  printLine("answer " + step.name + " " + (answer ? oneLine(answer) : "null"));
  if (answer) applet_.freeMemory(answer);
  // The host's loop runs between two commands, as between two user actions.
  runLoop(kSliceSeconds, [] { return false; });
}

void SessionPlayer::wait(const SessionStep& step) {
  auto arrived = [&] { return finalSinceSend_.count(step.name) > 0; };
  // Tested before the answer, so a status that has already come satisfies the wait even if the
  // last command was refused.
  if (arrived()) return;
  // Starts out true, so a wait placed before the first command does run and can catch a status
  // from the start-up.
  if (!lastAnswerSucceeded_) {
    printLine("skip wait " + step.name + ": the last answer was not " + kSuccess);
    return;
  }
  runLoop(step.seconds, arrived);
  // Asked again because the status may have come during the last slice, when the time was already
  // used up.
  if (!arrived()) {
    ++timeouts_;
    printLine("timeout wait " + step.name + " after " + secondsText(step.seconds) + " s");
  }
}

void SessionPlayer::runLoop(double seconds, const std::function<bool()>& done) {
  if (!applet_.runMainRunLoop && !toldNoRunLoop_) {
    std::fprintf(stderr, "zevhost: the applet exports no runMainRunLoop; its timers cannot fire\n");
    toldNoRunLoop_ = true;
  }
  // Adds up the slices asked for, not clock time: 0.12 seconds runs as 0.05, 0.05 and about 0.02.
  // The condition is checked before a slice, so zero seconds runs none.
  for (double elapsed = 0; elapsed < seconds && !done();) {
    const double slice = std::min(kSliceSeconds, seconds - elapsed);
    if (applet_.runMainRunLoop)
      applet_.runMainRunLoop(slice);
    else
      sleepFor(slice);
    elapsed += slice;
  }
}

void SessionPlayer::receive(const char* text) {
  const StatusMessage status = readStatusMessage(text);
  if (!status.readable) {
    printLine(std::string("status unreadable ") + (text ? oneLine(text) : "null"));
    return;
  }
  printLine("status " + status.message + " " + oneLine(status.xmlData));
  if (!status.isProgress) {
    // Progress reports do not get this far, so they cannot end a wait.
    finalSinceSend_.insert(status.message);
    return;
  }
  for (const BarLabel& b : kBarLabels) {
    // The status line printed above has wiped the bar, so it is drawn anew below that line.
    if (status.message == b.status) bar_.show(b.label, status.percent);
  }
}

void SessionPlayer::printLine(const std::string& line) {
  // The bar must leave the line before text goes there, or the two would mix on a shared terminal.
  // The flush below puts the event out before the bar is drawn again.
  bar_.clear();
  out_ << line << '\n';
  out_.flush();
}

}  // namespace zevhost
