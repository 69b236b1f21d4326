// The one clock of the system: line times, rotation names, timers and every
// sleep go through it, so that tests can run time by hand.
//
// The system clock is the default. A manual clock (useManualClock, or the
// setting ZEV_CLOCK="manual:<ms since 1970>") stands still until it is
// advanced; sleeping on it advances it at once instead of waiting.
#ifndef ZEV_PLATFORM_CLOCK_H_
#define ZEV_PLATFORM_CLOCK_H_

#include <cstdint>

namespace platform {

// Milliseconds since 1970 (wall clock).
uint64_t wallClockMillis();

// Milliseconds of a clock that never goes back, for timers and time-outs.
// On the manual clock it is the manual time itself.
uint64_t monotonicMillis();

// Sleeps for the given time (the manual clock just moves on).
void sleepMillis(uint64_t ms);

// True while the manual clock is in use.
bool clockIsManual();

// Switches this process to a manual clock that starts at the given time.
void useManualClock(uint64_t startMillis);

// Back to the system clock (also drops a ZEV_CLOCK setting's manual clock).
void useSystemClock();

// Moves the manual clock forward; nothing on the system clock.
void advanceClock(uint64_t ms);

}  // namespace platform

#endif  // ZEV_PLATFORM_CLOCK_H_
