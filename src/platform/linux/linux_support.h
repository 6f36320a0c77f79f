#pragma once

// What the Linux platform files share among themselves. Only code built for
// Linux includes this header.

#include <cstring>
#include <string>

#include "core/run_failure.h"

namespace vorbaxen::platform {

// Raises RunFailure naming the failed call, with the system's words for why.
[[noreturn]] inline void RaiseFailure(const std::string& call, int error_number) {
  throw RunFailure(call + ": " + std::strerror(error_number));
}

// Whether the signals that ask the program to close stay blocked.
enum class CloseRequests { HeldBack, LetThrough };

// Resets what the caller's process left behind of the signals, holding back
// the close requests or letting them through.
void ResetInheritedSignals(CloseRequests close_requests);

// Reaps, without waiting, the helper children left to end by themselves
// (ChildProcess::LeaveToEnd) that have ended.
void ReapEndedChildren();

// Reaps every helper child before the process ends: those left to end by
// themselves once they have (a second at most), those still held at once,
// ended.
void AwaitHelperProcesses();

}  // namespace vorbaxen::platform
