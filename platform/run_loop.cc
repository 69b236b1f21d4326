#include "platform/run_loop.h"

#include <cmath>
#include <vector>

#include "platform/autorelease_pool.h"
#include "platform/clock.h"

namespace platform {

struct RunLoopTimerObject {
  int references;
  bool valid;
  bool scheduled;
  uint64_t fireDate;
  uint64_t interval;
  RunLoopTimerCallout callout;
  void* info;
  uint64_t sequence;  // creation order: the tie-break between equal dates
};

namespace {

constexpr uint64_t kMaxMillis = 1000000000000ull;  // about 31 years

// Never destroyed: a timer still scheduled at exit stays reachable.
std::vector<RunLoopTimerRef>& scheduledTimers() {
  static std::vector<RunLoopTimerRef>* timers = new std::vector<RunLoopTimerRef>();
  return *timers;
}

uint64_t gNextSequence = 0;

void retain(RunLoopTimerRef timer) { ++timer->references; }

void release(RunLoopTimerRef timer) {
  if (--timer->references == 0) delete timer;
}

uint64_t saturatingAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

RunLoopTimerRef earliestTimer() {
  RunLoopTimerRef best = nullptr;
  for (RunLoopTimerRef t : scheduledTimers()) {
    if (!best || t->fireDate < best->fireDate ||
        (t->fireDate == best->fireDate && t->sequence < best->sequence))
      best = t;
  }
  return best;
}

// The first regular tick after now; a late timer skips the ticks it missed
// instead of firing them in a burst. Called with fireDate <= now.
void moveToNextTick(RunLoopTimerRef timer, uint64_t now) {
  const uint64_t missed = (now - timer->fireDate) / timer->interval + 1;
  timer->fireDate = missed > (UINT64_MAX - timer->fireDate) / timer->interval
                        ? UINT64_MAX
                        : timer->fireDate + missed * timer->interval;
}

// The pool of one callout, released on every way out.
class CalloutPool {
 public:
  CalloutPool() : pool(autoreleasePoolPush()) {}
  ~CalloutPool() { autoreleasePoolPop(pool); }
  CalloutPool(const CalloutPool&) = delete;
  CalloutPool& operator=(const CalloutPool&) = delete;

 private:
  void* pool;
};

void fire(RunLoopTimerRef timer, uint64_t now) {
  // Held for the callout, which may invalidate and release its own timer.
  retain(timer);
  if (timer->interval > 0)
    moveToNextTick(timer, now);
  else
    runLoopTimerInvalidate(timer);
  {
    // As the platform's main run loop drains a pool on every pass: what a
    // callout autoreleases goes with it instead of piling up until the
    // thread ends.
    CalloutPool pool;
    timer->callout(timer, timer->info);
  }
  // A callout that took longer than the interval makes the timer late.
  if (timer->valid && timer->interval > 0) {
    const uint64_t after = monotonicMillis();
    if (timer->fireDate <= after) moveToNextTick(timer, after);
  }
  release(timer);
}

}  // namespace

RunLoopTimerRef runLoopTimerCreate(uint64_t fireDateMillis, uint64_t intervalMillis,
                                   RunLoopTimerCallout callout, void* info) {
  if (!callout) return nullptr;
  return new RunLoopTimerObject{1, true, false, fireDateMillis, intervalMillis,
                                callout, info, gNextSequence++};
}

void runLoopAddTimer(RunLoopTimerRef timer) {
  if (!timer || !timer->valid || timer->scheduled) return;
  timer->scheduled = true;
  retain(timer);
  scheduledTimers().push_back(timer);
}

void runLoopTimerInvalidate(RunLoopTimerRef timer) {
  if (!timer) return;
  timer->valid = false;
  if (!timer->scheduled) return;
  timer->scheduled = false;
  std::vector<RunLoopTimerRef>& timers = scheduledTimers();
  for (auto it = timers.begin(); it != timers.end(); ++it) {
    if (*it == timer) {
      timers.erase(it);
      break;
    }
  }
  release(timer);
}

bool runLoopTimerIsValid(RunLoopTimerRef timer) { return timer && timer->valid; }

void* runLoopTimerGetInfo(RunLoopTimerRef timer) { return timer ? timer->info : nullptr; }

uint64_t runLoopTimerGetNextFireDate(RunLoopTimerRef timer) { return timer ? timer->fireDate : 0; }

void runLoopTimerRelease(RunLoopTimerRef timer) {
  if (timer) release(timer);
}

uint64_t secondsToMillis(double seconds) {
  if (!(seconds > 0)) return 0;
  double millis = seconds * 1000.0;
  if (millis >= static_cast<double>(kMaxMillis)) return kMaxMillis;
  uint64_t rounded = static_cast<uint64_t>(std::llround(millis));
  return rounded == 0 ? 1 : rounded;
}

size_t runLoopTimerCount() { return scheduledTimers().size(); }

void runMainRunLoopFor(double seconds) {
  const uint64_t deadline = saturatingAdd(monotonicMillis(), secondsToMillis(seconds));
  for (;;) {
    uint64_t now = monotonicMillis();
    RunLoopTimerRef next = earliestTimer();
    if (next && next->fireDate <= now && next->fireDate <= deadline) {
      fire(next, now);
      continue;
    }
    if (now >= deadline) return;
    uint64_t wake = deadline;
    if (next && next->fireDate < wake) wake = next->fireDate;
    // On the manual clock this moves time on to the next timer at once.
    sleepMillis(wake - now);
  }
}

}  // namespace platform
