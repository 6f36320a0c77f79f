#pragma once

#include <linux/filter.h>
#include <sys/types.h>

#include <vector>

namespace vorbaxen::platform {

// Prepares the confinement's filter in a child started by ChildProcess::Start,
// before its limits apply, for ConfineToOpenFiles to install later. The
// filter allows reads and sends on the given channel descriptor only.
// Raises nothing: a failure is kept, and ConfineToOpenFiles raises it.
void PrepareChildConfinement(int channel);

// The program a confined child with this pid installs: the one made during
// the build, with the pid filled in where the child may signal itself.
std::vector<sock_filter> ConfinementProgram(pid_t self);

}  // namespace vorbaxen::platform
