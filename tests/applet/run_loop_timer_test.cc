// RunLoopTimer on the manual clock: ticks, pause and resume, configuration
// and stopping from inside the callback.
#include "applet/run_loop_timer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/clock.h"
#include "platform/run_loop.h"
#include "tests/support/sandbox.h"

namespace {

constexpr uint64_t kStart = 1000000;

struct Ticks {
  std::vector<uint64_t> at;  // milliseconds since kStart
  int stopAfter = 0;         // stop the timer from its callback after that many
};

// The user data must be a Ticks. The manual clock is read while the callback runs, so each entry
// is the time the tick fired, not the end of the run.
void recordTick(RunLoopTimer* timer) {
  Ticks* ticks = static_cast<Ticks*>(timer->getUserData());
  ticks->at.push_back(platform::monotonicMillis() - kStart);
  // A stopAfter of 0 turns this off. Comparing for equality calls stop once, at exactly that
  // count.
  if (ticks->stopAfter > 0 && static_cast<int>(ticks->at.size()) == ticks->stopAfter)
    timer->stop();
}

class RunLoopTimerTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::useManualClock(kStart); }
  // The clock setting outlives the fixture, so it is put back for whatever runs next in the
  // process.
  void TearDown() override { platform::useSystemClock(); }

  static void run(double seconds) { platform::runMainRunLoopFor(seconds); }
  static uint64_t now() { return platform::monotonicMillis() - kStart; }

  testing_support::Sandbox box;
  // Held by the fixture, so it outlives the timer in the test body whose callback writes to it.
  Ticks ticks;
};

typedef std::vector<uint64_t> Times;

TEST_F(RunLoopTimerTest, RepeatingTimerTicksEveryIntervalFromOneIntervalAfterStart) {
  RunLoopTimer timer;
  ASSERT_TRUE(timer.configure(true, 0.3, &recordTick, &ticks));
  EXPECT_FALSE(timer.isRunning());
  ASSERT_TRUE(timer.start());
  EXPECT_TRUE(timer.isRunning());
  run(0.29);
  EXPECT_TRUE(ticks.at.empty());
  // 0.29 s + 1.01 s ends at 1300 ms, past the tick due at 1200 and short of the one at 1500.
  run(1.01);
  EXPECT_EQ(ticks.at, (Times{300, 600, 900, 1200}));
  EXPECT_EQ(now(), 1300u);
}

TEST_F(RunLoopTimerTest, OneShotTimerFiresOnceAndStillReportsRunning) {
  RunLoopTimer timer;
  ASSERT_TRUE(timer.configure(false, 0.5, &recordTick, &ticks));
  ASSERT_TRUE(timer.start());
  run(3);
  EXPECT_EQ(ticks.at, (Times{500}));
  // Having fired does not end a one-shot timer's running state; stop does.
  EXPECT_TRUE(timer.isRunning());
  EXPECT_TRUE(timer.stop());
  EXPECT_FALSE(timer.isRunning());
}

TEST_F(RunLoopTimerTest, PausedTimerIsSilentAndResumesAtItsNextTick) {
  RunLoopTimer timer;
  ASSERT_TRUE(timer.configure(true, 0.3, &recordTick, &ticks));
  ASSERT_TRUE(timer.start());
  run(0.3);
  ASSERT_TRUE(timer.pause());
  run(0.7);  // ticks at 600 and 900 pass silently
  EXPECT_EQ(ticks.at, (Times{300}));
  // Pausing does not shift the schedule. Resumed at 1000, the timer next ticks at 1200, the
  // multiple of 300 counted from its start, and not at 1300.
  ASSERT_TRUE(timer.resume());
  run(0.5);
  EXPECT_EQ(ticks.at, (Times{300, 1200, 1500}));
}

