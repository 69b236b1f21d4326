// RunLoopTimer: calls a function on the main run loop of the process, once
// or every interval seconds, the first time one interval after start().
//
// configure() is refused while the timer runs. pause() and resume() only
// mark the timer: a paused timer keeps its ticks but calls nothing, so the
// first call after resume() comes at its next regular tick; stop() and
// start() leave the mark as it is. A one-shot timer fires once and reports
// running until stop(). The callback may stop, and so end, its own timer.
// Nothing is logged; no locks (the host's thread only).
#ifndef ZEV_APPLET_RUN_LOOP_TIMER_H_
#define ZEV_APPLET_RUN_LOOP_TIMER_H_

#include "platform/run_loop.h"

class RunLoopTimer;

// Called on each tick with the timer that fired.
typedef void (*TimerCallback)(RunLoopTimer* timer);

class RunLoopTimer {
 public:
  RunLoopTimer();
  ~RunLoopTimer();

  RunLoopTimer(const RunLoopTimer&) = delete;
  RunLoopTimer& operator=(const RunLoopTimer&) = delete;

  // While stopped: stores the four values and answers true. While running:
  // changes nothing, false. userData is not owned.
  bool configure(bool repeats, double interval, TimerCallback callback, void* userData);

  // Schedules the timer on the main run loop; true, also when it runs
  // already (then nothing happens).
  bool start();

  // Ends the platform timer when running; true in every case.
  bool stop();

  bool isRunning() const;
  bool pause();
  bool resume();
  void* getUserData() const;

  // The callout of the platform timer: calls the callback unless the timer
  // is paused, stopped or has none.
  static void timerCallout(platform::RunLoopTimerRef timer, void* info);

 private:
  TimerCallback callback;
  void* userData;
  bool running;
  bool paused;
  bool repeats;
  double interval;
  platform::RunLoopTimerRef timerRef;  // owned; null while stopped
};

#endif  // ZEV_APPLET_RUN_LOOP_TIMER_H_
