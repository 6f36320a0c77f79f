// The table's page map: asked about one page, it reads at most the bitmap
// page that covers it, and it agrees with the whole walk of the map.

#include "lookup/mdb/page_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/little_endian.h"
#include "core/run_failure.h"
#include "lookup/mdb/mdb_reader.h"
#include "lookup/mdb/mdb_reader_probe.h"
#include "support/test_support.h"

namespace vorbaxen {
namespace {

using namespace testing;

constexpr std::uint32_t kPageSize = 4096;
constexpr std::uint32_t kPagesPerBitmap = (kPageSize - 4) * 8;

// Table VLAN of a database, opened the way the reader opens it, with
// libmdb counting the pages it reads.
class VlanTable {
 public:
  explicit VlanTable(const std::string& file) {
    mdb_ = mdb_open(file.c_str(), MDB_NOFLAGS);
    if (mdb_ == nullptr) return;
    mdb_read_catalog(mdb_, MDB_TABLE);
    table_ = mdb_read_table_by_name(mdb_, const_cast<char*>("VLAN"), MDB_TABLE);
    mdb_stats_on(mdb_);
    file_pages_ = static_cast<std::uint32_t>(ReadFile(file).size() / kPageSize);
  }
  ~VlanTable() {
    if (table_ != nullptr) mdb_free_tabledef(table_);
    if (mdb_ != nullptr) mdb_close(mdb_);
  }
  VlanTable(const VlanTable&) = delete;
  VlanTable& operator=(const VlanTable&) = delete;

  MdbHandle* mdb() const { return mdb_; }
  const MdbTableDef& table() const { return *table_; }
  bool IsOpen() const { return table_ != nullptr; }
  std::uint32_t file_pages() const { return file_pages_; }
  unsigned long PagesRead() const { return mdb_->stats->pg_reads; }

 private:
  MdbHandle* mdb_ = nullptr;
  MdbTableDef* table_ = nullptr;
  std::uint32_t file_pages_ = 0;
};

std::string Unpacked(const TempDir& dir, const std::string& folder) {
  ProcessResult unpacked = RunProcess({"/bin/sh", "-c", "gunzip -c \"$0\" > \"$1\"",
                                       FixturePath(folder) + "/Reports.mdb.gz", dir / "Reports.mdb"});
  EXPECT_EQ(unpacked.exit_status, 0) << unpacked.err;
  return dir / "Reports.mdb";
}

TEST(TablePageMap, ListsExactlyThePagesOfTheWholeWalk) {
  TempDir dir;
  for (const std::string& file : {FixturePath("sample") + "/Reports.mdb", FixturePath("format-2003") + "/Reports.mdb",
                                  Unpacked(dir, "big-indexed")}) {
    SCOPED_TRACE(file);
    VlanTable vlan(file);
    ASSERT_TRUE(vlan.IsOpen());
    std::vector<std::uint32_t> pages = TablePages(vlan.mdb(), vlan.table(), vlan.file_pages()).Pages;
    ASSERT_FALSE(pages.empty());
    TablePageMap map(vlan.mdb(), vlan.table(), vlan.file_pages());
    for (std::uint32_t page = 0; page < vlan.file_pages() + 3; ++page) {
      bool listed = std::binary_search(pages.begin(), pages.end(), page);
      ASSERT_EQ(map.Lists(page), listed) << "page " << page;
    }
  }
}

// A map of many bitmap pages, as a table of hundreds of megabytes has: every
// entry names the sample's own bitmap page, and the file is taken to be as
// long as such a table's. The bitmap lists the sample's data pages, so
// entry k lists the same pages shifted by k stretches.
class ManyBitmaps : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(vlan_.IsOpen());
    const unsigned char* real = vlan_.table().usage_map;
    ASSERT_EQ(real[0], 1);
    bitmap_page_ = ReadLittle32(real + 1);
    listed_ = TablePages(vlan_.mdb(), vlan_.table(), vlan_.file_pages()).Pages;
    ASSERT_FALSE(listed_.empty());
    map_.assign(1 + 4 * kEntries, 0);
    map_[0] = 1;
    for (std::size_t entry = 0; entry < kEntries; ++entry) Name(entry, bitmap_page_);
    table_ = vlan_.table();
    table_.usage_map = map_.data();
    table_.map_sz = map_.size();
  }
  void Name(std::size_t entry, std::uint32_t page) {
    for (std::size_t byte = 0; byte < 4; ++byte) map_[1 + entry * 4 + byte] = static_cast<unsigned char>(page >> (8 * byte));
  }
  // The file's length in pages when the last stretch ends just after its
  // last listed page.
  std::uint32_t FilePagesJustHoldingTheMap() const { return (kEntries - 1) * kPagesPerBitmap + listed_.back() + 1; }

  static constexpr std::uint32_t kEntries = 16;
  VlanTable vlan_{FixturePath("sample") + "/Reports.mdb"};
  std::uint32_t bitmap_page_ = 0;
  std::vector<std::uint32_t> listed_;
  std::vector<unsigned char> map_;
  MdbTableDef table_{};
};

