// A database cut short, as a copy still in progress leaves it: each cut
// either still holds everything the lookup needs and gives the very row the
// whole file gives, or fails the lookup as a damaged database. It never
// answers "not found" for a row that the whole file has.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include "core/run_failure.h"
#include "lookup/lookup_interface.h"
#include "support/test_support.h"

namespace vorbaxen {
namespace {

using namespace testing;

// Cut lengths are counted in pages of this size; the size check at the start of the first test
// ties it to the sample's 35 pages.
constexpr std::size_t kPage = 4096;

// Lookup fills record when the call returns and failure when it throws RunFailure, so an empty
// record means a failed lookup, not an absent row.
struct Outcome {
  std::optional<InterfaceRecord> record;
  std::string failure;
};

Outcome Lookup(const std::string& directory, std::int32_t rec_no, std::int32_t if_index) {
  Outcome outcome;
  RunContext context;
  RunArguments arguments{directory, "linkDown", rec_no, if_index};
  try {
    outcome.record = LookupInterface(arguments, context, CreateReportDatabase);
  } catch (const RunFailure& failure) {
    outcome.failure = failure.what();
  }
  return outcome;
}

std::string Sample() { return ReadFile(std::string(VORBAXEN_EXAMPLES) + "/sample/Reports.mdb"); }

struct Cut {
  const char* title;
  std::size_t length;
  bool finds_row;  // everything the row needs is still there
};

TEST(CutDatabase, EveryCutGivesTheRowOfTheWholeFileOrFails) {
  const std::string whole = Sample();
  // The positions below hold for a file of this exact size. Another sample could shift the pages
  // under the titles, so the test stops here instead of judging the wrong cuts.
  ASSERT_EQ(whole.size(), 35 * kPage);
  // A length that is not a whole number of pages is expected to fail wherever it falls: 35 * 4096
  // - 1 = 143359 bytes fails, though the shorter cut of 34 pages still finds the row.
  const Cut cuts[] = {
      {"header alone", 1 * kPage, false},
      {"inside the catalog", 4 * kPage, false},
      {"before the catalog's rows", 6 * kPage, false},
      {"after the catalog's index", 14 * kPage, false},
      {"before the definition of table VLAN", 24 * kPage, false},
      {"after the definition of table VLAN", 25 * kPage, false},
      {"after its page map's page, before its index", 26 * kPage, false},
      {"inside its index", 27 * kPage, false},
      {"before its first data page", 28 * kPage, false},
      {"after its first data page", 29 * kPage, false},
      {"before its last data page", 30 * kPage, false},
      {"after table VLAN, before table Devices", 31 * kPage, true},
      {"one page short", 34 * kPage, true},
      {"one byte short", 35 * kPage - 1, false},
      {"one byte past a page", 25 * kPage + 1, false},
      {"the middle of a page", 30 * kPage + 1375, false},
      {"a hundred bytes", 100, false},
  };
  struct Key {
    std::int32_t rec_no;
    std::int32_t if_index;
  };
  // The demo row, the first and the last of the table.
  const Key keys[] = {{12, 3}, {1, 1}, {12, 4}};
  TempDir full;
  WriteFile(full / "Reports.mdb", whole);
  for (const Key& key : keys) {
    Outcome expected = Lookup(full.path(), key.rec_no, key.if_index);
    ASSERT_TRUE(expected.record) << expected.failure;
    // A returned record does not prove that the row exists, so its description is checked too;
    // otherwise a key absent from the whole file could pass as the expected answer.
    ASSERT_EQ(expected.record->IfDescr.find("Not Found"), std::string::npos) << "RecNo " << key.rec_no;
    for (const Cut& cut : cuts) {
      SCOPED_TRACE(std::string(cut.title) + ", RecNo " + std::to_string(key.rec_no) + " IfIndex " +
                   std::to_string(key.if_index));
      TempDir dir;
      WriteFile(dir / "Reports.mdb", whole.substr(0, cut.length));
      Outcome outcome = Lookup(dir.path(), key.rec_no, key.if_index);
      if (cut.finds_row) {
        ASSERT_TRUE(outcome.record) << outcome.failure;
        EXPECT_EQ(*outcome.record, *expected.record);
      } else {
        EXPECT_FALSE(outcome.record) << "a cut file gave " << outcome.record->IfDescr;
        // The failure must name the damage; a lookup that fails for some other reason does not
        // satisfy the case.
        EXPECT_NE(outcome.failure.find("damaged"), std::string::npos) << outcome.failure;
      }
    }
  }
}

TEST(CutDatabase, TheFirst102400BytesOfTheSampleEndTheRunInTheDatabaseStage) {
  // Comes before the listener and the program, so that both work in the same network.
  VORBAXEN_ENTER_PRIVATE_NETWORK();
  UdpListener receiver(162);
  TempDir app;
  std::string binary = InstallBinary(app);
  TempDir data;
  // 102400 / 4096 = 25 whole pages, numbered 0 to 24, so page 25 in the expected log line is the
  // first one cut off.
  WriteFile(data / "Reports.mdb", Sample().substr(0, 102400));
  ProcessResult result = RunProcess({binary, data.path(), "linkDown", "12", "3"});
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(result.out + result.err, "");
  // The program has already ended, so a short wait is enough for a datagram still on its way.
  EXPECT_FALSE(receiver.Receive(std::chrono::milliseconds(200))) << "a trap was sent";
  std::string log = ReadFile(app / "debug2me.txt");
  EXPECT_NE(log.find("SQL Error, the definition of table VLAN refers to page 25, beyond the end of the file (25 whole "
                     "pages): the file is damaged"),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace vorbaxen
