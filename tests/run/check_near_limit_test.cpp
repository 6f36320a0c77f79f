// --check encodes a row's trap only when its texts may be too long for one
// datagram; below that bound it takes the trap for one that fits. Rows whose
// texts come to every size from well below that bound to past the largest
// that fits, held by one text or by two, each get the verdict a run's send
// stage gives the same row: a run refuses a trap longer than one datagram, at
// the time-stamp of the most octets (a trap that fits with it fits at any
// moment of a run).

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/run_failure.h"
#include "lookup/lookup_interface.h"
#include "platform/platform.h"
#include "run/database_check.h"
#include "trap/link_trap.h"
#include "trap/snmp_agent.h"

namespace vorbaxen {
namespace {

const std::vector<std::string> kColumns = {"RecNo",   "IfIndex", "IpAddr", "IfDescr",
                                           "IfAlias", "IsTrunk", "VlanID", "IfSpeed"};
const std::vector<std::string> kData = {"/data"};
constexpr std::int32_t kRecNo = 2147483647;
constexpr std::int32_t kIfIndex = 2147483647;

// The texts a row holds beside its fixed values.
struct Texts {
  std::size_t descr;
  std::size_t alias;
};

std::vector<RowColumn> RowWith(const Texts& texts) {
  std::vector<RowColumn> row;
  const ColumnValue values[] = {std::int64_t{kRecNo},           std::int64_t{kIfIndex},
                                std::string("255.255.255.255"), std::string(texts.descr, 'd'),
                                std::string(texts.alias, 'a'),  false,
                                std::int64_t{-32768},           std::string("1000000000")};
  for (std::size_t i = 0; i < kColumns.size(); ++i) row.push_back(RowColumn{kColumns[i], values[i], std::nullopt});
  return row;
}

// Whether a run's send stage sends the trap of the row: its record, as the
// lookup reads it, composed and encoded.
bool ARunSends(const Texts& texts) {
  const std::vector<RowColumn> row = RowWith(texts);
  ColumnValue value;
  const InterfaceRecord record = RecordFromRow([&](std::size_t, const std::string& name) -> const ColumnValue& {
    value = FieldOfRow(row, name);
    return value;
  });
  SnmpAgent agent;
  ComposeTrap(agent, RunArguments{"/data", "linkDown", kRecNo, kIfIndex}, record);
  try {
    agent.Datagram(UINT32_MAX);
    return true;
  } catch (const RunFailure&) {
    return false;
  }
}

int CheckStatus(const Texts& texts) {
  const std::vector<RowColumn> row = RowWith(texts);
  auto serve_the_row = [&row](const std::string&, const std::string&, VlanRowVisitor& visitor) {
    visitor.Start(1, kColumns);
    visitor.Row(row);
  };
  // A receiver on the loopback, so that only the row decides.
  auto on_the_loopback = [] { return platform::UdpPortFinding{platform::UdpPortBinding::Loopback, ""}; };
  return CheckDatabase(kData, serve_the_row, on_the_loopback).ExitStatus;
}

TEST(CheckNearTheLimit, EveryRowNearTheDatagramsLimitGetsTheVerdictOfARun) {
  // The largest IfDescr alone that a run sends, found by halving.
  std::size_t fits = 0;
  std::size_t too_long = kLargestDatagram;
  while (too_long - fits > 1) {
    const std::size_t middle = (fits + too_long) / 2;
    (ARunSends({middle, 0}) ? fits : too_long) = middle;
  }
  ASSERT_GT(fits, 65000u);
  // The bound of the check's shortcut lies below the largest that fits by
  // the trap's length fields at their longest, a few dozen octets.
  for (std::size_t total = fits - 100; total <= fits + 8; ++total) {
    const Texts splits[] = {{total, 0}, {0, total}, {total - total / 2, total / 2}};
    for (const Texts& texts : splits) {
      SCOPED_TRACE("IfDescr " + std::to_string(texts.descr) + " octets, IfAlias " + std::to_string(texts.alias));
      EXPECT_EQ(CheckStatus(texts), ARunSends(texts) ? kCheckOk : kCheckCritical);
    }
  }
}

}  // namespace
}  // namespace vorbaxen
