#include <gtest/gtest.h>

#include <signal.h>
#include <sys/time.h>

#include <chrono>
#include <cstdint>

#include "platform/platform.h"

namespace vorbaxen::platform {
namespace {

constexpr std::int64_t kMillisecond = 1'000'000;

std::int64_t Steady() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The pauses' clock is the steady one, not the wall clock: a wall clock set
// back mid-pause would otherwise stretch it by as much.
TEST(MonotonicClock, IsTheSteadyClock) {
  const std::int64_t before = Steady();
  const std::int64_t ours = MonotonicNanoseconds();
  const std::int64_t after = Steady();
  EXPECT_LE(before, ours);
  EXPECT_LE(ours, after);
}

// A mark ahead 0 has passed by the time of the call. That a passed mark
// returns at once could only be told by a wall time, which no test asserts.
TEST(SleepUntil, ReturnsNotBeforeTheMark) {
  for (std::int64_t ahead : {0L, 1L, 3 * kMillisecond, 20 * kMillisecond}) {
    SCOPED_TRACE(ahead);
    const std::int64_t mark = MonotonicNanoseconds() + ahead;
    SleepUntil(mark);
    EXPECT_GE(MonotonicNanoseconds(), mark);
  }
}

volatile sig_atomic_t g_interruptions = 0;
void CountInterruption(int) { g_interruptions = g_interruptions + 1; }

// A signal with a handler (and no restart flag) interrupts the sleep every
// 2 ms; the sleep goes back to the same mark each time, neither ending early
// nor starting its 30 ms over.
TEST(SleepUntil, AnInterruptedSleepGoesOnToTheSameMark) {
  struct sigaction action {};
  action.sa_handler = CountInterruption;
  sigemptyset(&action.sa_mask);
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
  itimerval every_2ms{{0, 2000}, {0, 2000}};
  ASSERT_EQ(setitimer(ITIMER_REAL, &every_2ms, nullptr), 0);

  g_interruptions = 0;
  const std::int64_t mark = MonotonicNanoseconds() + 30 * kMillisecond;
  SleepUntil(mark);
  const std::int64_t woke = MonotonicNanoseconds();
  const int interruptions = g_interruptions;

  itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &previous, nullptr);
  EXPECT_GT(interruptions, 0);
  EXPECT_GE(woke, mark);
}

}  // namespace
}  // namespace vorbaxen::platform
