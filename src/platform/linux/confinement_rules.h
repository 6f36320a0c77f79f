#pragma once

// The confinement's rules in libseccomp's terms. Only the build's generator
// of the prepared program and the tests link this and libseccomp; the
// program itself installs what the generator made (child_confinement.cpp).

#include <linux/filter.h>
#include <sys/types.h>

#include <vector>

namespace vorbaxen::platform {

// libseccomp's API level, pinned: otherwise libseccomp asks the kernel it
// runs on which actions it knows, and the build host's kernel would shape the
// program. Level 3 is the first that can end the whole process.
inline constexpr unsigned int kConfinementApiLevel = 3;

// What one confined child's program depends on.
struct ConfinementSubject {
  // The child's end of its channel, which it may write and send on.
  int Channel = 3;
  // The child itself, the one process it may signal (abort() does).
  pid_t Self = 0;
  // The sanitizers' run-time library makes a few calls of its own; only the
  // sanitizer build allows them.
  bool SanitizerCalls = false;
};

// The program in the kernel's form, exported by libseccomp. Raises
// RunFailure with libseccomp's words when it cannot be made.
std::vector<sock_filter> ExportConfinementProgram(const ConfinementSubject& subject);

}  // namespace vorbaxen::platform
