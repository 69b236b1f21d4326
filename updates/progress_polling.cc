/*
 * Drives the applet's single progress timer for the operations that share it. A start attaches a
 * fresh context to the timer as its user data; each poll then reads that context, and the
 * operation's callback updates it when it reports progress. Ending stops the timer and frees the
 * context, which makes room for the next start.
 */
#include "updates/progress_polling.h"

namespace {

constexpr char kComponent[] = "ZEVNative";

}  // namespace

bool progressTimerBusy(const ZEVApplet& applet) {
  return !applet.progressTimer || applet.progressTimer->isRunning();
}

bool startProgressPolling(ZEVApplet& applet, TimerCallback callback) {
  RunLoopTimer* timer = applet.progressTimer.get();
  if (!timer) return false;
  ProgressContext* context = applet.newProgressContext();
  if (!timer->configure(true, kProgressPollSeconds, callback, context)) return false;
  timer->start();
  timer->resume();
  return true;
}

void endProgressPolling(ZEVApplet& applet, RunLoopTimer* timer) {
  // A timer that is no longer the applet's (replaced while its message was
  // with the host) is not touched.
  if (!timer || timer != applet.progressTimer.get()) return;
  // The timer stops first because its user data is the context freed next; a tick in between would
  // read freed memory.
  timer->stop();
  applet.freeProgressContext();
}

ProgressContext* pollingContext(RunLoopTimer* timer) {
  return timer ? static_cast<ProgressContext*>(timer->getUserData()) : nullptr;
}

ProgressPoll pollProgress(ZEVApplet& applet, int operation, RunLoopTimer* timer) {
  ProgressPoll poll;
  if (const ProgressContext* context = pollingContext(timer)) {
    poll.status = context->status;
    poll.percent = context->percent;
  }
  poll.info.errorString = nullptr;
  poll.info.errorCodeText = nullptr;
  // Without the engine function the result stays 0 while status and percent still show the
  // recorded values, so callers must check the result first.
  if (!applet._fpTWGetprogress) return poll;
  poll.result = applet._fpTWGetprogress(operation, &poll.status, &poll.errorCode, &poll.percent,
                                        &poll.reserved, &poll.info);
  return poll;
}

std::string errorCodeTextOf(const ProgressPoll& poll) {
  return poll.info.errorCodeText ? std::string(poll.info.errorCodeText) : std::string();
}

void sendProgressStatus(ZEVApplet& applet, const char* statusName, const char* traceLine,
                        const std::string& xmlData) {
  MessageObject status = applet.statusMessage(statusName);
  status.xmlData = xmlData;
  Logger::getInstance()->trace(kComponent, traceLine, xmlData.c_str());
  HostCallback::getInstance()->sendMessage(&status);
}
