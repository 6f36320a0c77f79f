// The project's reader on the large indexed fixture: it seeks through the
// index, and what it reads is the same whichever way it finds the row.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/run_failure.h"
#include "lookup/lookup_interface.h"
#include "lookup/mdb/jet_reader.h"
#include "lookup/mdb/jet_reader_probe.h"
#include "support/test_support.h"

namespace vorbaxen {
namespace {

using namespace testing;

// The big database is kept compressed; it is unpacked for the test, outside
// the source tree.
class BigIndexed : public ::testing::Test {
 protected:
  void SetUp() override {
    ProcessResult unpacked = RunProcess({"/bin/sh", "-c", "gunzip -c \"$0\" > \"$1\"",
                                         FixturePath("big-indexed") + "/Reports.mdb.gz", dir_ / "Reports.mdb"});
    ASSERT_EQ(unpacked.exit_status, 0) << unpacked.err;
  }
  std::string File() const { return dir_ / "Reports.mdb"; }
  TempDir dir_;
};

bool HasIndexSeek(const std::string& file) {
  JetReader reader(RowSearch::UseIndex);
  reader.Open(file);
  reader.Execute(VlanKey{1, 1});
  return JetReaderProbe(reader).UsedIndex();
}

// The rows are unique per key and inserted in key order: ID tells the row.
// That the index gives the rows a scan gives, key by key, is shown in
// jet_index_seek_test.cpp; here the reader is seen to use it, cheaply.
TEST_F(BigIndexed, TheReaderSeeksThroughTheIndexAndReadsAFewPages) {
  ASSERT_TRUE(HasIndexSeek(File())) << "the lookup found the key without its index";
  JetReader seek(RowSearch::UseIndex);
  seek.Open(File());
  auto expected_id = [](std::int32_t rec_no, std::int32_t if_index) -> std::optional<std::int64_t> {
    if (rec_no < 1 || rec_no > 2000 || if_index < 1 || if_index > 50) return std::nullopt;
    return std::int64_t{(rec_no - 1) * 50 + if_index};
  };

  for (std::int32_t rec_no = 1; rec_no <= 2000; rec_no += 1) {
    for (std::int32_t if_index = 1; if_index <= 50; if_index += (rec_no % 97 == 1 ? 1 : 7)) {
      SCOPED_TRACE(std::to_string(rec_no) + "/" + std::to_string(if_index));
      seek.Execute(VlanKey{rec_no, if_index});
      ASSERT_TRUE(JetReaderProbe(seek).UsedIndex());
      ASSERT_FALSE(seek.EndOfResult());
      ASSERT_EQ(seek.Field("ID"), ColumnValue(*expected_id(rec_no, if_index)));
    }
  }
  for (auto [rec_no, if_index] : {std::pair{1, 1}, {1000, 25}, {2000, 50}, {0, 1}, {2001, 1}, {5, 51}, {-1, 0}}) {
    SCOPED_TRACE(std::to_string(rec_no) + "/" + std::to_string(if_index));
    std::uint64_t before = JetReaderProbe(seek).PagesRead();
    seek.Execute(VlanKey{rec_no, if_index});
    EXPECT_LT(JetReaderProbe(seek).PagesRead() - before, 64u);
    std::optional<std::int64_t> id = expected_id(rec_no, if_index);
    ASSERT_EQ(seek.EndOfResult(), !id.has_value());
    if (id) {
      EXPECT_EQ(seek.Field("ID"), ColumnValue(*id));
    }
  }
}

TEST_F(BigIndexed, TheLastRowAndItsValuesReadAlikeBothWays) {
  for (RowSearch search : {RowSearch::FullScan, RowSearch::UseIndex}) {
    JetReader reader(search);
    reader.Open(File());
    reader.Execute(VlanKey{2000, 50});
    ASSERT_FALSE(reader.EndOfResult());
    EXPECT_EQ(reader.Field("ID"), ColumnValue(std::int64_t{100000}));
    EXPECT_EQ(reader.Field("IpAddr"), ColumnValue(std::string("198.18.7.208")));
    EXPECT_EQ(reader.Field("IfAlias"), ColumnValue(NullValue{}));
    EXPECT_EQ(reader.Field("lastchange"), ColumnValue(DateTime{2024, 3, 10, 10, 39, 0}));
  }
}

// The rows were inserted in the order of ID; a scan meets them so.
class CountRows : public TableVisitor {
 public:
  explicit CountRows(std::int64_t stop_after = 0) : stop_after_(stop_after) {}
  void Columns(std::span<const std::string> names) override { names_.assign(names.begin(), names.end()); }
  bool Row(const RowPointer&, std::span<const TableValue> values) override {
    ++count_;
    last_.assign(values.begin(), values.end());
    if (values.empty() || values[0].Failure || values[0].Value != ColumnValue(count_)) ++out_of_order_;
    return stop_after_ == 0 || count_ < stop_after_;
  }
  std::vector<std::string> names_;
  std::vector<TableValue> last_;
  std::int64_t count_ = 0;
  std::int64_t out_of_order_ = 0;

 private:
  std::int64_t stop_after_;
};

// The whole-table read (which --check streams) on the large table.
TEST_F(BigIndexed, TheWholeTableReadGivesEveryRowOnceInScanOrder) {
  JetReader reader;
  reader.Open(File());
  CountRows all;
  reader.ReadTable("vlan", {}, all);  // the name as the catalog has it, in any case
  ASSERT_FALSE(all.names_.empty());
  EXPECT_EQ(all.names_.front(), "ID");
  EXPECT_EQ(all.count_, 100000);
  EXPECT_EQ(all.out_of_order_, 0);

  // A visitor that stops ends the read; the columns come as asked; a lookup
  // afterwards is unaffected.
  CountRows first_three(3);
  const std::vector<std::string> asked = {"ID", "IfIndex", "RecNo"};
  reader.ReadTable("VLAN", asked, first_three);
  EXPECT_EQ(first_three.count_, 3);
  EXPECT_EQ(first_three.names_, asked);
  ASSERT_EQ(first_three.last_.size(), 3u);
  EXPECT_EQ(first_three.last_[1].Value, ColumnValue(std::int64_t{3}));
  EXPECT_EQ(first_three.last_[2].Value, ColumnValue(std::int64_t{1}));
  reader.Execute(VlanKey{2000, 50});
  ASSERT_FALSE(reader.EndOfResult());
  EXPECT_EQ(reader.Field("ID"), ColumnValue(std::int64_t{100000}));
}

TEST_F(BigIndexed, TheIsolatedLookupGivesTheRowOfTheGenerationRule) {
  RunContext context;
  RunArguments arguments{dir_.path(), "linkDown", 1, 2};
  InterfaceRecord record = LookupInterface(arguments, context, CreateReportDatabase);
  EXPECT_EQ(record, (InterfaceRecord{"198.18.0.1", "GigabitEthernet1/0/2", "Uplink to core", "100000000", 4094, 2}));
}

}  // namespace
}  // namespace vorbaxen
