// The Windows program's outcome for every row of every fixture database that
// has a table VLAN, held to what the Linux program does with the same rows
// (tests/fixtures/row-outcomes.tsv, common/row_outcomes.h): the real
// vorbaxen.exe reading the real files, its traps received on 127.0.0.1:162.
// The test runs in a network of its own (in_private_network.sh starts it).

#include <gtest/gtest.h>

#include <memory>

#include "common/row_outcomes.h"
#include "win32_test_support.h"

namespace vorbaxen::testing {
namespace {

TEST(RowOutcomesWin32, TheWindowsProgramGivesTheOutcomeOfTheLinuxProgramForEveryRow) {
  const std::vector<RowOutcome> rows = ParseRowOutcomes(ReadFile(FixturePath("row-outcomes.tsv")));
  ASSERT_FALSE(rows.empty());
  UdpListener receiver(162);
  std::vector<RowOutcome> met = RunEveryRow(
      rows, receiver,
      [](const std::string& binary, const RowOutcome& row, const std::string& community) {
        // The run inherits the community set for it at its start.
        SetEnvironmentVariableW(L"VORBAXEN_TRAP_COMMUNITY", Wide(community).c_str());
        return std::make_unique<StartedProgram>(
            binary, Wide("\"" + binary + "\" " + FixturePath(row.Fixture) + " " + row.TrapType + " " +
                         std::to_string(row.RecNo) + " " + std::to_string(row.IfIndex)));
      },
      [](std::unique_ptr<StartedProgram>& run) {
        ProgramResult result = run->Wait(std::chrono::seconds(60));
        EXPECT_FALSE(result.timed_out);
        return static_cast<int>(result.exit_status);
      });
  SetEnvironmentVariableW(L"VORBAXEN_TRAP_COMMUNITY", nullptr);
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(OutcomeLine(met[i]), OutcomeLine(rows[i]));
}

}  // namespace
}  // namespace vorbaxen::testing
