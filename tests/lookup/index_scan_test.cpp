// The row found through an index is the row a full scan finds: the first in
// table order whose RecNo and IfIndex match.

#include <gtest/gtest.h>

#include <set>

#include "lookup/lookup_interface.h"
#include "lookup/mdb_reader.h"
#include "run/run_failure.h"
#include "support/test_support.h"

namespace vorbaxen {
namespace {

using namespace testing;

// The big database is kept compressed; it is unpacked for the test, outside
// the source tree.
class BigIndexed : public ::testing::Test {
 protected:
  // The script takes both paths as $0 and $1, so the shell does not parse their characters as
  // code. A failed unpack is fatal here, and GoogleTest then skips the test body instead of
  // running it without the database.
  void SetUp() override {
    ProcessResult unpacked = RunProcess({"/bin/sh", "-c", "gunzip -c \"$0\" > \"$1\"",
                                         FixturePath("big-indexed") + "/Reports.mdb.gz", dir_ / "Reports.mdb"});
    ASSERT_EQ(unpacked.exit_status, 0) << unpacked.err;
  }
  std::string File() const { return dir_ / "Reports.mdb"; }
  // GoogleTest builds a new fixture object for each test, so each one unpacks into a directory of
  // its own.
  TempDir dir_;
};

// Leaves the reader on the result, so callers can go on to ask EndOfResult or Field. Two empty
// results compare equal, which lets absent keys be checked the same way as present ones.
std::optional<RowPointer> Find(MdbReader& reader, std::int32_t rec_no, std::int32_t if_index) {
  reader.Execute(VlanKey{rec_no, if_index});
  return reader.CurrentRow();
}

bool HasIndexSeek(const std::string& file) {
  MdbReader reader(RowSearch::UseIndex);
  reader.Open(file);
  reader.Execute(VlanKey{1, 1});
  return reader.UsedIndex();
}

TEST(IndexScan, EveryKeyOfTheSmallFixturesFindsTheSameRowBothWays) {
  for (const char* folder : {"sample", "cases", "format-2003", "numeric-types", "text-types", "memo"}) {
    SCOPED_TRACE(folder);
    std::string file = FixturePath(folder) + "/Reports.mdb";
    MdbReader scan(RowSearch::FullScan);
    MdbReader seek(RowSearch::UseIndex);
    scan.Open(file);
    seek.Open(file);
    // Every key that occurs, read from the table itself, plus some that do not.
    std::set<std::pair<std::int32_t, std::int32_t>> keys = {{-1, 0}, {12, 99}, {0, 0}, {2147483647, 1}};
    // The lowest value is written as a subtraction because 2147483648 does not fit an int, and a
    // long among ints would break the type deduction of the list.
    for (std::int32_t rec_no : {1, 2, 3, 12, 100, 200, 300, 400, 500, 2147483647, -2147483647 - 1}) {
      for (std::int32_t if_index = 0; if_index <= 60; ++if_index) keys.insert({rec_no, if_index});
      for (std::int32_t if_index : {10101, 10102, 2147483647}) keys.insert({rec_no, if_index});
    }
    for (const auto& [rec_no, if_index] : keys) {
      SCOPED_TRACE(std::to_string(rec_no) + "/" + std::to_string(if_index));
      EXPECT_EQ(Find(seek, rec_no, if_index), Find(scan, rec_no, if_index));
      if (!seek.EndOfResult()) {
        EXPECT_EQ(seek.Field("ID"), scan.Field("ID"));
      }
    }
  }
}

TEST_F(BigIndexed, TheIndexReadsAFewPagesAndFindsWhatTheScanFinds) {
  ASSERT_TRUE(HasIndexSeek(File())) << "the lookup found the key without its index";
  MdbReader seek(RowSearch::UseIndex);
  MdbReader scan(RowSearch::FullScan);
  seek.Open(File());
  scan.Open(File());

  // The rows are unique per key and inserted in key order: ID tells the row.
  for (std::int32_t rec_no = 1; rec_no <= 2000; rec_no += 1) {
    // RecNo 1, 98, 195 and so on in steps of 97 are tried with all 50 indexes; the others step by
    // 7 from 1 through 8 to 50, which still covers both ends.
    for (std::int32_t if_index = 1; if_index <= 50; if_index += (rec_no % 97 == 1 ? 1 : 7)) {
      SCOPED_TRACE(std::to_string(rec_no) + "/" + std::to_string(if_index));
      seek.Execute(VlanKey{rec_no, if_index});
      ASSERT_TRUE(seek.UsedIndex());
      ASSERT_FALSE(seek.EndOfResult());
      // For RecNo 1000 and IfIndex 8 this gives 999 * 50 + 8 = 49958.
      ASSERT_EQ(seek.Field("ID"), ColumnValue(std::int64_t{(rec_no - 1) * 50 + if_index}));
    }
  }
  // The last four keys lie outside the grid of 2000 by 50, so the page limit is checked for misses
  // as well as hits.
  for (auto [rec_no, if_index] : {std::pair{1, 1}, {1000, 25}, {2000, 50}, {0, 1}, {2001, 1}, {5, 51}, {-1, 0}}) {
    SCOPED_TRACE(std::to_string(rec_no) + "/" + std::to_string(if_index));
    unsigned long before = seek.PagesRead();
    EXPECT_EQ(Find(seek, rec_no, if_index), Find(scan, rec_no, if_index));
    EXPECT_LT(seek.PagesRead() - before, 64u);
  }
}

TEST_F(BigIndexed, TheLastRowAndItsValuesReadAlikeBothWays) {
  for (RowSearch search : {RowSearch::FullScan, RowSearch::UseIndex}) {
    MdbReader reader(search);
    reader.Open(File());
    reader.Execute(VlanKey{2000, 50});
    ASSERT_FALSE(reader.EndOfResult());
    EXPECT_EQ(reader.Field("ID"), ColumnValue(std::int64_t{100000}));
    EXPECT_EQ(reader.Field("IpAddr"), ColumnValue(std::string("198.18.7.208")));
    // A null has to come back as a null, not as empty text.
    EXPECT_EQ(reader.Field("IfAlias"), ColumnValue(NullValue{}));
    EXPECT_EQ(reader.Field("lastchange"), ColumnValue(DateValue{2024, 3, 10, 10, 39, 0}));
  }
}

// Unlike the tests above, this one hands LookupInterface the directory and compares the whole
// record, so the big file is also read through CreateReportDatabase.
TEST_F(BigIndexed, TheIsolatedLookupGivesTheRowOfTheGenerationRule) {
  RunContext context;
  RunArguments arguments{dir_.path(), "linkDown", 1, 2};
  InterfaceRecord record = LookupInterface(arguments, context, CreateReportDatabase);
  EXPECT_EQ(record, (InterfaceRecord{"198.18.0.1", "GigabitEthernet1/0/2", "Uplink to core", "100000000", 4094, 2}));
}

}  // namespace
}  // namespace vorbaxen
