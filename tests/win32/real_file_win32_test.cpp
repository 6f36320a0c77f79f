// The Windows program's own reader on the damaged fixture databases, as the
// Linux reader reads them: each ends the lookup, and a run of the real
// vorbaxen.exe in the second stage, with the description the Linux reader
// gives (common/damaged_files.h).

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "common/damaged_files.h"
#include "core/run_failure.h"
#include "lookup/lookup_interface.h"
#include "platform/file_status.h"
#include "platform/platform.h"
#include "win32_test_support.h"

namespace vorbaxen::testing {
namespace {

// Descriptions are compared letter for letter, so the path is joined by the same JoinPath that the
// platform layer offers.
std::string DatabaseFile(const std::string& directory) { return platform::JoinPath(directory, "Reports.mdb"); }

// An entry without a description is a file that the lookup must get through: nothing is raised,
// the failure text stays empty and is compared with an empty string.
TEST(RealFilesWin32, EachDamagedFileEndsTheLookupWithTheDescriptionOfLinux) {
  for (const DamagedFile& file : kDamagedFiles) {
    SCOPED_TRACE(file.Folder);
    RunContext context;
    const std::string directory = FixturePath(file.Folder);
    std::string failure;
    try {
      LookupInterface(RunArguments{directory, "linkDown", file.RecNo, file.IfIndex}, context, CreateReportDatabase);
    } catch (const RunFailure& raised) {
      failure = raised.what();
    }
    EXPECT_EQ(failure, file.Description == nullptr ? "" : DamageDescription(file, DatabaseFile(directory)));
  }
}

TEST(RealFilesWin32, AMissingFileOrADirectoryInItsPlaceIsNamedAsOnLinux) {
  TempDir missing;
  TempDir directory;
  ASSERT_TRUE(CreateDirectoryW(Wide(directory / "Reports.mdb").c_str(), nullptr));
  // The table holds pointers because the temporary directories must stay in place, with what they
  // contain, until the last case has run.
  const std::pair<const TempDir*, std::string> cases[] = {
      {&missing, "the database file " + DatabaseFile(missing.path()) + " does not exist"},
      {&directory, DatabaseFile(directory.path()) + " is a directory, not a database file"},
  };
  for (const auto& [dir, description] : cases) {
    SCOPED_TRACE(description);
    RunContext context;
    try {
      LookupInterface(RunArguments{dir->path(), "linkDown", 12, 3}, context, CreateReportDatabase);
      ADD_FAILURE() << "no failure";
    } catch (const RunFailure& raised) {
      EXPECT_EQ(std::string(raised.what()), description);
    }
    // The context is declared outside the try block so that it can be read after the failure. Its
    // query text is still empty, since the file is refused before a query is recorded.
    EXPECT_TRUE(context.SqlString.empty());
  }
}

TEST(RealFilesWin32, AFileIsExaminedForWhatItIsAndItsSize) {
  TempDir dir;
  WriteFile(dir / "Reports.mdb", std::string(5000, 'x'));
  platform::FileStatus regular = platform::ExamineFile(dir / "Reports.mdb");
  EXPECT_EQ(regular.Kind, platform::FileKind::Regular);
  EXPECT_EQ(regular.Size, 5000u);
  EXPECT_EQ(platform::ExamineFile(dir.path()).Kind, platform::FileKind::Directory);
  EXPECT_EQ(platform::ExamineFile(dir / "missing.mdb").Kind, platform::FileKind::Missing);
  // Here the parent directory is missing too. Windows reports that with a different error code
  // than a missing file, and both must come out as Missing.
  EXPECT_EQ(platform::ExamineFile(dir / "missing\\Reports.mdb").Kind, platform::FileKind::Missing);
  // The name is returned as the disk spells it, not as it was asked for.
  EXPECT_EQ(platform::EntriesNamedIgnoringCase(dir.path(), "REPORTS.MDB"), std::vector<std::string>{"Reports.mdb"});
  EXPECT_EQ(platform::SplitPath("C:\\NetData\\Reports.mdb").Directory, "C:\\NetData");
  // The root keeps its backslash, because C: alone means the current directory of that drive.
  EXPECT_EQ(platform::SplitPath("C:\\Reports.mdb").Directory, "C:\\");
  EXPECT_EQ(platform::SplitPath("Reports.mdb").Directory, ".");
}

// The runs start at once, each from a directory of its own for its log: a
// failure in the second stage involves no pause.
TEST(RealFilesWin32, EachDamagedFileEndsARunInTheSecondStageWithItsDescriptionLogged) {
  // Files without a description are left out: their runs would not end in the second stage.
  std::vector<const DamagedFile*> failing;
  for (const DamagedFile& file : kDamagedFiles) {
    if (file.Description != nullptr) failing.push_back(&file);
  }
  // Index i ties a file to its directory and its run across the three vectors. The directories are
  // declared before the runs and so are destroyed after them, even when an assertion leaves the
  // test early.
  std::vector<std::unique_ptr<TempDir>> places;
  std::vector<std::unique_ptr<StartedProgram>> runs;
  for (const DamagedFile* file : failing) {
    places.push_back(std::make_unique<TempDir>());
    std::string binary = InstallBinary(*places.back());
    // The program's path is quoted because a temporary directory may have blanks in its name.
    runs.push_back(std::make_unique<StartedProgram>(
        binary, Wide("\"" + binary + "\" " + FixturePath(file->Folder) + " linkDown " + std::to_string(file->RecNo) +
                     " " + std::to_string(file->IfIndex))));
  }
  for (std::size_t i = 0; i < failing.size(); ++i) {
    SCOPED_TRACE(failing[i]->Folder);
    ProgramResult result = runs[i]->Wait(std::chrono::seconds(60));
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 2u);
    const std::string log = *places[i] / "debug2me.txt";
    ASSERT_TRUE(Exists(log));
    const std::string first_line = ReadFile(log).substr(0, ReadFile(log).find("\r\n"));
    const std::string expected = " SQL Error, " + DamageDescription(*failing[i], DatabaseFile(FixturePath(failing[i]->Folder)));
    // The line starts with a date and a time, as in "2024-03-07 12:00:00 SQL Error, ...". The
    // inner search finds the blank after the date and the outer one the blank after the time. The
    // text is cut at that second blank and keeps it, which is why the expected text begins with a
    // blank.
    EXPECT_EQ(first_line.substr(first_line.find(' ', first_line.find(' ') + 1)), expected) << first_line;
  }
}

// --show as an agent or a user would run it, through pipes: the row read
// from the real file, shown as the Linux program shows it.
TEST(RealFilesWin32, ShowPrintsTheRowOfTheFileThroughTheCallersPipes) {
  TempDir dir;
  std::string binary = InstallBinary(dir);
  const std::string directory = FixturePath("sample");
  CapturedProgram answer = RunProgramThroughPipes(binary, Wide("--show " + directory + " linkDown 12 3"));
  ASSERT_FALSE(answer.ended.timed_out);
  EXPECT_EQ(answer.ended.exit_status, 0u);
  const std::string row = "row: found in " + DatabaseFile(directory) +
                          " for RecNo 12 and IfIndex 3\n"
                          "  IpAddr     text \"203.0.113.5\"\n"
                          "  IfDescr    text \"FastEthernet0/3\"\n"
                          "  IfAlias    text \"Uplink to core\"\n"
                          "  IsTrunk    truth value True\n"
                          "  VlanID     number 20\n"
                          "  IfSpeed    text \"100000000\"\n"
                          "trap: SNMPv1, to 127.0.0.1:162 in a run (not sent now)\n";
  // Only the beginning is compared, down to the first line about the trap; further output is left
  // open.
  EXPECT_EQ(answer.out.substr(0, row.size()), row);
  EXPECT_EQ(answer.err, "");
  // Showing a row must not create a log beside the program.
  EXPECT_FALSE(Exists(dir / "debug2me.txt"));
}

}  // namespace
}  // namespace vorbaxen::testing
