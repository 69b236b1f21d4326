// The main run loop of the process and its timers, on the clock seam
// (platform/clock.h). A timer has a fire date (monotonic milliseconds), a
// repeat interval (0: it fires once and is then invalidated), a callout and
// an info pointer handed to the callout.
//
// Running the loop fires every timer whose date has come, in date order,
// until the deadline: on the system clock it really waits between timers, on
// the manual clock it moves the clock on to each timer in turn. A repeating
// timer that is late fires once and moves on to its next regular tick, so it
// never fires a burst. A callout may invalidate or release its own timer, or
// any other. Each callout runs inside an autorelease pool of its own.
//
// Used from the host's thread only; no locks.
#ifndef ZEV_PLATFORM_RUN_LOOP_H_
#define ZEV_PLATFORM_RUN_LOOP_H_

#include <cstddef>
#include <cstdint>

namespace platform {

struct RunLoopTimerObject;
typedef RunLoopTimerObject* RunLoopTimerRef;
typedef void (*RunLoopTimerCallout)(RunLoopTimerRef timer, void* info);

// A new valid timer, not yet scheduled, owned by the caller (one reference).
// Null when callout is null.
RunLoopTimerRef runLoopTimerCreate(uint64_t fireDateMillis, uint64_t intervalMillis,
                                   RunLoopTimerCallout callout, void* info);

// Schedules a valid timer on the main run loop; a timer already scheduled or
// invalidated is left as it is.
void runLoopAddTimer(RunLoopTimerRef timer);

// The timer fires no more and leaves the run loop. Idempotent.
void runLoopTimerInvalidate(RunLoopTimerRef timer);

bool runLoopTimerIsValid(RunLoopTimerRef timer);
void* runLoopTimerGetInfo(RunLoopTimerRef timer);
uint64_t runLoopTimerGetNextFireDate(RunLoopTimerRef timer);

// Drops the caller's reference; a timer still scheduled keeps firing until
// invalidated. Null is ignored.
void runLoopTimerRelease(RunLoopTimerRef timer);

// Seconds as whole milliseconds, rounded: 0 for zero, negative or not a
// number; at least 1 for any positive time; capped at about 31 years.
uint64_t secondsToMillis(double seconds);

// The number of timers scheduled on the main run loop.
size_t runLoopTimerCount();

// Runs the main run loop for the given number of seconds (0, negative or
// not a number: only the timers that are due now fire).
void runMainRunLoopFor(double seconds);

}  // namespace platform

#endif  // ZEV_PLATFORM_RUN_LOOP_H_
