#pragma once

#include <cstdint>
#include <functional>

namespace vorbaxen {

// What a pause needs: the monotonic clock, a sleep to a mark on it, and the
// handling of what is pending for the thread. Tests drive a clock of their
// own; the run uses the platform's.
class SliceServices {
 public:
  virtual ~SliceServices() = default;
  // Nanoseconds on a clock that only goes forward.
  virtual std::int64_t Now() = 0;
  // Returns once the clock has reached the mark; at once when it has passed.
  virtual void SleepUntil(std::int64_t mark) = 0;
  virtual void DispatchPendingEvents() = 0;
};

inline constexpr std::int64_t kSliceNanoseconds = 20'000'000;

// The number of 20 ms slices in a pause: the duration divided by 20, truncated
// toward zero, and none for a negative duration.
std::int16_t SliceCount(std::int16_t milliseconds);

// Waits the duration as whole slices, each a sleep followed by a dispatch.
// Slice k sleeps until the pause's start + k x 20 ms, so a slice that wakes
// late, or a dispatch that takes long, shortens the next sleep instead of
// pushing every later one back: the pause ends at its duration, not at its
// duration plus the sum of the lateness. A pause is never cut short. After
// each dispatch the pause runs after_dispatch, when given: what the run looks
// at while it waits (the trap's delivery), which may raise RunFailure.
void Pause(std::int16_t milliseconds, SliceServices& services, const std::function<void()>& after_dispatch = {});

// The platform's clock, sleep and dispatch.
SliceServices& PlatformSlices();

}  // namespace vorbaxen
