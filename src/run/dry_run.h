#pragma once

// --show, the dry run: it looks the interface up and prints the trap that a
// run would send, sending nothing and writing no log; and its formatting.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/run_arguments.h"
#include "core/interface_record.h"
#include "lookup/report_database.h"
#include "run/console_answer.h"
#include "trap/link_trap.h"
#include "trap/trap_description.h"

namespace vorbaxen {

// What the dry run found in the database.
struct ShowFindings {
  RunArguments Arguments;
  std::string DatabaseFile;
  bool RowFound = false;
  // The columns in the order the lookup read them, with their values as read.
  std::vector<std::pair<std::string, ColumnValue>> Columns;
  // What the trap says of the interface: the row's values converted, or the
  // values that stand in for a missing row.
  InterfaceRecord Interface;
};

// A column value with its kind: Null, text "...", number 20, truth value
// True, date 2024-06-01 12:34:56.
std::string ColumnValueText(const ColumnValue& value);

// The row block of the dry run's report.
std::string FormatRow(const ShowFindings& findings);

// The trap block: its fields, the community's source and the datagram in hex
// with the community masked.
std::string FormatTrap(const TrapDescription& trap, std::span<const std::uint8_t> datagram,
                       CommunitySource community_source);

using ShowOutcome = ConsoleAnswer;

// Where the dry run reads the time stamp; tests pass a chosen one.
using UptimeClock = std::function<std::uint32_t()>;

// The dry run for an argument text: what a run checks before its database
// stage (the program's directory; the splitting and binding; the debug log,
// where it exists, opened for appending but not written), the same lookup as
// a run, then the trap composed and encoded with the uptime of that moment,
// nothing written and nothing sent. A failure gives the exit status of a run
// that failed there and, for standard error, the lines the log would have
// got, with the failure's description where the log leaves it out.
ShowOutcome ShowTrap(const std::string& argument_text, const ReportDatabaseFactory& create_database,
                     const UptimeClock& uptime);

}  // namespace vorbaxen
