/*
 * Spends a pause in 20 ms slices, sleeping and dispatching through SliceServices, whose platform
 * implementation PlatformSlices hands out.
 */
#include "run/pause.h"

#include "platform/platform.h"

namespace vorbaxen {

std::int16_t SliceCount(std::int16_t milliseconds) {
  if (milliseconds < 20) return 0;
  return static_cast<std::int16_t>(milliseconds / 20);
}

void Pause(std::int16_t milliseconds, SliceServices& services, const std::function<void()>& after_dispatch) {
  const std::int16_t slices = SliceCount(milliseconds);
  // Below 20 ms nothing happens, not even a dispatch; 1000 ms gives 50 slices.
  if (slices == 0) return;
  const std::int64_t start = services.Now();
  for (std::int16_t slice = 1; slice <= slices; ++slice) {
    services.SleepUntil(start + slice * kSliceNanoseconds);
    services.DispatchPendingEvents();
    // An exception raised here leaves the pause at once, skipping the remaining slices.
    if (after_dispatch) after_dispatch();
  }
}

namespace {

class PlatformSliceServices final : public SliceServices {
 public:
  std::int64_t Now() override { return platform::MonotonicNanoseconds(); }
  void SleepUntil(std::int64_t mark) override { platform::SleepUntil(mark); }
  void DispatchPendingEvents() override { platform::DispatchPendingEvents(); }
};

}  // namespace

SliceServices& PlatformSlices() {
  // Built on the first call, then shared by all callers.
  static PlatformSliceServices services;
  return services;
}

}  // namespace vorbaxen
