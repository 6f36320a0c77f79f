#pragma once

// --check of a directory as the program makes it, through the isolated
// reader, with a trap receiver taken to be bound to 127.0.0.1:162: the
// verdict is then the rows' alone.

#include <string>

#include "lookup/isolation_linux/isolated_report_database.h"
#include "run/database_check.h"

namespace vorbaxen::testing {

// The reader's body may be the tests' own in place of the program's.
inline CheckOutcome CheckThroughTheReader(const std::string& directory, const ReaderBody& body = RunReaderChild) {
  const std::string words[] = {directory};
  return CheckDatabase(
      words,
      [&body](const std::string& connection_text, const std::string& file, VlanRowVisitor& visitor) {
        ReadEveryVlanRow(connection_text, file, visitor, ReaderOptions{}, body);
      },
      [] { return platform::UdpPortFinding{platform::UdpPortBinding::Loopback, ""}; });
}

}  // namespace vorbaxen::testing
