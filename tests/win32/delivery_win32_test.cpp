// The Windows program's trap when nothing receives it: the real vorbaxen.exe,
// its row read from the sample database (served by the stand-in for
// ADODB.Connection in the ADO build), in a network of its
// own (in_private_network.sh starts the test), where 127.0.0.1:162 is its own.

#include <gtest/gtest.h>

#include <optional>
#include <regex>

#include "common/row_traps.h"
#include "win32_test_support.h"

namespace vorbaxen::testing {
namespace {

TEST(DeliveryWin32, ATrapThatNothingReceivesEndsTheRunInSendingWithTheLossInTheLog) {
  struct Case {
    const char* title;
    bool receiver;
    DWORD exit_status;
  };
  const Case cases[] = {
      {"nothing listens on 127.0.0.1:162", false, 5},
      {"a receiver listens there", true, 0},
  };
  const RowTrap& row = kRowTraps[0];
  for (const Case& run : cases) {
    SCOPED_TRACE(run.title);
    std::optional<UdpListener> receiver;
    if (run.receiver) receiver.emplace(162);
    TempDir dir;
    std::string binary = InstallBinary(dir);
    const std::string rows_file = dir / "rows.txt";
    ASSERT_TRUE(SetEnvironmentVariableW(L"FAKE_ADO_ROWS", Wide(rows_file).c_str()));
    WriteFile(rows_file, row.Served);

    ProgramResult result = RunProgram(binary, Wide(RowDirectory(row) + " " + std::string(row.TrapType) + " " +
                                                   std::to_string(row.RecNo) + " " + std::to_string(row.IfIndex)));

    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, run.exit_status);
    if (receiver) {
      EXPECT_TRUE(receiver->Receive(std::chrono::seconds(10)));
      EXPECT_FALSE(Exists(dir / "debug2me.txt"));
      continue;
    }
    std::string log = ReadFile(dir / "debug2me.txt");
    EXPECT_TRUE(std::regex_match(log, std::regex(kLostTrapLog))) << log;
  }
}

}  // namespace
}  // namespace vorbaxen::testing
