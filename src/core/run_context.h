#pragma once

#include <cstdint>
#include <string>

#include "core/interface_record.h"
#include "core/run_arguments.h"

namespace vorbaxen {

// The stage indicator: 0 before the first stage, then 1 to 6. It only grows.
using StageNumber = std::int16_t;

inline constexpr StageNumber StepNone = 0;
inline constexpr StageNumber StepArguments = 1;
inline constexpr StageNumber StepDatabase = 2;
inline constexpr StageNumber StepOpenAgent = 3;
inline constexpr StageNumber StepComposeTrap = 4;
inline constexpr StageNumber StepSendTrap = 5;
inline constexpr StageNumber StepCloseAgent = 6;

// The one record that crosses the stages. RunSequence owns it for the whole
// run; the stages fill it in this order and the failure path reports from it.
// Nothing in it is cleared during the run.
struct RunContext {
  // The directory of the program file. Empty when the platform could not tell
  // it, and then no debug log is written anywhere.
  std::string AppPath;
  StageNumber RunStep = StepNone;
  std::string CommandLine;
  RunArguments Arguments;
  std::string DbConnString;
  std::string SqlString;
  InterfaceRecord Interface;
  // The description that the failure block of an agent's stage writes on a
  // line of its own: empty unless the failure was raised to be logged so
  // (RunFailure::Logged::WithDescription). Set by the failure path.
  std::string LoggedDescription;
};

}  // namespace vorbaxen