TEST_F(RunLoopTimerTest, StopAndStartKeepThePause) {
  RunLoopTimer timer;
  ASSERT_TRUE(timer.configure(true, 0.3, &recordTick, &ticks));
  ASSERT_TRUE(timer.start());
  timer.pause();
  EXPECT_TRUE(timer.stop());
  EXPECT_TRUE(timer.start());  // now at 0: ticks at 300, 600...
  run(1);
  EXPECT_TRUE(ticks.at.empty());
  // Stop and start have kept the pause, so the ticks up to 900 were silent. The run from 1000 to
  // 1200 includes the tick due exactly at its end.
  timer.resume();
  run(0.2);
  EXPECT_EQ(ticks.at, (Times{1200}));
}

TEST_F(RunLoopTimerTest, ConfigureIsRefusedWhileRunning) {
  RunLoopTimer timer;
  ASSERT_TRUE(timer.configure(true, 0.3, &recordTick, &ticks));
  ASSERT_TRUE(timer.start());
  Ticks other;
  EXPECT_FALSE(timer.configure(true, 1.0, &recordTick, &other));
  // A refused configure must leave the user data, the callback and the interval as they were.
  EXPECT_EQ(timer.getUserData(), &ticks);
  run(0.6);
  EXPECT_EQ(ticks.at, (Times{300, 600}));  // the old interval
  EXPECT_TRUE(other.at.empty());
  ASSERT_TRUE(timer.stop());
  EXPECT_TRUE(timer.configure(true, 1.0, &recordTick, &other));
  ASSERT_TRUE(timer.start());
  run(2);
  // Restarted at 600 with a one-second interval, so the ticks fall at 1600 and 2600, the moment
  // the run ends.
  EXPECT_EQ(other.at, (Times{1600, 2600}));
}

TEST_F(RunLoopTimerTest, StartTwiceMakesOnePlatformTimerAndStopAlwaysAnswersTrue) {
  RunLoopTimer timer;
  EXPECT_TRUE(timer.stop());
  ASSERT_TRUE(timer.configure(true, 0.3, &recordTick, &ticks));
  const size_t before = platform::runLoopTimerCount();
  EXPECT_TRUE(timer.start());
  // The second start succeeds without adding anything. A second platform timer would raise the
  // count by two and record two ticks at 300.
  EXPECT_TRUE(timer.start());
  EXPECT_EQ(platform::runLoopTimerCount(), before + 1);
  run(0.3);
  EXPECT_EQ(ticks.at.size(), 1u);
  EXPECT_TRUE(timer.stop());
  EXPECT_TRUE(timer.stop());
  EXPECT_EQ(platform::runLoopTimerCount(), before);
}

TEST_F(RunLoopTimerTest, CallbackMayStopItsOwnTimer) {
  RunLoopTimer timer;
  ticks.stopAfter = 2;
  ASSERT_TRUE(timer.configure(true, 0.3, &recordTick, &ticks));
  ASSERT_TRUE(timer.start());
  // Two seconds leave room for ticks up to 1800, so the list ending at 600 shows that stopping
  // inside the callback took effect at once.
  run(2);
  EXPECT_EQ(ticks.at, (Times{300, 600}));
  EXPECT_FALSE(timer.isRunning());
  EXPECT_EQ(platform::runLoopTimerCount(), 0u);
}

TEST_F(RunLoopTimerTest, DestroyedTimerLeavesTheRunLoop) {
  {
    RunLoopTimer timer;
    ASSERT_TRUE(timer.configure(true, 0.3, &recordTick, &ticks));
    ASSERT_TRUE(timer.start());
    EXPECT_EQ(platform::runLoopTimerCount(), 1u);
  }
  EXPECT_EQ(platform::runLoopTimerCount(), 0u);
  // The tick due at 300 would call into a destroyed timer if the destructor left it registered.
  run(1);
  EXPECT_TRUE(ticks.at.empty());
}

TEST_F(RunLoopTimerTest, UnconfiguredTimerRunsSilently) {
  RunLoopTimer timer;
  EXPECT_EQ(timer.getUserData(), nullptr);
  // A null callback is accepted: the timer starts and reports running, and its ticks do nothing.
  ASSERT_TRUE(timer.configure(true, 0.3, nullptr, &ticks));
  ASSERT_TRUE(timer.start());
  run(1);
  EXPECT_TRUE(ticks.at.empty());
  EXPECT_TRUE(timer.isRunning());
}

}  // namespace
