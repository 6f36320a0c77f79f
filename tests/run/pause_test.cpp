#include <gtest/gtest.h>

#include <string>

#include "run/pause.h"

namespace vorbaxen {
namespace {

class CountedSlices final : public SliceServices {
 public:
  void SleepSlice() override { trace += 'S'; }
  void DispatchPendingEvents() override { trace += 'D'; }
  std::string trace;
};

struct PauseCase {
  std::int16_t milliseconds;
  int slices;
};

class PauseSlices : public ::testing::TestWithParam<PauseCase> {};

TEST_P(PauseSlices, SleepsWholeSlicesEachFollowedByADispatch) {
  CountedSlices services;
  Pause(GetParam().milliseconds, services);
  std::string expected;
  for (int i = 0; i < GetParam().slices; ++i) expected += "SD";
  EXPECT_EQ(services.trace, expected);
  EXPECT_EQ(SliceCount(GetParam().milliseconds), GetParam().slices);
}

INSTANTIATE_TEST_SUITE_P(Durations, PauseSlices,
                         ::testing::Values(PauseCase{1000, 50}, PauseCase{500, 25}, PauseCase{39, 1}, PauseCase{40, 2},
                                           PauseCase{20, 1}, PauseCase{19, 0}, PauseCase{0, 0}, PauseCase{-1, 0},
                                           PauseCase{-32768, 0}, PauseCase{32767, 1638}));

}  // namespace
}  // namespace vorbaxen
