#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace vorbaxen {

// The four values of the command line, bound once in the first stage and never
// changed afterwards. Field names are the ones the debug log shows.
struct RunArguments {
  std::string PathOrv;       // database directory, one trailing backslash removed
  std::string TrapType;      // unchanged; "linkDown" marks a link that went down
  std::int32_t RecNo = 0;    // device record number
  std::int32_t IfIndex = 0;  // interface index

  friend bool operator==(const RunArguments&, const RunArguments&) = default;
};

// The four texts that SplitArguments gives, numbered 1 to 4 in the log's and the
// callers' words; index 0 here holds slot 1.
using ArgumentSlots = std::array<std::string, 4>;

}  // namespace vorbaxen
