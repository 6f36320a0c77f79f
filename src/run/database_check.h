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

// What is bound to the trap's port, 162, for datagrams to 127.0.0.1
// (platform::FindUdpPortBinding).
using TrapReceiverFinder = std::function<platform::UdpPortFinding()>;

struct CheckOutcome {
  int ExitStatus = kCheckUnknown;
  std::string Out;
};

// The check for the words that follow --check: one word, the directory,
// rebuilt into an argument text and split as a run's slot 1 is; anything
// after it is a usage error. Writes no log, opens no socket, sends nothing.
// Then what receives the traps: nothing bound to port 162 is CRITICAL
// whatever the rows say, a receiver on every address a WARNING.
CheckOutcome CheckDatabase(std::span<const std::string> words, const VlanRowReader& read_rows,
                           const TrapReceiverFinder& find_receiver);

}  // namespace vorbaxen
