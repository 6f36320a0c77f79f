// The Windows program's outcome for every row of every fixture database that
// has a table VLAN, held to what the Linux program does with the same rows
// (tests/fixtures/row-outcomes.tsv, common/row_outcomes.h): the real
// vorbaxen.exe reading the real files, its traps received on 127.0.0.1:162.
// The test runs in a network of its own (in_private_network.sh starts it).

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "common/row_outcomes.h"
#include "win32_test_support.h"

namespace vorbaxen::testing {
namespace {

TEST(RowOutcomesWin32, TheWindowsProgramGivesTheOutcomeOfTheLinuxProgramForEveryRow) {
  const std::vector<RowOutcome> rows = ParseRowOutcomes(ReadFile(FixturePath("row-outcomes.tsv")));
  ASSERT_FALSE(rows.empty());
  UdpListener receiver(162);
  // Runs at the same time, each from a directory of its own, so that each
  // failure's log is its own; most of a run is its pauses.
  constexpr std::size_t kAtOnce = 24;
  std::vector<std::unique_ptr<TempDir>> places;
  std::vector<std::string> binaries;
  for (std::size_t i = 0; i < kAtOnce; ++i) {
    places.push_back(std::make_unique<TempDir>());
    binaries.push_back(InstallBinary(*places.back()));
  }
  std::vector<RowOutcome> met = rows;
  for (std::size_t first = 0; first < rows.size(); first += kAtOnce) {
    std::vector<std::unique_ptr<StartedProgram>> runs;
    for (std::size_t i = first; i < std::min(rows.size(), first + kAtOnce); ++i) {
      // Each run inherits the community set for it at its start.
      ASSERT_TRUE(SetEnvironmentVariableW(L"VORBAXEN_TRAP_COMMUNITY", Wide(RowCommunity(i)).c_str()));
      const std::string& binary = binaries[i - first];
      runs.push_back(std::make_unique<StartedProgram>(
          binary, Wide("\"" + binary + "\" " + FixturePath(rows[i].Fixture) + " " + rows[i].TrapType + " " +
                       std::to_string(rows[i].RecNo) + " " + std::to_string(rows[i].IfIndex))));
    }
    for (std::size_t i = first; i < first + runs.size(); ++i) {
      ProgramResult result = runs[i - first]->Wait(std::chrono::seconds(60));
      ASSERT_FALSE(result.timed_out) << OutcomeLine(rows[i]);
      met[i].ExitStatus = static_cast<int>(result.exit_status);
      met[i].Detail.clear();
      const std::string log = *places[i - first] / "debug2me.txt";
      if (Exists(log)) {
        met[i].Detail = LoggedFailure(ReadFile(log));
        ASSERT_TRUE(DeleteFileW(Wide(log).c_str()));
      }
    }
    TakeBatchDatagrams(receiver, first, runs.size(), met);
  }
  SetEnvironmentVariableW(L"VORBAXEN_TRAP_COMMUNITY", nullptr);
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(OutcomeLine(met[i]), OutcomeLine(rows[i]));
}

}  // namespace
}  // namespace vorbaxen::testing
