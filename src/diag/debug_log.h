#pragma once

#include <functional>
#include <string>

#include "core/run_arguments.h"
#include "core/run_context.h"
#include "platform/platform.h"

namespace vorbaxen {

// Where the log's time stamps read the time; tests pass a chosen clock.
using LogClock = std::function<DateTime()>;

// The log's time stamp "YYYY-MM-DD HH:MM:SS" of the present moment.
std::string FormatTimeStamp();
std::string FormatTimeStamp(const DateTime& moment, const std::string& time_separator);

// The path of the debug log for the program in this directory.
std::string DebugLogPath(const std::string& app_path);

// The directory that holds "debug2me.txt": the one the program was built to
// use, or else the directory of the program file.
std::string DebugLogDirectory(const std::string& app_path);

// Whether "debug2me.txt" exists there as an ordinary file.
bool DebugLogPresent(const std::string& app_path);

// Appends the start-up block when the log exists. Raises RunFailure when the
// log cannot be opened or written.
void WriteStartupDump(const std::string& app_path, const std::string& command_line,
                      const RunArguments& arguments, const LogClock& clock = platform::LocalNow);

// Appends the failure block of the stage. A failure to open or write ends the
// writing; it is raised to the caller, which ends the run all the same.
void WriteFailure(StageNumber run_step, const RunContext& context, const std::string& description,
                  const LogClock& clock = platform::LocalNow);

}  // namespace vorbaxen
