// The Linux program's trap for the rows that the Windows program must send
// alike (common/row_traps.h): the real binary on the fixture databases, its
// datagram received on 127.0.0.1:162 in a private network.

#include <gtest/gtest.h>

#include "common/row_traps.h"
#include "support/test_support.h"

namespace vorbaxen::testing {
namespace {

TEST(RowTraps, TheLinuxProgramSendsTheSharedDatagrams) {
  VORBAXEN_ENTER_PRIVATE_NETWORK();
  UdpListener receiver(162);
  TempDir program_dir;
  std::string binary = InstallBinary(program_dir);
  for (const RowTrap& row : kRowTraps) {
    SCOPED_TRACE(row.Title);
    ProcessOptions options;
    options.set_environment["VORBAXEN_TRAP_COMMUNITY"] = kRowTrapCommunity;
    ProcessResult result = RunProcess({binary, FixturePath(row.Fixture), row.TrapType, std::to_string(row.RecNo),
                                       std::to_string(row.IfIndex)},
                                      options);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    std::optional<std::vector<std::uint8_t>> datagram = receiver.Receive(std::chrono::seconds(5));
    ASSERT_TRUE(datagram);
    EXPECT_EQ(Parts(*datagram), row.Parts) << Hex(*datagram);
  }
  EXPECT_FALSE(receiver.Receive(std::chrono::milliseconds(100)));
}

}  // namespace
}  // namespace vorbaxen::testing
