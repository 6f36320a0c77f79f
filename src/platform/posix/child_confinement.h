#pragma once

namespace vorbaxen::platform {

// Builds the confinement's filter in a child started by ChildProcess::Start,
// before its limits apply, for ConfineToOpenFiles to install later. The
// filter allows writes on the given channel descriptor and on stderr only.
// Raises nothing: a failure is kept, and ConfineToOpenFiles raises it.
void PrepareChildConfinement(int channel);

}  // namespace vorbaxen::platform
