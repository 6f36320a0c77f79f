#pragma once

// What every answer on the console (--help, -h, --version, --show) shares:
// the two texts and the status it ends with, and their delivery, where an
// answer that could not be written is a failure, never a success.

#include <string>

namespace vorbaxen {

// The status an answer ends with when its output could not be written.
inline constexpr int kExitLostOutput = 74;

struct ConsoleAnswer {
  int ExitStatus = 0;
  std::string Out;
  std::string Err;
};

// Writes the answer's texts to standard output and standard error and gives
// the status to end with: the answer's own, or lost_output_status when a text
// could not be written (a full device, a pipe whose reader is gone), after
// one line on standard error that says so. Call it only after
// platform::StartConsoleAnswer, which makes a closed pipe a failed write
// instead of a signal that ends the process.
int DeliverConsoleAnswer(const ConsoleAnswer& answer, int lost_output_status = kExitLostOutput);

}  // namespace vorbaxen
