// The table's page map: asked about one page, it reads at most the bitmap
// page that covers it, and it agrees with the whole walk of the map.

#include "lookup/mdb/usage_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "core/little_endian.h"
#include "core/run_failure.h"
#include "lookup/mdb/jet_file.h"
#include "lookup/mdb/jet_reader.h"
#include "lookup/mdb/jet_reader_probe.h"
#include "lookup/mdb/jet_table.h"
#include "support/test_support.h"

namespace vorbaxen {
namespace {

using namespace testing;

constexpr std::uint32_t kPageSize = 4096;
constexpr std::uint32_t kPagesPerBitmap = (kPageSize - 4) * 8;
constexpr const char* kWhose = "the page map of table VLAN";

// Table VLAN of a database as the reader reads it: its definition, and the
// row of its page map that the definition names. The maps made of it read
// their bitmap pages through the file, and count how many they ask for.
class VlanTable {
 public:
  explicit VlanTable(const std::string& file) : file_(file) {
    const JetCatalog catalog(file_);
    const CatalogEntry* entry = catalog.FindTable("VLAN");
    if (entry == nullptr) return;
    const JetTable table = ReadTableDefinition(file_, entry->DefinitionPage(), "VLAN");
    const RowPointer where = DecodeRowPointer(table.UsageMap);
    JetPage holder = file_.Page(where.Page, table.DefinitionName);
    std::optional<RowSlot> slot = file_.Slot(*holder, where.Row);
    if (!slot || !slot->LiesInPage(holder->size())) return;
    map_.assign(holder->begin() + static_cast<std::ptrdiff_t>(slot->Start),
                holder->begin() + static_cast<std::ptrdiff_t>(slot->End));
  }

  // The map of these bytes, for a file of file_pages pages.
  UsageMap Map(std::span<const std::uint8_t> map, std::uint32_t file_pages) {
    auto read = [this](std::uint32_t page) {
      ++pages_read_;
      last_page_ = file_.Page(page, kWhose);
      return std::span<const std::uint8_t>(*last_page_);
    };
    return UsageMap(map, file_.PageSize(), file_pages, read, kWhose);
  }
  // The table's own map.
  UsageMap Map() { return Map(map_, file_pages()); }
  // The pages of the table's own map, by the whole walk.
  std::vector<std::uint32_t> Pages() { return Map().Pages().Pages; }

  const std::vector<std::uint8_t>& map() const { return map_; }
  bool IsOpen() const { return !map_.empty(); }
  std::uint32_t file_pages() const { return file_.PageCount(); }
  // The bitmap pages the maps made here asked for.
  std::uint64_t PagesRead() const { return pages_read_; }

 private:
  JetFile file_;
  std::vector<std::uint8_t> map_;
  JetPage last_page_;
  std::uint64_t pages_read_ = 0;
};

std::string Unpacked(const TempDir& dir, const std::string& folder) {
  ProcessResult unpacked = RunProcess({"/bin/sh", "-c", "gunzip -c \"$0\" > \"$1\"",
                                       FixturePath(folder) + "/Reports.mdb.gz", dir / "Reports.mdb"});
  EXPECT_EQ(unpacked.exit_status, 0) << unpacked.err;
  return dir / "Reports.mdb";
}

TEST(UsageMap, ListsExactlyThePagesOfTheWholeWalk) {
  TempDir dir;
  for (const std::string& file : {FixturePath("sample") + "/Reports.mdb", FixturePath("format-2003") + "/Reports.mdb",
                                  Unpacked(dir, "big-indexed")}) {
    SCOPED_TRACE(file);
    VlanTable vlan(file);
    ASSERT_TRUE(vlan.IsOpen());
    std::vector<std::uint32_t> pages = vlan.Pages();
    ASSERT_FALSE(pages.empty());
    UsageMap map = vlan.Map();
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
    const std::vector<std::uint8_t>& real = vlan_.map();
    ASSERT_GE(real.size(), 5u);
    ASSERT_EQ(real[0], 1);
    bitmap_page_ = ReadLittle32(real.data() + 1);
    listed_ = vlan_.Pages();
    ASSERT_FALSE(listed_.empty());
    map_.assign(1 + 4 * kEntries, 0);
    map_[0] = 1;
    for (std::size_t entry = 0; entry < kEntries; ++entry) Name(entry, bitmap_page_);
  }
  void Name(std::size_t entry, std::uint32_t page) {
    for (std::size_t byte = 0; byte < 4; ++byte) map_[1 + entry * 4 + byte] = static_cast<std::uint8_t>(page >> (8 * byte));
  }
  // The file's length in pages when the last stretch ends just after its
  // last listed page.
  std::uint32_t FilePagesJustHoldingTheMap() const { return (kEntries - 1) * kPagesPerBitmap + listed_.back() + 1; }

  static constexpr std::uint32_t kEntries = 16;
  VlanTable vlan_{FixturePath("sample") + "/Reports.mdb"};
  std::uint32_t bitmap_page_ = 0;
  std::vector<std::uint32_t> listed_;
  std::vector<std::uint8_t> map_;
};

TEST_F(ManyBitmaps, EachPageAskedAboutCostsAtMostTheBitmapThatCoversIt) {
  const std::uint32_t file_pages = FilePagesJustHoldingTheMap();
  std::uint64_t before = vlan_.PagesRead();
  UsageMap map = vlan_.Map(map_, file_pages);
  EXPECT_EQ(vlan_.PagesRead() - before, 1u) << "only the stretch that reaches the end of the file is checked";

  const std::uint32_t listed = listed_.front();
  const std::uint32_t unlisted = listed_.front() == 1 ? listed_.back() + 1 : 1;
  struct Ask {
    std::uint32_t page;
    bool listed;
    std::uint64_t reads;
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
      vlan_.Map(map_, damage.file_pages).Pages();
    } catch (const RunFailure& failure) {
      whole_walk = failure.what();
    }
    ASSERT_NE(whole_walk, "");
    try {
      UsageMap map = vlan_.Map(map_, damage.file_pages);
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
TEST(UsageMap, ARowOnAPageTheMapDoesNotListIsNeitherTakenFromTheIndexNorAnsweredNotFound) {
  TempDir dir;
  CopyFile(FixturePath("sample") + "/Reports.mdb", dir / "Reports.mdb");
  const VlanKey key{12, 3};
  std::uint32_t row_page = 0;
  std::uint32_t bitmap_page = 0;
  {
    JetReader reader(RowSearch::UseIndex);
    reader.Open(dir / "Reports.mdb");
    reader.Execute(key);
    ASSERT_TRUE(JetReaderProbe(reader).UsedIndex());
    ASSERT_TRUE(JetReaderProbe(reader).CurrentRow());
    row_page = JetReaderProbe(reader).CurrentRow()->Page;
    VlanTable vlan(dir / "Reports.mdb");
    ASSERT_GE(vlan.map().size(), 5u);
    bitmap_page = ReadLittle32(vlan.map().data() + 1);
  }
  std::string bytes = ReadFile(dir / "Reports.mdb");
  bytes[bitmap_page * kPageSize + 4 + row_page / 8] &= static_cast<char>(~(1u << (row_page % 8)));
  WriteFile(dir / "Reports.mdb", bytes);

  for (RowSearch search : {RowSearch::UseIndex, RowSearch::FullScan}) {
    JetReader reader(search);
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
    EXPECT_FALSE(JetReaderProbe(reader).UsedIndex());
  }
}

}  // namespace
}  // namespace vorbaxen
