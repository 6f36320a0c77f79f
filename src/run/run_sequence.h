#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/interface_record.h"
#include "core/run_arguments.h"
#include "core/run_context.h"

namespace vorbaxen {

// Every operation that RunSequence calls, in the order of the run, apart from
// the two pure ones of the command line (SplitArguments and BindArguments),
// which it calls itself. The program runs with ProductionOperations; tests
// record the calls and choose where a failure comes.
class RunOperations {
 public:
  virtual ~RunOperations() = default;
  virtual std::optional<std::string> ProgramDirectory() = 0;
  virtual std::string ArgumentText() = 0;
  virtual void WriteStartupDump(const std::string& app_path, const std::string& command_line,
                                const RunArguments& arguments) = 0;
  virtual InterfaceRecord LookupInterface(const RunArguments& arguments, RunContext& context) = 0;
  virtual void OpenAgent() = 0;
  virtual void ComposeTrap(const RunArguments& arguments, const InterfaceRecord& record) = 0;
  virtual void SendTrap() = 0;
  virtual void CloseAgent() = 0;
  virtual void Pause(std::int16_t milliseconds) = 0;
  virtual void WriteFailure(StageNumber run_step, const RunContext& context, const std::string& description) = 0;
};

// The exit status of a run: 0 after success; after the failure path, the
// stage that failed (1 to 6), or 70 when the failure came before stage 1.
int ExitStatusFor(StageNumber failed_step);
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailureBeforeStages = 70;

// The program's directory, as the run keeps it in AppPath; raises the run's
// RunFailure when the system cannot tell it.
std::string RequireProgramDirectory(const std::optional<std::string>& directory);

// Does the whole job once: the six stages in their order, with RunStep set
// before each, and the one failure path. Gives the exit status; the caller
// ends the process with it at once.
int RunSequence(RunOperations& operations, RunContext& context);

}  // namespace vorbaxen
