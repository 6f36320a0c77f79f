// The Windows program's trap for the rows that the Linux program sends alike
// (common/row_traps.h): the real vorbaxen.exe, its rows read from the fixture
// databases, or in the ADO build served by the stand-in for
// ADODB.Connection, its datagram received on 127.0.0.1:162. The
// test runs in a network of its own (in_private_network.sh starts it), where
// that port is its own.

#include <gtest/gtest.h>

#include "common/row_traps.h"
#include "win32_test_support.h"

namespace vorbaxen::testing {
namespace {

TEST(RowTrapsWin32, TheWindowsProgramSendsTheDatagramsOfTheLinuxProgram) {
  UdpListener receiver(162);
  TempDir dir;
  std::string binary = InstallBinary(dir);
  const std::string rows_file = dir / "rows.txt";
  ASSERT_TRUE(SetEnvironmentVariableW(L"FAKE_ADO_ROWS", Wide(rows_file).c_str()));
  ASSERT_TRUE(SetEnvironmentVariableW(L"VORBAXEN_TRAP_COMMUNITY", Wide(kRowTrapCommunity).c_str()));
  for (const RowTrap& row : kRowTraps) {
    SCOPED_TRACE(row.Title);
    WriteFile(rows_file, row.Served);
    ProgramResult result = RunProgram(binary, Wide(RowDirectory(row) + " " + std::string(row.TrapType) + " " +
                                                   std::to_string(row.RecNo) + " " + std::to_string(row.IfIndex)));
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 0u);
    EXPECT_FALSE(Exists(dir / "debug2me.txt"));
    std::optional<std::vector<std::uint8_t>> datagram = receiver.Receive(std::chrono::seconds(10));
    ASSERT_TRUE(datagram);
    EXPECT_EQ(Parts(*datagram), row.Parts) << Hex(*datagram);
  }
  EXPECT_FALSE(receiver.Receive(std::chrono::milliseconds(100)));
}

}  // namespace
}  // namespace vorbaxen::testing
