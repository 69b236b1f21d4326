// The main run loop: order of timers, late timers, timers ended by their own
// callouts, and the system clock's real waiting.
#include "platform/run_loop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/autorelease_pool.h"
#include "platform/clock.h"
#include "tests/support/sandbox.h"

namespace {

// Not zero, so that a time since the start cannot be mistaken for a clock reading.
constexpr uint64_t kStart = 5000;

// Passed to a timer as its info pointer. It belongs to the test body and must outlive every run of
// the loop that can fire the timer.
struct Record {
  std::vector<std::string>* log;
  const char* name;
  uint64_t sleepMillis = 0;  // a callout that takes this long
  bool releaseItself = false;
  platform::RunLoopTimerRef other = nullptr;  // invalidated by the callout
};

// Notes the time before sleeping, so the log shows when a callout began. Releasing its own timer
// comes last, as the timer must not be touched afterwards.
void callout(platform::RunLoopTimerRef timer, void* info) {
  Record* record = static_cast<Record*>(info);
  record->log->push_back(std::string(record->name) + "@" +
                         std::to_string(platform::monotonicMillis() - kStart));
  if (record->sleepMillis) platform::sleepMillis(record->sleepMillis);
  if (record->other) platform::runLoopTimerInvalidate(record->other);
  if (record->releaseItself) {
    platform::runLoopTimerInvalidate(timer);
    platform::runLoopTimerRelease(timer);
  }
}

class RunLoopTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::useManualClock(kStart); }
  // Invalidating first takes timers that are still waiting off the main loop, which the next test
  // uses too. The records are already gone by now, so no timer may fire here.
  void TearDown() override {
    for (platform::RunLoopTimerRef t : made) {
      platform::runLoopTimerInvalidate(t);
      platform::runLoopTimerRelease(t);
    }
    platform::useSystemClock();
  }

  // With keep the fixture holds the timer and releases it in TearDown. Pass false for a timer that
  // releases itself, or it would be released twice.
  platform::RunLoopTimerRef add(uint64_t after, uint64_t interval, Record* record,
                                bool keep = true) {
    platform::RunLoopTimerRef t =
        platform::runLoopTimerCreate(platform::monotonicMillis() + after, interval, &callout, record);
    platform::runLoopAddTimer(t);
    if (keep) made.push_back(t);
    return t;
  }

  testing_support::Sandbox box;
  std::vector<platform::RunLoopTimerRef> made;
  std::vector<std::string> log;
};

typedef std::vector<std::string> Lines;

// Timer b was added second but is due first; a and c share a date and keep their order. The loop
// runs its full second even with no timer left after 200.
TEST_F(RunLoopTest, TimersFireInDateOrderThenCreationOrder) {
  Record a{&log, "a"}, b{&log, "b"}, c{&log, "c"};
  add(200, 0, &a);
  add(100, 0, &b);
  add(200, 0, &c);
  platform::runMainRunLoopFor(1);
  EXPECT_EQ(log, (Lines{"b@100", "a@200", "c@200"}));
  EXPECT_EQ(platform::runLoopTimerCount(), 0u) << "one-shot timers end after firing";
  EXPECT_EQ(platform::monotonicMillis() - kStart, 1000u);
}

TEST_F(RunLoopTest, LateRepeatingTimerSkipsToItsNextRegularTick) {
  // The second callout begins at 1500 and sleeps until 2500, past the end of the run at 2000, so
  // there is no third.
  Record slow{&log, "slow", 1000};
  add(300, 300, &slow);
  platform::runMainRunLoopFor(2);
  // 300 takes until 1300: 600, 900 and 1200 are missed, not fired in a burst.
  EXPECT_EQ(log, (Lines{"slow@300", "slow@1500"}));
}

TEST_F(RunLoopTest, CalloutMayEndItsOwnTimerOrAnother) {
  Record self{&log, "self"};
  self.releaseItself = true;
  add(100, 100, &self, false);
  Record victim{&log, "victim"};
  // Due at 150, but the killer ends it at 120. The fixture still holds it, so asking whether it is
  // valid is allowed afterwards.
  platform::RunLoopTimerRef v = add(150, 100, &victim);
  Record killer{&log, "killer"};
  killer.other = v;
  add(120, 0, &killer);
  platform::runMainRunLoopFor(1);
  EXPECT_EQ(log, (Lines{"self@100", "killer@120"}));
  EXPECT_FALSE(platform::runLoopTimerIsValid(v));
  EXPECT_EQ(platform::runLoopTimerCount(), 0u);
}

