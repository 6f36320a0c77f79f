// The Linux program's outcome for every row of every fixture database that
// has a table VLAN, held to the record that the Windows program is held to as
// well (common/row_outcomes.h): the real binary, its traps received on
// 127.0.0.1:162 in a private network. Set VORBAXEN_WRITE_ROW_OUTCOMES to a
// path to have the outcomes met written there, as the record's new text.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "common/row_outcomes.h"
#include "core/run_failure.h"
#include "lookup/mdb/jet_report_database.h"
#include "support/test_support.h"

namespace vorbaxen::testing {
namespace {

const std::string kRecordFile = std::string(VORBAXEN_FIXTURES) + "/row-outcomes.tsv";

std::optional<std::int32_t> KeyNumber(const ColumnValue& value) {
  double number = 0;
  if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    number = static_cast<double>(*integer);
  } else if (const auto* real = std::get_if<double>(&value)) {
    number = *real;
  } else {
    return std::nullopt;
  }
  if (number != std::floor(number) || number < std::numeric_limits<std::int32_t>::min() ||
      number > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(number);
}

// The keys of a table's rows, each once, in table order.
class KeyCollector final : public VlanRowVisitor {
 public:
  void Start(std::uint32_t, std::span<const std::string>) override {}
  void Row(std::span<const RowColumn> row) override {
    std::optional<std::int32_t> rec_no = KeyNumber(FieldOfRow(row, "RecNo"));
    std::optional<std::int32_t> if_index = KeyNumber(FieldOfRow(row, "IfIndex"));
    if (!rec_no || !if_index) return;
    if (seen_.insert({*rec_no, *if_index}).second) keys.emplace_back(*rec_no, *if_index);
  }
  std::vector<std::pair<std::int32_t, std::int32_t>> keys;

 private:
  std::set<std::pair<std::int32_t, std::int32_t>> seen_;
};

// Every row of every sound fixture whose table VLAN can be read with its
// keys, each key once, in the order of the folders' names, and a key that
// none of them holds; the trap types alternate.
std::vector<RowOutcome> FixtureRows() {
  std::vector<std::string> folders;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(VORBAXEN_FIXTURES)) {
    if (entry.path().filename() != "Reports.mdb") continue;
    std::string folder = std::filesystem::relative(entry.path().parent_path(), VORBAXEN_FIXTURES).generic_string();
    if (folder.rfind("corrupt/", 0) == 0) continue;
    folders.push_back(folder);
  }
  std::sort(folders.begin(), folders.end());
  std::vector<RowOutcome> rows;
  for (const std::string& folder : folders) {
    KeyCollector collector;
    try {
      ReadEveryVlanRowInProcess(FixturePath(folder) + "/Reports.mdb", collector);
    } catch (const RunFailure&) {
      continue;  // no table VLAN, or none with its key columns
    }
    // And a key that no row holds, whose trap carries the values that stand
    // in for a row.
    constexpr std::pair<std::int32_t, std::int32_t> kNoRow{-7, 999};
    if (std::find(collector.keys.begin(), collector.keys.end(), kNoRow) == collector.keys.end()) {
      collector.keys.push_back(kNoRow);
    }
    for (const auto& [rec_no, if_index] : collector.keys) {
      RowOutcome row;
      row.Fixture = folder;
      row.TrapType = rows.size() % 2 == 0 ? "linkDown" : "linkUp";
      row.RecNo = rec_no;
      row.IfIndex = if_index;
      rows.push_back(row);
    }
  }
  return rows;
}

TEST(RowOutcomes, TheRecordHoldsEveryRowOfEveryFixture) {
  std::vector<RowOutcome> recorded = ParseRowOutcomes(ReadFile(kRecordFile));
  std::vector<RowOutcome> rows = FixtureRows();
  ASSERT_EQ(recorded.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(recorded[i].Fixture + " " + recorded[i].TrapType + " " + std::to_string(recorded[i].RecNo) + " " +
                  std::to_string(recorded[i].IfIndex),
              rows[i].Fixture + " " + rows[i].TrapType + " " + std::to_string(rows[i].RecNo) + " " +
                  std::to_string(rows[i].IfIndex));
  }
}

TEST(RowOutcomes, TheLinuxProgramGivesTheRecordedOutcomeOfEveryRow) {
  VORBAXEN_ENTER_PRIVATE_NETWORK();
  const char* write_to = std::getenv("VORBAXEN_WRITE_ROW_OUTCOMES");
  std::vector<RowOutcome> rows = write_to != nullptr ? FixtureRows() : ParseRowOutcomes(ReadFile(kRecordFile));
  ASSERT_FALSE(rows.empty());
  UdpListener receiver(162);
  std::vector<RowOutcome> met = RunEveryRow(
      rows, receiver,
      [](const std::string& binary, const RowOutcome& row, const std::string& community) {
        ProcessOptions options;
        options.set_environment["VORBAXEN_TRAP_COMMUNITY"] = community;
        return std::make_unique<ChildProcess>(std::vector<std::string>{binary, FixturePath(row.Fixture), row.TrapType,
                                                                       std::to_string(row.RecNo),
                                                                       std::to_string(row.IfIndex)},
                                              options);
      },
      [](std::unique_ptr<ChildProcess>& run) {
        ProcessResult result = run->Wait();
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
        return result.exit_status;
      });
  std::string text;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    text += OutcomeLine(met[i]) + "\n";
    if (write_to == nullptr) {
      EXPECT_EQ(OutcomeLine(met[i]), OutcomeLine(rows[i]));
    }
  }
  if (write_to != nullptr) WriteFile(write_to, text);
}

}  // namespace
}  // namespace vorbaxen::testing
