#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "run/pause.h"

namespace vorbaxen {
namespace {

constexpr std::int64_t kMillisecond = 1'000'000;

// A clock that moves only when the pause sleeps or dispatches: a sleep wakes
// at its mark (or at once when the mark has passed) plus the lateness set for
// that sleep, and a dispatch takes the time set for it.
class FakeSlices final : public SliceServices {
 public:
  explicit FakeSlices(std::int64_t start = 7'777'000'123) : now(start) {}
  std::int64_t Now() override {
    ++clock_reads;
    return now;
  }
  void SleepUntil(std::int64_t mark) override {
    trace += 'S';
    marks.push_back(mark);
    now = std::max(now, mark) + late_by[static_cast<int>(marks.size())];
  }
  void DispatchPendingEvents() override {
    trace += 'D';
    now += dispatch_takes[static_cast<int>(marks.size())];
  }

  std::int64_t now;
  int clock_reads = 0;
  std::string trace;
  std::vector<std::int64_t> marks;
  std::map<int, std::int64_t> late_by;         // sleep number (from 1) -> nanoseconds
  std::map<int, std::int64_t> dispatch_takes;  // after that sleep -> nanoseconds
};

std::vector<std::int64_t> MarksFrom(std::int64_t start, int slices) {
  std::vector<std::int64_t> marks;
  for (int k = 1; k <= slices; ++k) marks.push_back(start + k * 20 * kMillisecond);
  return marks;
}

struct PauseCase {
  std::int16_t milliseconds;
  int slices;
};

class PauseSlices : public ::testing::TestWithParam<PauseCase> {};

TEST_P(PauseSlices, SleepsWholeSlicesEachFollowedByADispatchToMarksEvery20Ms) {
  FakeSlices services;
  const std::int64_t start = services.now;
  Pause(GetParam().milliseconds, services);
  std::string expected;
  for (int i = 0; i < GetParam().slices; ++i) expected += "SD";
  EXPECT_EQ(services.trace, expected);
  EXPECT_EQ(services.marks, MarksFrom(start, GetParam().slices));
  EXPECT_EQ(SliceCount(GetParam().milliseconds), GetParam().slices);
  // A pause without a slice does nothing at all, not even look at the clock.
  if (GetParam().slices == 0) {
    EXPECT_EQ(services.clock_reads, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Durations, PauseSlices,
                         ::testing::Values(PauseCase{1000, 50}, PauseCase{500, 25}, PauseCase{39, 1}, PauseCase{40, 2},
                                           PauseCase{20, 1}, PauseCase{19, 0}, PauseCase{0, 0}, PauseCase{-1, 0},
                                           PauseCase{-32768, 0}, PauseCase{32767, 1638}));

// What the run looks at while it waits comes after each dispatch, and a
// failure it raises ends the pause there.
TEST(PauseWatch, LooksAfterEveryDispatchAndAFailureEndsThePause) {
  FakeSlices services;
  Pause(60, services, [&] { services.trace += 'W'; });
  EXPECT_EQ(services.trace, "SDWSDWSDW");

  FakeSlices failing;
  int looks = 0;
  auto look = [&] {
    failing.trace += 'W';
    if (++looks == 2) throw std::runtime_error("lost");
  };
  EXPECT_THROW(Pause(1000, failing, look), std::runtime_error);
  EXPECT_EQ(failing.trace, "SDWSDW");
}

// Every sleep wakes a little late, as real ones do, and one very late: the
// lateness does not add up, and the pause ends as late as its last wake-up
// alone, not as late as all of them together.
TEST(PauseMarks, ALateWakeUpDoesNotPushTheLaterMarks) {
  FakeSlices services;
  const std::int64_t start = services.now;
  for (int k = 1; k <= 50; ++k) services.late_by[k] = 170'000;
  services.late_by[3] = 7 * kMillisecond;
  Pause(1000, services);
  EXPECT_EQ(services.marks, MarksFrom(start, 50));
  EXPECT_EQ(services.now - start, 1000 * kMillisecond + 170'000);
}

// A dispatch that takes longer than a slice (a slow event handler) leaves the
// next marks behind: those slices still sleep (returning at once) and still
// dispatch, so the pause keeps its number of slices and its duration.
TEST(PauseMarks, ASlowDispatchKeepsEverySliceAndTheDuration) {
  FakeSlices services;
  const std::int64_t start = services.now;
  services.dispatch_takes[2] = 45 * kMillisecond;
  Pause(500, services);
  EXPECT_EQ(services.trace.size(), 50u);
  EXPECT_EQ(services.marks, MarksFrom(start, 25));
  EXPECT_EQ(services.now - start, 500 * kMillisecond);
}

// Each pause counts from its own start: the work between two pauses (sending
// the trap, say) does not shorten the second one.
TEST(PauseMarks, EachPauseCountsFromItsOwnStart) {
  FakeSlices services;
  const std::int64_t first = services.now;
  Pause(40, services);
  services.now += 3 * kMillisecond + 250'000;
  const std::int64_t second = services.now;
  Pause(40, services);
  std::vector<std::int64_t> expected = MarksFrom(first, 2);
  for (std::int64_t mark : MarksFrom(second, 2)) expected.push_back(mark);
  EXPECT_EQ(services.marks, expected);
  EXPECT_EQ(services.clock_reads, 2);
}

}  // namespace
}  // namespace vorbaxen
