#pragma once

#include <cstdint>

namespace vorbaxen {

// The two things a pause does in each slice: sleep 20 ms, then handle what is
// pending for the thread. Tests count them; the run uses the platform's.
class SliceServices {
 public:
  virtual ~SliceServices() = default;
  virtual void SleepSlice() = 0;
  virtual void DispatchPendingEvents() = 0;
};

// The number of 20 ms slices in a pause: the duration divided by 20, truncated
// toward zero, and none for a negative duration.
std::int16_t SliceCount(std::int16_t milliseconds);

// Waits the duration as whole slices. A pause is never cut short.
void Pause(std::int16_t milliseconds, SliceServices& services);

// The platform's sleep and dispatch.
SliceServices& PlatformSlices();

}  // namespace vorbaxen
