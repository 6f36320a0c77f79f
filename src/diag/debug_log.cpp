#include "diag/debug_log.h"

#include <cstdio>

#include "diag/log_directory.h"

namespace vorbaxen {

namespace {

// The log's readers depend on this exact form: CR LF after every line, and an
// empty line closing every block.
constexpr const char* kLineEnd = "\r\n";
constexpr const char* kLogFileName = "debug2me.txt";

// The directory the program was built to keep its log in, or else the
// directory of the program file.
std::string DebugLogDirectory(const std::string& app_path) {
  if (kConfiguredLogDirectory[0] != '\0') return kConfiguredLogDirectory;
  return app_path;
}

// A log in a directory of its own is shared by the group of that directory (a
// monitor's user and root alike); beside the program it is its owner's.
platform::NewFileAccess LogAccess() {
  return kConfiguredLogDirectory[0] != '\0' ? platform::NewFileAccess::OwnerAndGroupWrite
                                             : platform::NewFileAccess::OwnerWrites;
}

// A block is built whole and then appended with one write.
class Block {
 public:
  explicit Block(const LogClock& clock) : clock_(clock) {}

  void Line(const std::string& text) {
    text_ += text;
    text_ += kLineEnd;
  }
  // The clock is read anew for every line that carries a time stamp.
  void StampedLine(const std::string& text) { Line(FormatTimeStamp(clock_(), platform::TimeSeparator()) + text); }

  // Only a failure block may create the log. A start-up block goes only to a
  // log that is still there: one taken away since the presence test (by a
  // rotation, or by the administrator) has switched the start-up blocks off,
  // and making it anew would switch them back on behind their back.
  void AppendTo(const std::string& app_path) const {
    platform::AppendToFile(DebugLogPath(app_path), platform::ToLogEncoding(text_), LogAccess());
  }
  void AppendToExisting(const std::string& app_path) const {
    platform::AppendToExistingFile(DebugLogPath(app_path), platform::ToLogEncoding(text_));
  }

 private:
  const LogClock& clock_;
  std::string text_;
};

}  // namespace

std::string FormatTimeStamp(const DateTime& moment, const std::string& time_separator) {
  char stamp[64];
  const char* separator = time_separator.c_str();
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d%s%02d%s%02d", moment.Year, moment.Month, moment.Day,
                moment.Hour, separator, moment.Minute, separator, moment.Second);
  return stamp;
}

std::string FormatTimeStamp() { return FormatTimeStamp(platform::LocalNow(), platform::TimeSeparator()); }

std::string DebugLogPath(const std::string& app_path) {
  return platform::JoinPath(DebugLogDirectory(app_path), kLogFileName);
}

bool DebugLogPresent(const std::string& app_path) {
  if (app_path.empty()) return false;
  return platform::IsOrdinaryFile(DebugLogPath(app_path));
}

void CheckStartupDump(const std::string& app_path) {
  if (!DebugLogPresent(app_path)) return;
  // One taken away since the presence test switches the block off, as in
  // WriteStartupDump.
  platform::CheckAppendable(DebugLogPath(app_path));
}

void WriteStartupDump(const std::string& app_path, const std::string& command_line,
                      const RunArguments& arguments, const LogClock& clock) {
  if (!DebugLogPresent(app_path)) return;
  Block block(clock);
  block.StampedLine("");
  // Each label is padded to twelve characters and followed by "= ".
  block.Line("App.Path    = " + app_path);
  block.Line("CommandLine = " + command_line);
  block.Line("PathOrv     = " + arguments.PathOrv);
  block.Line("TrapType    = " + arguments.TrapType);
  block.Line("RecNo       = " + std::to_string(arguments.RecNo));
  block.Line("IfIndex     = " + std::to_string(arguments.IfIndex));
  block.Line("");
  block.AppendToExisting(app_path);
}

std::vector<LogLine> FailureLines(StageNumber run_step, const RunContext& context, const std::string& description) {
  switch (run_step) {
    case StepArguments:
      return {{true, " Argument Error"}, {false, "CommandLine = " + context.CommandLine}};
    case StepDatabase:
      return {{true, " SQL Error, " + description},
              {true, " DbConnString=" + context.DbConnString},
              {true, " SqlString=" + context.SqlString}};
    case StepOpenAgent:
      return {{true, " Error when opening the SNMP Agent"}};
    case StepComposeTrap:
      return {{true, " Error when composing the Trap"}};
    case StepSendTrap:
      // The first line stays what the log's readers know a sending failure
      // by; a trap reported lost adds its description on a stamped line of its
      // own, as the database stage's lines after its first are.
      if (!context.LoggedDescription.empty()) {
        return {{true, " Error when sending the Trap"}, {true, " " + context.LoggedDescription}};
      }
      return {{true, " Error when sending the Trap"}};
    case StepCloseAgent:
      return {{true, " Error when closing the SNMP Agent"}};
    default:
      return {};
  }
}

void WriteFailure(StageNumber run_step, const RunContext& context, const std::string& description,
                  const LogClock& clock) {
  // Without the program's directory there is no place the log belongs to, and
  // a log at a guessed place would be worse than none.
  if (context.AppPath.empty()) return;
  Block block(clock);
  for (const LogLine& line : FailureLines(run_step, context, description)) {
    if (line.Stamped) {
      block.StampedLine(line.Text);
    } else {
      block.Line(line.Text);
    }
  }
  block.Line("");
  block.AppendTo(context.AppPath);
}

}  // namespace vorbaxen
