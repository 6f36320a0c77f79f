#include "run/run_sequence.h"

#include "args/command_line.h"
#include "core/run_failure.h"

namespace vorbaxen {

int ExitStatusFor(StageNumber failed_step) {
  if (failed_step >= StepArguments && failed_step <= StepCloseAgent) return failed_step;
  return kExitFailureBeforeStages;
}

std::string RequireProgramDirectory(const std::optional<std::string>& directory) {
  if (!directory) throw RunFailure("the directory of the program file cannot be determined");
  return *directory;
}

int RunSequence(RunOperations& operations, RunContext& context) {
  // The failure path is armed before anything of the job runs: every failure
  // from here on, at any depth, lands in the one handler below.
  std::string description;
  try {
    context.AppPath = RequireProgramDirectory(operations.ProgramDirectory());

    context.RunStep = StepArguments;
    context.CommandLine = operations.ArgumentText();
    ArgumentSlots slots = SplitArguments(context.CommandLine);
    context.Arguments = BindArguments(slots);
    operations.WriteStartupDump(context.AppPath, context.CommandLine, context.Arguments);

    context.RunStep = StepDatabase;
    context.Interface = operations.LookupInterface(context.Arguments, context);

    context.RunStep = StepOpenAgent;
    operations.OpenAgent();
    operations.Pause(1000);

    context.RunStep = StepComposeTrap;
    operations.ComposeTrap(context.Arguments, context.Interface);

    context.RunStep = StepSendTrap;
    operations.SendTrap();
    operations.Pause(1000);

    context.RunStep = StepCloseAgent;
    operations.CloseAgent();
    operations.Pause(500);
    return kExitSuccess;
  } catch (const RunFailure& failure) {
    description = failure.what();
    if (failure.LoggedAs() == RunFailure::Logged::WithDescription) context.LoggedDescription = description;
  } catch (const std::exception& failure) {
    // A RunFailure as a rule; anything else that escapes a stage (memory
    // exhausted, a library's own exception) is a failure of that stage all
    // the same.
    description = failure.what();
  }

  // The failure path runs at most once and is never entered again: a failure
  // while writing the log ends the writing, and the run ends all the same.
  try {
    operations.WriteFailure(context.RunStep, context, description);
  } catch (...) {
  }
  return ExitStatusFor(context.RunStep);
}

}  // namespace vorbaxen
