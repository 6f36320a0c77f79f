// The report database over JetReader in the caller's process, which the
// Windows program reads with: the damaged files end the lookup with the
// descriptions that the Windows program is held to as well
// (common/damaged_files.h); and the whole-table read gives, row by row, what
// the reader of the Linux program gives, on every fixture.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "common/damaged_files.h"
#include "core/run_failure.h"
#include "lookup/lookup_interface.h"
#include "lookup/mdb/jet_report_database.h"
#include "lookup/table_rows.h"
#include "run/dry_run.h"
#include "support/test_support.h"

namespace vorbaxen::testing {
namespace {

TEST(JetReportDatabase, EachDamagedFileEndsTheLookupWithItsDescription) {
  for (const DamagedFile& file : kDamagedFiles) {
    SCOPED_TRACE(file.Folder);
    RunContext context;
    RunArguments arguments{FixturePath(file.Folder), "linkDown", file.RecNo, file.IfIndex};
    std::string failure;
    try {
      LookupInterface(arguments, context, [] { return CreateJetReportDatabase(); });
    } catch (const RunFailure& raised) {
      failure = raised.what();
    }
    if (file.Description == nullptr) {
      EXPECT_EQ(failure, "");
    } else {
      EXPECT_EQ(failure, DamageDescription(file, FixturePath(file.Folder) + "/Reports.mdb"));
    }
  }
}

// A control character of the file's name reaches the failure as the Linux
// program's reader child passes it on: as a visible escape, never as a line
// break in the log.
TEST(JetReportDatabase, AControlCharacterInTheFilesNameIsEscapedAsTheReaderChildsWords) {
  TempDir dir;
  const std::string directory = dir / "line\nbreak";
  std::filesystem::create_directory(directory);
  auto failure_of = [&](const ReportDatabaseFactory& factory) {
    RunContext context;
    try {
      LookupInterface(RunArguments{directory, "linkDown", 12, 3}, context, factory);
    } catch (const RunFailure& failure) {
      return std::string(failure.what());
    }
    return std::string("no failure");
  };
  const std::string in_process = failure_of([] { return CreateJetReportDatabase(); });
  EXPECT_EQ(in_process.find('\n'), std::string::npos) << in_process;
  EXPECT_EQ(in_process, failure_of(CreateReportDatabase));
}

// Everything a whole-table read hands its visitor, as text.
class RowRecord final : public VlanRowVisitor {
 public:
  void Start(std::uint32_t claimed_rows, std::span<const std::string> column_names) override {
    text << "start " << claimed_rows;
    for (const std::string& name : column_names) text << " " << name;
    text << "\n";
  }
  void Row(std::span<const RowColumn> row) override {
    for (const RowColumn& column : row) {
      text << column.Name << "=";
      if (column.Failure) {
        text << "failure " << *column.Failure;
      } else {
        text << ColumnValueText(column.Value);
      }
      text << ";";
    }
    text << "\n";
  }
  void Damaged(const std::string& why) override { text << "damaged " << why << "\n"; }
  std::ostringstream text;
};

std::string WholeTable(const std::string& file, bool in_process) {
  RowRecord record;
  try {
    if (in_process) {
      ReadEveryVlanRowInProcess(file, record);
    } else {
      ReadEveryVlanRow("", file, record);
    }
  } catch (const RunFailure& failure) {
    record.text << "failure " << failure.what() << "\n";
  }
  return record.text.str();
}

// The record without the rows handed over before a failure: the reader child
// sends its rows in batches, and a failure takes the place of the batch it
// ended, where the in-process reader has handed each row over already.
std::string WithoutRowsBeforeFailure(const std::string& record) {
  if (record.find("\nfailure ") == std::string::npos) return record;
  std::istringstream lines(record);
  std::string kept;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("start ", 0) == 0 || line.rfind("failure ", 0) == 0 || line.rfind("damaged ", 0) == 0) {
      kept += line + "\n";
    }
  }
  return kept;
}

// Every fixture, the damaged ones included: both read with JetReader, so a
// value, a shortfall and a damage description must come out the same.
TEST(JetReportDatabase, TheWholeTableReadsAsTheLinuxProgramsReaderReadsIt) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(VORBAXEN_FIXTURES)) {
    if (entry.path().filename() != "Reports.mdb") continue;
    SCOPED_TRACE(entry.path().string());
    EXPECT_EQ(WithoutRowsBeforeFailure(WholeTable(entry.path().string(), true)),
              WithoutRowsBeforeFailure(WholeTable(entry.path().string(), false)));
  }
}

}  // namespace
}  // namespace vorbaxen::testing
