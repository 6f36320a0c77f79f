// "Not found" and OK are answers that the file must prove. A row slot marked
// as passed over, a page copied over another, a page the map leaves out: the
// lookup of each key gives the row's own values or fails in the database
// stage with the figures, never "not found"; --check says CRITICAL, never OK
// or WARNING; a real run sends no trap. And the reader that --show and
// --check start is reaped by them, not left to whoever inherits it.

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/little_endian.h"
#include "core/run_failure.h"
#include "lookup/lookup_interface.h"
#include "lookup/mdb/jet_file.h"
#include "lookup/mdb/jet_page.h"
#include "lookup/mdb/jet_table.h"
#include "support/isolated_check.h"
#include "support/test_support.h"
#include "support/vlan_keys.h"

namespace vorbaxen {
namespace {

using namespace testing;

constexpr std::size_t kPageSize = 4096;
// Where a Jet 4 data page keeps its row count; the row slots follow it.
constexpr std::size_t kRowCountOffset = 12;

// What the lookup of a run gives for the key: the record, or the failure.
struct Answer {
  std::optional<InterfaceRecord> Record;
  std::string Failure;
};

Answer LookUp(const std::string& directory, const VlanKey& key) {
  RunContext context;
  try {
    return Answer{LookupInterface(RunArguments{directory, "linkDown", key.RecNo, key.IfIndex}, context,
                                  CreateReportDatabase),
                  ""};
  } catch (const RunFailure& failure) {
    return Answer{std::nullopt, failure.what()};
  }
}

// The fixture's file, changed, as the one Reports.mdb of a directory.
void WriteChanged(const TempDir& dir, const std::string& fixture, const std::function<void(std::string&)>& change) {
  std::string bytes = ReadFile(FixturePath(fixture) + "/Reports.mdb");
  change(bytes);
  WriteFile(dir / "Reports.mdb", bytes);
}

void MarkPassedOver(std::string& bytes, const RowPointer& slot) {
  bytes[slot.Page * kPageSize + kRowCountOffset + 2 + 2 * slot.Row + 1] |= static_cast<char>(0x80);
}

std::function<void(std::string&)> CopyPage(std::uint32_t from, std::uint32_t over) {
  return [from, over](std::string& bytes) {
    bytes.replace(over * kPageSize, kPageSize, bytes.substr(from * kPageSize, kPageSize));
  };
}

// The bit of the page in the map of table VLAN of sample, a map on a page
// of its own (see usage_map_test.cpp), cleared.
std::function<void(std::string&)> LeaveOutOfTheMap(std::uint32_t page) {
  return [page](std::string& bytes) {
    JetFile file(FixturePath("sample") + "/Reports.mdb");
    JetCatalog catalog(file);
    const CatalogEntry* vlan = catalog.FindTable("VLAN");
    ASSERT_NE(vlan, nullptr);
    const JetTable table = ReadTableDefinition(file, vlan->DefinitionPage(), vlan->Name);
    // The map's row: its kind, then the pages of its bitmaps.
    const RowPointer map = DecodeRowPointer(table.UsageMap);
    const JetPage holder = file.Page(map.Page, "the page map of table VLAN");
    const std::optional<RowSlot> slot = file.Slot(*holder, map.Row);
    ASSERT_TRUE(slot.has_value());
    const std::uint32_t bitmap_page = ReadLittle32(holder->data() + slot->Start + 1);
    bytes[bitmap_page * kPageSize + 4 + page / 8] &= static_cast<char>(~(1u << (page % 8)));
  };
}

constexpr const char* kDamaged = "VORBAXEN CRITICAL - table VLAN is damaged: ";

TEST(DamageProof, ALiveRowsSlotMarkedPassedOverIsDamageForItsKeyAndForTheCheck) {
  const std::vector<KeyedRow> rows = KeyedRowsOf(FixturePath("sample") + "/Reports.mdb");
  ASSERT_EQ(rows.size(), 57u);
  for (const KeyedRow& row : rows) {
    SCOPED_TRACE(std::to_string(row.Key.RecNo) + "/" + std::to_string(row.Key.IfIndex));
    TempDir dir;
    WriteChanged(dir, "sample", [&](std::string& bytes) { MarkPassedOver(bytes, row.Slot); });
    Answer answer = LookUp(dir.path(), row.Key);
    EXPECT_FALSE(answer.Record);
    EXPECT_NE(answer.Failure.find("the definition of table VLAN counts 57 rows, the scan met 56"), std::string::npos)
        << answer.Failure;
    CheckOutcome outcome = CheckThroughTheReader(dir.path());
    EXPECT_EQ(outcome.ExitStatus, kCheckCritical);
    EXPECT_EQ(outcome.Out.rfind(std::string(kDamaged) + "its definition counts 57 rows, the scan met 56; page ", 0), 0u)
        << outcome.Out;
  }
  // The first row's own page is the first that holds a slot passed over.
  TempDir dir;
  WriteChanged(dir, "sample", [&](std::string& bytes) { MarkPassedOver(bytes, rows.front().Slot); });
  EXPECT_EQ(CheckThroughTheReader(dir.path()).Out, std::string(kDamaged) + "its definition counts 57 rows, the scan met 56; page " +
                                       std::to_string(rows.front().Slot.Page) +
                                       " is the first with a row slot that the scan passes over\n");
}

// Each key of the sound file gives its row's own values or fails in the
// database stage; the keys whose index entries name slots that the page now
// in their place does not hold fail too.
TEST(DamageProof, APageCopiedOverAnotherIsDamageForEveryKeyItHid) {
  struct Case {
    const char* fixture;
    std::uint32_t from;
    std::uint32_t over;
  } cases[] = {{"sample", 30, 28}, {"format-2003", 56, 54}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + ": page " + std::to_string(c.from) + " over page " + std::to_string(c.over));
    TempDir dir;
    WriteChanged(dir, c.fixture, CopyPage(c.from, c.over));
    std::size_t sound = 0, damaged = 0;
    for (const KeyedRow& row : KeyedRowsOf(FixturePath(c.fixture) + "/Reports.mdb")) {
      SCOPED_TRACE(std::to_string(row.Key.RecNo) + "/" + std::to_string(row.Key.IfIndex));
      Answer answer = LookUp(dir.path(), row.Key);
      if (!answer.Record) {
        ++damaged;
        EXPECT_NE(answer.Failure.find("damaged"), std::string::npos) << answer.Failure;
        continue;
      }
      EXPECT_EQ(*answer.Record, *LookUp(FixturePath(c.fixture), row.Key).Record);
      ++sound;
    }
    std::cout << c.fixture << ": " << sound << " keys give their row, " << damaged << " fail as damaged\n";
    EXPECT_GE(damaged, 39u);
    CheckOutcome outcome = CheckThroughTheReader(dir.path());
    EXPECT_EQ(outcome.ExitStatus, kCheckCritical);
    EXPECT_EQ(outcome.Out.rfind(kDamaged, 0), 0u) << outcome.Out;
  }
}

TEST(DamageProof, TheCheckOfATableItCannotProveWholeIsCritical) {
  struct Case {
    const char* title;
    const char* fixture;
    std::function<void(std::string&)> change;
    const char* verdict;
  } cases[] = {
      {"page 30 of sample left out of the map", "sample", LeaveOutOfTheMap(30),
       "its definition counts 57 rows, the scan met 39; page 30 holds rows of the table that the map leaves out\n"},
      {"page 30 of sample over page 28", "sample", CopyPage(30, 28), "its definition counts 57 rows, the scan met 36"},
      {"page 28 of short-rows-keys-jet4 over page 27", "access-made/short-rows-keys-jet4", CopyPage(28, 27),
       "its definition counts "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    TempDir dir;
    WriteChanged(dir, c.fixture, c.change);
    CheckOutcome outcome = CheckThroughTheReader(dir.path());
    EXPECT_EQ(outcome.ExitStatus, kCheckCritical);
    EXPECT_EQ(outcome.Out.rfind(std::string(kDamaged) + c.verdict, 0), 0u) << outcome.Out;
  }
}

TEST(DamageProof, ARealRunOnARowSlotMarkedPassedOverSendsNoTrapAndEndsInTheDatabaseStage) {
  VORBAXEN_ENTER_PRIVATE_NETWORK();
  UdpListener receiver(162);
  const std::vector<KeyedRow> rows = KeyedRowsOf(FixturePath("sample") + "/Reports.mdb");
  TempDir dir;
  std::string binary = InstallBinary(dir);
  TempDir database;
  WriteChanged(database, "sample", [&](std::string& bytes) { MarkPassedOver(bytes, rows.front().Slot); });
  const VlanKey key = rows.front().Key;
  ProcessResult result =
      RunProcess({binary, database.path(), "linkDown", std::to_string(key.RecNo), std::to_string(key.IfIndex)});
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(result.out + result.err, "");
  EXPECT_FALSE(receiver.Receive(std::chrono::milliseconds(50)));
  EXPECT_NE(ReadFile(dir / "debug2me.txt").find("the definition of table VLAN counts 57 rows, the scan met 56"),
            std::string::npos);
}

// The processes whose parent is this one, but for those it names.
std::vector<std::string> ChildrenLeftToUs() {
  std::vector<std::string> left;
  const std::string parent = std::to_string(getpid());
  DIR* processes = opendir("/proc");
  if (processes == nullptr) return left;
  while (dirent* entry = readdir(processes)) {
    std::string name = entry->d_name;
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat("/proc/" + name + "/stat");
    std::string line;
    std::getline(stat, line);
    // pid (comm) state ppid ...: the command may hold spaces and brackets.
    std::size_t after = line.rfind(')');
    if (after == std::string::npos) continue;
    std::string state, ppid;
    std::istringstream rest(line.substr(after + 1));
    rest >> state >> ppid;
    if (ppid == parent) left.push_back(name + " " + state);
  }
  closedir(processes);
  return left;
}

// Under a subreaper that never waits, as some process supervisors are, a
// reader its parent left unreaped would stay a zombie of the subreaper's.
TEST(DamageProof, NoReaderOfShowOrCheckIsLeftToTheProcessThatInheritsIt) {
  // --check looks for the receiver, which this network then has.
  VORBAXEN_ENTER_PRIVATE_NETWORK();
  UdpListener receiver(162);
  TempDir dir;
  std::string binary = InstallBinary(dir);
  const std::vector<std::vector<std::string>> requests = {
      {binary, "--show", FixturePath("sample"), "linkDown", "12", "3"},
      {binary, "--check", FixturePath("sample")},
      {binary, "--show", FixturePath("sample"), "linkDown", "999", "9"},
  };
  // A process of its own, which has started no reader itself.
  ChildOutcome outcome = RunInChild([&](int report) {
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return 1;
    std::string failed;
    for (int round = 0; round < 10; ++round) {
      for (const std::vector<std::string>& request : requests) {
        ProcessResult result = RunProcess(request);
        if (result.exit_status != 0) failed += request[1] + " ended with " + std::to_string(result.exit_status) + "\n";
      }
    }
    // A reader left behind ends within moments of its parent.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::string text = failed;
    for (const std::string& child : ChildrenLeftToUs()) text += "left to us: " + child + "\n";
    return write(report, text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1;
  }, std::chrono::seconds(60));
  EXPECT_EQ(outcome.exit_status, 0);
  EXPECT_EQ(outcome.report, "");
}

}  // namespace
}  // namespace vorbaxen
