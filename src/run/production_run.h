#pragma once

namespace vorbaxen {

// The real program: the platform, the report database, the trap agent and the
// debug log. Runs the sequence and ends the process; never returns.
[[noreturn]] void RunProgram(int argc, char** argv);

}  // namespace vorbaxen