TEST_F(RunLoopTest, ZeroSecondsFiresOnlyWhatIsDue) {
  Record due{&log, "due"}, later{&log, "later"};
  add(0, 0, &due);
  add(1, 0, &later);
  // A negative time and NaN count as zero. The due timer is one-shot and fires in the first pass
  // only, and the clock does not move.
  const double rows[] = {0.0, -1.0, std::nan("")};
  for (double seconds : rows) platform::runMainRunLoopFor(seconds);
  EXPECT_EQ(log, (Lines{"due@0"}));
  EXPECT_EQ(platform::monotonicMillis(), kStart);
}

// The run ends at 600 and that tick still belongs to it; the next date is already set to 900.
TEST_F(RunLoopTest, TimerAtTheDeadlineFiresAndNoneAfterIt) {
  Record r{&log, "r"};
  add(300, 300, &r);
  platform::runMainRunLoopFor(0.6);
  EXPECT_EQ(log, (Lines{"r@300", "r@600"}));
  EXPECT_EQ(platform::runLoopTimerGetNextFireDate(made[0]) - kStart, 900u);
}

// Never reset: the expected count of 3 relies on starting from zero.
int gReleased = 0;
int gDepthInCallout = -1;
void countRelease(void*) { ++gReleased; }
void autoreleasingCallout(platform::RunLoopTimerRef, void*) {
  gDepthInCallout = platform::autoreleasePoolDepth();
  platform::autorelease(&countRelease, nullptr);
}

TEST_F(RunLoopTest, WhatACalloutAutoreleasesGoesWithItsTick) {
  platform::RunLoopTimerRef t = platform::runLoopTimerCreate(platform::monotonicMillis() + 100,
                                                             100, &autoreleasingCallout, nullptr);
  platform::runLoopAddTimer(t);
  made.push_back(t);
  const int depth = platform::autoreleasePoolDepth();
  // Covers the ticks at 100, 200 and 300. The depth inside a callout is one more than outside,
  // because the loop opens a pool around it.
  platform::runMainRunLoopFor(0.3);
  EXPECT_EQ(gDepthInCallout, depth + 1);
  EXPECT_EQ(gReleased, 3) << "each tick's object is released with its own pool";
  EXPECT_EQ(platform::autoreleasePoolDepth(), depth);
}

// A positive time below one millisecond becomes 1 and not 0, so a short wait does not vanish.
// Negative times and NaN give 0, and huge ones stop at 10^12.
TEST_F(RunLoopTest, SecondsBecomeWholeMilliseconds) {
  const struct {
    double seconds;
    uint64_t millis;
  } rows[] = {{0.3, 300}, {1.0, 1000}, {0.0004, 1}, {0.0006, 1}, {0, 0}, {-2, 0},
              {1e300, 1000000000000ull}};
  for (const auto& row : rows)
    EXPECT_EQ(platform::secondsToMillis(row.seconds), row.millis) << row.seconds;
  EXPECT_EQ(platform::secondsToMillis(std::nan("")), 0u);
}

// Real time varies, so the test sets only a lower bound for the wait and counts the log lines
// without comparing their times. The one-shot timer has ended by firing, which leaves only the
// release.
TEST(RunLoopSystemClock, WaitsForRealOnTheSystemClock) {
  testing_support::Sandbox box;
  platform::useSystemClock();
  std::vector<std::string> log;
  Record r{&log, "r"};
  const uint64_t start = platform::monotonicMillis();
  platform::RunLoopTimerRef t = platform::runLoopTimerCreate(start + 20, 0, &callout, &r);
  platform::runLoopAddTimer(t);
  platform::runMainRunLoopFor(0.05);
  EXPECT_GE(platform::monotonicMillis() - start, 50u);
  EXPECT_EQ(log.size(), 1u);
  platform::runLoopTimerRelease(t);
}

}  // namespace
