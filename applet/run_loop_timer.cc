/*
 * Wraps one platform run-loop timer. configure() stores the settings, start() turns them into a
 * platform timer that carries this object as its info pointer, and timerCallout() leads each tick
 * back to the stored callback.
 */
#include "applet/run_loop_timer.h"

#include "platform/clock.h"

RunLoopTimer::RunLoopTimer()
    : callback(nullptr),
      userData(nullptr),
      running(false),
      paused(false),
      repeats(false),
      interval(0),
      timerRef(nullptr) {}

RunLoopTimer::~RunLoopTimer() {
  // The platform timer holds a bare pointer to this object, so it has to be invalidated before the
  // object goes.
  if (running) stop();
  callback = nullptr;
  userData = nullptr;
  paused = false;
  repeats = false;
  interval = 0;
}

bool RunLoopTimer::configure(bool newRepeats, double newInterval, TimerCallback newCallback,
                             void* newUserData) {
  if (running) return false;
  repeats = newRepeats;
  interval = newInterval;
  callback = newCallback;
  userData = newUserData;
  return true;
}

bool RunLoopTimer::start() {
  if (running) return true;
  const uint64_t intervalMillis = platform::secondsToMillis(interval);
  // The first call comes one interval after the start, not at once.
  const uint64_t fireDate = platform::monotonicMillis() + intervalMillis;
  // A period of 0 means one shot. A repeating timer of 2.5 seconds gets 2500 ms both as first
  // delay and as period.
  timerRef = platform::runLoopTimerCreate(fireDate, repeats ? intervalMillis : 0,
                                          &RunLoopTimer::timerCallout, this);
  platform::runLoopAddTimer(timerRef);
  running = true;
  return true;
}

bool RunLoopTimer::stop() {
  if (!running) return true;
  platform::runLoopTimerInvalidate(timerRef);
  platform::runLoopTimerRelease(timerRef);
  timerRef = nullptr;
  running = false;
  return true;
}

bool RunLoopTimer::isRunning() const { return running; }

bool RunLoopTimer::pause() {
  paused = true;
  return true;
}

bool RunLoopTimer::resume() {
  paused = false;
  return true;
}

void* RunLoopTimer::getUserData() const { return userData; }

void RunLoopTimer::timerCallout(platform::RunLoopTimerRef, void* info) {
  RunLoopTimer* self = static_cast<RunLoopTimer*>(info);
  // The callback comes last because it may delete the timer; self must not be touched after it.
  if (self && !self->paused && self->running && self->callback) self->callback(self);
}
