/*
 * Decides whether the command line is a request to be answered on the console or a normal run, and
 * answers the former. The words are classified first, then the process is prepared for console
 * output, and only then is an answer built and written. Help and version texts are made here,
 * while the check and the dry run work theirs out from the words after the first. Each path ends
 * in DeliverConsoleAnswer, which turns a failed write into the exit status.
 */
#include "run/console_request.h"

#include <span>

#include "args/argument_words.h"
#include "diag/debug_log.h"
#include "platform/platform.h"
#include "core/terminal_text.h"
#include "run/console_answer.h"
#include "run/database_check.h"
#include "run/dry_run.h"
#include "lookup/report_database.h"
#include "lookup/table_rows.h"
#include "trap/link_trap.h"

#ifndef VORBAXEN_VERSION
#error "the build defines VORBAXEN_VERSION as the project's version"
#endif

namespace vorbaxen {

namespace {

// A directory that cannot be determined yields a description instead of a failure, so the usage
// can still be printed. The path is escaped here because UsageText inserts its argument unchanged.
std::string LogLocation() {
  std::optional<std::string> directory = platform::ProgramDirectory();
  if (!directory) return "debug2me.txt in the directory of the program file";
  return EscapeText(DebugLogPath(*directory));
}

}  // namespace

std::string UsageText(const std::string& log_location) {
  // The statuses are written out by hand: 74, for example, repeats kExitLostOutput, so a changed
  // constant needs its line here changed too.
  return "Usage: vorbaxen DIRECTORY TRAPTYPE RECNO IFINDEX\n"
         "       vorbaxen --show DIRECTORY TRAPTYPE RECNO IFINDEX\n"
         "       vorbaxen --check DIRECTORY\n"
         "       vorbaxen --help | -h | --version\n"
         "\n"
         "Sends one SNMPv1 trap to 127.0.0.1:162 for a link-state event of interface\n"
         "IFINDEX of device RECNO, looked up in DIRECTORY/Reports.mdb (table VLAN).\n"
         "\n"
         "  DIRECTORY  the directory that holds Reports.mdb\n"
         "  TRAPTYPE   linkDown for a link that went down; any other text counts as up\n"
         "  RECNO      the device's record number (RecNo), a 32-bit signed integer\n"
         "  IFINDEX    the interface index (IfIndex), a 32-bit signed integer\n"
         "\n"
         "--show looks the interface up as a run does and prints the row, the trap and\n"
         "its datagram (the community masked); it sends nothing and writes no log.\n"
         "Use it to check a hook before the first event.\n"
         "\n"
         "--check works out every row of table VLAN as a run would, and reports as a\n"
         "monitoring plugin: exit 0 OK, 1 WARNING (rows no run reaches, a trap receiver\n"
         "bound to every address), 2 CRITICAL (rows that would fail, a damaged database,\n"
         "nothing bound to 127.0.0.1:162), 3 UNKNOWN (usage).\n"
         "\n"
         "Exit status:\n"
         "  0   the trap was sent and the agent closed\n"
         "  1   the command line, or the start-up block of the debug log\n"
         "  2   the report database\n"
         "  3   opening the agent (the UDP socket)\n"
         "  4   composing the trap\n"
         "  5   sending the trap, or the trap lost: nothing received it on 127.0.0.1:162\n"
         "  6   closing the agent\n"
         "  70  the program's own directory could not be determined\n"
         "  74  this answer could not be written to standard output or error\n"
         "\n"
         "Debug log: " +
         log_location +
         "\n"
         "  (every failure appends a block; while the file exists, every run appends\n"
         "  its start-up block)\n"
         "\n"
         "More: man vorbaxen\n";
}

std::string VersionText() { return std::string("vorbaxen ") + VORBAXEN_VERSION + "\n"; }

std::optional<int> AnswerConsoleRequest(const std::vector<std::string>& words) {
  // Help and version count only as the sole word: "--help x" matches none of the four tests and
  // goes on as a normal run, whereas "--check" claims the line whatever follows it.
  bool help = words.size() == 1 && (words[0] == "--help" || words[0] == "-h");
  bool version = words.size() == 1 && words[0] == "--version";
  bool check = !words.empty() && words[0] == "--check";
  bool show = !words.empty() && words[0] == "--show";
  // Leaves before StartConsoleAnswer, so a normal run finds the process settings untouched.
  if (!help && !version && !check && !show) return std::nullopt;

  // Whatever the request, the caller's process hands down what a run would
  // set back; a lost answer fails instead of ending the process by a signal.
  platform::StartConsoleAnswer();
  ConsoleAnswer answer;
  if (help) {
    answer.Out = UsageText(LogLocation());
  } else if (version) {
    answer.Out = VersionText();
  } else if (check) {
    // A monitor reads a lost report as UNKNOWN, as it reads its own.
    CheckOutcome outcome = CheckDatabase(std::span(words).subspan(1), ReadEveryVlanRow,
                                         [] { return platform::FindUdpPortBinding(kTrapPort); });
    answer.ExitStatus = outcome.ExitStatus;
    answer.Out = std::move(outcome.Out);
    // Overrides the default of 74, which is not among the plugin's statuses 0 to 3.
    return DeliverConsoleAnswer(answer, kCheckUnknown);
  } else {
    // Dropping the first word is valid even for a bare "--show", which leaves an empty span.
    answer = ShowTrap(JoinArgumentWords(std::span(words).subspan(1)), CreateReportDatabase, platform::UptimeHundredths);
  }
  // Help and version never set ExitStatus, so they end with its initial 0 once written.
  return DeliverConsoleAnswer(answer);
}

}  // namespace vorbaxen
