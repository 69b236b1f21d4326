// The one progress timer of ZEVApplet as check, download and install use
// it: refused starts while it is missing or runs, a start that configures
// it afresh, one engine poll per tick, the status messages of a tick and
// the end of polling after a final outcome.
#ifndef ZEV_UPDATES_PROGRESS_POLLING_H_
#define ZEV_UPDATES_PROGRESS_POLLING_H_

#include <string>

#include "applet/applet.h"
#include "updates/tidewell.h"
#include "updates/zev_applet.h"

inline constexpr double kProgressPollSeconds = 0.3;

// True when no operation may start: startApplet has made no timer yet, or
// the timer runs (a paused timer runs).
bool progressTimerBusy(const ZEVApplet& applet);

// A fresh context (status and percent 0), the timer configured to call
// callback every 0.3 seconds, started, and cleared of a pause that an
// earlier operation left. False when the timer could not be configured.
bool startProgressPolling(ZEVApplet& applet, TimerCallback callback);

// After a final outcome: the timer stopped and the context freed.
void endProgressPolling(ZEVApplet& applet, RunLoopTimer* timer);

// What one TWGetprogress call handed back. An unbound TWGetprogress counts
// as a failed poll (result 0).
struct ProgressPoll {
  int result = 0;
  int status = 0;
  int errorCode = 0;
  int percent = 0;
  int reserved = 0;
  ProgressInfo info{};
};

// One poll of the operation, with the status and percent that the timer's
// context recorded as in-values.
ProgressPoll pollProgress(ZEVApplet& applet, int operation, RunLoopTimer* timer);

// The context the timer polls for; null when it has none.
ProgressContext* pollingContext(RunLoopTimer* timer);

// The engine's error-code text of a poll; empty when it handed none.
std::string errorCodeTextOf(const ProgressPoll& poll);

// Sends a status message named statusName with xmlData, after the trace
// line traceLine (one %s, the xmlData).
void sendProgressStatus(ZEVApplet& applet, const char* statusName, const char* traceLine,
                        const std::string& xmlData);

#endif  // ZEV_UPDATES_PROGRESS_POLLING_H_