TEST_F(ManyBitmaps, EachPageAskedAboutCostsAtMostTheBitmapThatCoversIt) {
  const std::uint32_t file_pages = FilePagesJustHoldingTheMap();
  unsigned long before = vlan_.PagesRead();
  TablePageMap map(vlan_.mdb(), table_, file_pages);
  EXPECT_EQ(vlan_.PagesRead() - before, 1u) << "only the stretch that reaches the end of the file is checked";

  const std::uint32_t listed = listed_.front();
  const std::uint32_t unlisted = listed_.front() == 1 ? listed_.back() + 1 : 1;
  struct Ask {
    std::uint32_t page;
    bool listed;
    unsigned long reads;
  };
  const Ask asks[] = {
      {(kEntries - 1) * kPagesPerBitmap + listed, true, 0},  // the stretch the check read
      {3 * kPagesPerBitmap + listed, true, 1},
      {3 * kPagesPerBitmap + unlisted, false, 0},  // the same bitmap again
      {7 * kPagesPerBitmap + unlisted, false, 1},
      {listed, true, 1},
      {file_pages, false, 0},  // beyond the end
      {0, false, 0},
  };
  for (const Ask& ask : asks) {
    SCOPED_TRACE("page " + std::to_string(ask.page));
    before = vlan_.PagesRead();
    EXPECT_EQ(map.Lists(ask.page), ask.listed);
    EXPECT_EQ(vlan_.PagesRead() - before, ask.reads);
  }
}

TEST_F(ManyBitmaps, DamageIsReportedAsTheWholeWalkReportsIt) {
  struct Damage {
    const char* title;
    std::uint32_t file_pages;
    std::size_t entry_renamed;  // kEntries: none
    std::uint32_t renamed_to;
  };
  const std::uint32_t holding = FilePagesJustHoldingTheMap();
  const Damage cases[] = {
      {"the last stretch lists a page one past the end", holding - 1, kEntries, 0},
      {"a bitmap page beyond the end, in a stretch inside the file", holding, 2, holding + 5},
      {"a stretch wholly beyond the end", 3 * kPagesPerBitmap, kEntries, 0},
      {"a bitmap page that is a data page of the table", holding, kEntries - 1, listed_.front()},
  };
  for (const Damage& damage : cases) {
    SCOPED_TRACE(damage.title);
    ASSERT_NO_FATAL_FAILURE(SetUp());
    if (damage.entry_renamed < kEntries) Name(damage.entry_renamed, damage.renamed_to);
    std::string whole_walk;
    try {
      TablePages(vlan_.mdb(), table_, damage.file_pages);
    } catch (const RunFailure& failure) {
      whole_walk = failure.what();
    }
    ASSERT_NE(whole_walk, "");
    try {
      TablePageMap map(vlan_.mdb(), table_, damage.file_pages);
      ADD_FAILURE() << "no failure; the whole walk says: " << whole_walk;
    } catch (const RunFailure& failure) {
      EXPECT_EQ(std::string(failure.what()), whole_walk);
    }
  }
}

// An index that points at a page the map does not give to the table is not
// followed: the scan, which keeps to the map, decides. And the scan, short of
// the rows the table's definition counts, finds the page the map leaves out:
// "not found" would be the map's word against the file's.
TEST(TablePageMap, ARowOnAPageTheMapDoesNotListIsNeitherTakenFromTheIndexNorAnsweredNotFound) {
  TempDir dir;
  CopyFile(FixturePath("sample") + "/Reports.mdb", dir / "Reports.mdb");
  const VlanKey key{12, 3};
  std::uint32_t row_page = 0;
  std::uint32_t bitmap_page = 0;
  {
    MdbReader reader(RowSearch::UseIndex);
    reader.Open(dir / "Reports.mdb");
    reader.Execute(key);
    ASSERT_TRUE(MdbReaderProbe(reader).UsedIndex());
    ASSERT_TRUE(MdbReaderProbe(reader).CurrentRow());
    row_page = MdbReaderProbe(reader).CurrentRow()->Page;
    VlanTable vlan(dir / "Reports.mdb");
    bitmap_page = ReadLittle32(vlan.table().usage_map + 1);
  }
  std::string bytes = ReadFile(dir / "Reports.mdb");
  bytes[bitmap_page * kPageSize + 4 + row_page / 8] &= static_cast<char>(~(1u << (row_page % 8)));
  WriteFile(dir / "Reports.mdb", bytes);

  for (RowSearch search : {RowSearch::UseIndex, RowSearch::FullScan}) {
    MdbReader reader(search);
    reader.Open(dir / "Reports.mdb");
    try {
      reader.Execute(key);
      ADD_FAILURE() << "the lookup gave an answer";
    } catch (const RunFailure& failure) {
      EXPECT_NE(std::string(failure.what()).find("page " + std::to_string(row_page) +
                                                 " holds rows of the table that the map leaves out"),
                std::string::npos)
          << failure.what();
    }
    EXPECT_FALSE(MdbReaderProbe(reader).UsedIndex());
  }
}

}  // namespace
}  // namespace vorbaxen
