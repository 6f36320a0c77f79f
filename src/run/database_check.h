#pragma once

// --check DIRECTORY: every row of table VLAN, each worked out as a run with
// its key would work it out, reported in the form monitoring plugins use.

#include <functional>
#include <span>
#include <string>

#include "lookup/table_rows.h"
#include "platform/platform.h"

namespace vorbaxen {

// The exit status of a plugin, as monitors read it.
inline constexpr int kCheckOk = 0;
inline constexpr int kCheckWarning = 1;
inline constexpr int kCheckCritical = 2;
inline constexpr int kCheckUnknown = 3;

// At most this many lines name problem rows; a last line counts the rest.
inline constexpr std::size_t kCheckDetailLines = 20;

// Reads every row of table VLAN of the file (see ReadEveryVlanRow).
using VlanRowReader =
    std::function<void(const std::string& connection_text, const std::string& database_file, VlanRowVisitor& visitor)>;

// The answer to a usage error: the plugin's status line with the usage.
inline constexpr const char* kCheckUsage = "VORBAXEN UNKNOWN - usage: vorbaxen --check DIRECTORY\n";

// What follows the usage line when the check is asked for its help.
inline constexpr const char* kCheckHelp =
    "Works out every row of table VLAN of DIRECTORY/Reports.mdb as a run would.\n"
    "Exit status: 0 OK (every row gives a trap), 1 WARNING (rows no run reaches,\n"
    "a receiver on every address), 2 CRITICAL (rows that would fail, a missing\n"
    "column, a damaged database, nothing on 127.0.0.1:162), 3 UNKNOWN (usage, or\n"
    "this help).\n"
    "Performance data: rows, failing (critical above 0), unreachable (warning\n"
    "above 0), seconds, the time the check took, and receiver, 1 while a socket\n"
    "is bound to port 162 (critical below 1).\n";

// What is bound to the trap's port, 162, for datagrams to 127.0.0.1
// (platform::FindUdpPortBinding).
using TrapReceiverFinder = std::function<platform::UdpPortFinding()>;

struct CheckOutcome {
  int ExitStatus = kCheckUnknown;
  std::string Out;
};

// The check for the words that follow --check: one word, the directory,
// rebuilt into an argument text and split as a run's slot 1 is; anything
// after it is a usage error, and -h or --help anywhere asks for the help.
// Writes no log, opens no socket, sends nothing. Then what receives the
// traps: nothing bound to port 162 is CRITICAL whatever the rows say, a
// receiver on every address a WARNING.
CheckOutcome CheckDatabase(std::span<const std::string> words, const VlanRowReader& read_rows,
                           const TrapReceiverFinder& find_receiver);

}  // namespace vorbaxen
