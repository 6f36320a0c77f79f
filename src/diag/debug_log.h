#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/run_arguments.h"
#include "core/run_context.h"
#include "platform/platform.h"

namespace vorbaxen {

// Where the log's time stamps read the time; tests pass a chosen clock.
using LogClock = std::function<DateTime()>;

// The log's time stamp "YYYY-MM-DD HH:MM:SS" of the present moment.
std::string FormatTimeStamp();
std::string FormatTimeStamp(const DateTime& moment, const std::string& time_separator);

// The path of the debug log for the program in this directory: "debug2me.txt"
// in the directory the program was built to use, or else in this one.
std::string DebugLogPath(const std::string& app_path);

// Whether "debug2me.txt" exists there as an ordinary file.
bool DebugLogPresent(const std::string& app_path);

// Appends the start-up block when the log exists; never creates it, not even
// when it goes away between the test and the opening. Raises RunFailure when
// the log cannot be opened or written.
void WriteStartupDump(const std::string& app_path, const std::string& command_line,
                      const RunArguments& arguments, const LogClock& clock = platform::LocalNow);

// What WriteStartupDump needs, checked without writing: when the log exists,
// that it opens for appending. Raises the RunFailure that WriteStartupDump
// would raise at the open.
void CheckStartupDump(const std::string& app_path);

// One line of a failure block: whether it begins with the time stamp, and the
// text that follows it (a stamped line's text begins with its blank).
struct LogLine {
  bool Stamped = false;
  std::string Text;
};

// The lines of the failure block for the stage, before its closing empty
// line; none for a stage outside 1 to 6.
std::vector<LogLine> FailureLines(StageNumber run_step, const RunContext& context, const std::string& description);

// Appends the failure block of the stage. A failure to open or write ends the
// writing; it is raised to the caller, which ends the run all the same.
void WriteFailure(StageNumber run_step, const RunContext& context, const std::string& description,
                  const LogClock& clock = platform::LocalNow);

}  // namespace vorbaxen
