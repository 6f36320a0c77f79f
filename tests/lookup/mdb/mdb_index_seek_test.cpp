#include "lookup/mdb/mdb_index_seek.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/run_failure.h"
#include "lookup/mdb/mdb_reader_probe.h"
#include "support/sanitizers.h"
#include "support/test_support.h"

namespace vorbaxen {
namespace {

using testing::FixturePath;
using testing::TempDir;
using testing::kBuiltWithSanitizers;

constexpr std::int32_t kLongMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kLongMax = std::numeric_limits<std::int32_t>::max();

std::string Describe(const std::optional<std::vector<RowPointer>>& rows) {
  if (!rows) return "nothing (scan instead)";
  std::string text = "[";
  // Appended piece by piece: GCC 12 warns (-Wrestrict, wrongly) about " " + string.
  for (const RowPointer& row : *rows) {
    text += ' ';
    text += std::to_string(row.Page);
    text += '/';
    text += std::to_string(row.Row);
  }
  return text + " ]";
}

// One table of a database opened the way the lookup opens it.
class OpenTable {
 public:
  explicit OpenTable(const std::string& file, const char* table_name = "VLAN") {
    mdb_ = mdb_open(file.c_str(), MDB_NOFLAGS);
    if (mdb_ == nullptr) return;
    mdb_read_catalog(mdb_, MDB_TABLE);
    table_ = mdb_read_table_by_name(mdb_, const_cast<char*>(table_name), MDB_TABLE);
    if (table_ == nullptr) return;
    mdb_read_columns(table_);
    mdb_read_indices(table_);
    mdb_rewind_table(table_);
  }
  ~OpenTable() {
    if (table_ != nullptr) mdb_free_tabledef(table_);
    if (mdb_ != nullptr) mdb_close(mdb_);
  }
  OpenTable(const OpenTable&) = delete;
  OpenTable& operator=(const OpenTable&) = delete;

  MdbHandle* mdb() const { return mdb_; }
  MdbTableDef* table() const { return table_; }

  MdbColumn* Column(const char* name) const {
    for (guint i = 0; i < table_->columns->len; ++i) {
      auto* column = static_cast<MdbColumn*>(g_ptr_array_index(table_->columns, i));
      if (std::strcmp(column->name, name) == 0) return column;
    }
    return nullptr;
  }
  MdbIndex* Index(const char* name) const {
    for (guint i = 0; i < table_->indices->len; ++i) {
      auto* index = static_cast<MdbIndex*>(g_ptr_array_index(table_->indices, i));
      if (std::strcmp(index->name, name) == 0) return index;
    }
    return nullptr;
  }
  void DropIndex(const char* name) const {
    MdbIndex* index = Index(name);
    ASSERT_NE(index, nullptr);
    g_ptr_array_remove(table_->indices, index);
    g_free(index);
  }

 private:
  MdbHandle* mdb_ = nullptr;
  MdbTableDef* table_ = nullptr;
};

struct ScannedRow {
  RowPointer where;
  std::optional<std::int32_t> id;
  std::optional<std::int32_t> rec_no;
  std::optional<std::int32_t> if_index;
};

// Every row as a full table scan finds it. After mdb_fetch_row the row just
// read is number cur_row - 1 on page cur_phys_pg.
std::vector<ScannedRow> ScanTable(MdbTableDef* table) {
  const char* names[] = {"ID", "RecNo", "IfIndex"};
  std::vector<std::vector<char>> values(3, std::vector<char>(MDB_BIND_SIZE));
  std::vector<int> lengths(3, 0);
  std::vector<bool> bound(3, false);
  for (guint i = 0; i < table->columns->len; ++i) {
    auto* column = static_cast<MdbColumn*>(g_ptr_array_index(table->columns, i));
    for (std::size_t which = 0; which < 3; ++which) {
      if (g_ascii_strcasecmp(column->name, names[which]) == 0) {
        mdb_bind_column(table, static_cast<int>(i) + 1, values[which].data(), &lengths[which]);
        bound[which] = true;
      }
    }
  }
  auto number = [&](std::size_t which) -> std::optional<std::int32_t> {
    if (!bound[which] || lengths[which] == 0) return std::nullopt;  // Null
    std::int32_t value = 0;
    const char* text = values[which].data();
    auto [end, error] = std::from_chars(text, text + lengths[which], value);
    if (error != std::errc() || end != text + lengths[which]) return std::nullopt;
    return value;
  };
  std::vector<ScannedRow> rows;
  mdb_rewind_table(table);
  while (mdb_fetch_row(table)) {
    ScannedRow row;
    row.where = {table->cur_phys_pg, static_cast<std::uint16_t>(table->cur_row - 1)};
    row.id = number(0);
    row.rec_no = number(1);
    row.if_index = number(2);
    rows.push_back(row);
  }
  mdb_rewind_table(table);
  // mdb_bind_column ignores null pointers, so the buffers about to go are
  // unbound by hand.
  for (guint i = 0; i < table->columns->len; ++i) {
    auto* column = static_cast<MdbColumn*>(g_ptr_array_index(table->columns, i));
    column->bind_ptr = nullptr;
    column->len_ptr = nullptr;
  }
  return rows;
}

// Seeks every key the table holds (every key_stride-th one and the last, where
// all of them would take too long) and keys next to them that it does not
// hold, and compares each answer with the scan's rows for that key.
void ExpectSeekMatchesScan(MdbTableDef* table, bool covers_if_index, std::size_t neighbour_stride = 1,
                           std::size_t key_stride = 1) {
  std::vector<ScannedRow> rows = ScanTable(table);
  ASSERT_FALSE(rows.empty());
  // The scan's rows by key, in scan order; with an index on RecNo alone,
  // IfIndex plays no part.
  std::map<std::pair<std::int32_t, std::int32_t>, std::vector<RowPointer>> scanned;
  for (const ScannedRow& row : rows) {
    if (!row.rec_no || (covers_if_index && !row.if_index)) continue;
    scanned[{*row.rec_no, covers_if_index ? *row.if_index : 0}].push_back(row.where);
  }
  auto check = [&](std::int32_t rec_no, std::int32_t if_index) {
    auto found = scanned.find({rec_no, covers_if_index ? if_index : 0});
    std::vector<RowPointer> expected = found == scanned.end() ? std::vector<RowPointer>{} : found->second;
    auto seek = SeekVlanRows(table, rec_no, if_index);
    ASSERT_TRUE(seek.has_value()) << "RecNo " << rec_no << " IfIndex " << if_index;
    EXPECT_EQ(*seek, expected) << "RecNo " << rec_no << " IfIndex " << if_index << ": index gives "
                               << Describe(seek) << ", scan gives " << Describe(expected);
  };
  std::size_t position = 0;
  for (const auto& [key, expected] : scanned) {
    std::size_t at = position++;
    if (at % key_stride != 0 && position != scanned.size()) continue;
    auto [rec_no, if_index] = key;
    check(rec_no, if_index);
    if (at / key_stride % neighbour_stride != 0) continue;
    // Keys beside each stored one, most of them absent: between two keys,
    // and below or above all of them at the edges.
    if (if_index > kLongMin) check(rec_no, if_index - 1);
    if (if_index < kLongMax) check(rec_no, if_index + 1);
    if (rec_no > kLongMin) check(rec_no - 1, if_index);
    if (rec_no < kLongMax) check(rec_no + 1, if_index);
  }
  for (auto [rec_no, if_index] : {std::pair{kLongMin, kLongMin}, std::pair{kLongMax, kLongMax}, std::pair{0, 0},
                                  std::pair{-1, 0}, std::pair{kLongMax, kLongMin}, std::pair{kLongMin, kLongMax}}) {
    check(rec_no, if_index);
  }
}

// The large fixture is kept compressed; each test process unpacks it once.
const std::string& BigIndexedFile() {
  static TempDir directory;
  static std::string file = [] {
    std::string target = directory / "Reports.mdb";
    auto result = testing::RunProcess(
        {"/bin/sh", "-c", "gzip -dc \"$0\" > \"$1\"", FixturePath("big-indexed") + "/Reports.mdb.gz", target});
    if (result.exit_status != 0) ADD_FAILURE() << "gzip: " << result.err;
    return target;
  }();
  return file;
}

std::string FixtureTestName(const ::testing::TestParamInfo<const char*>& fixture) {
  std::string name = fixture.param;
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return name;
}

class SeekEveryKey : public ::testing::TestWithParam<const char*> {};

TEST_P(SeekEveryKey, GivesTheRowsAScanFinds) {
  OpenTable open(FixturePath(GetParam()) + "/Reports.mdb");
  ASSERT_NE(open.table(), nullptr);
  bool covers_if_index = false;
  ASSERT_NE(FindVlanKeyIndex(open.table(), &covers_if_index), nullptr);
  EXPECT_TRUE(covers_if_index);
  ExpectSeekMatchesScan(open.table(), covers_if_index);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SeekEveryKey,
                         ::testing::Values("sample", "cases", "format-2003", "numeric-types", "double-types",
                                           "text-types", "memo", "missing-column", "decimal-types"),
                         FixtureTestName);

// Under the sanitizers each seek costs about fifteen times as much: there the
// comparison takes every fiftieth key and the last, and the normal build
// keeps comparing all of them.
constexpr std::size_t kBigKeyStride = kBuiltWithSanitizers ? 50 : 1;

TEST(SeekBigIndexed, EveryKeyGivesTheRowsAScanFinds) {
  OpenTable open(BigIndexedFile());
  ASSERT_NE(open.table(), nullptr);
  ExpectSeekMatchesScan(open.table(), true, 1, kBigKeyStride);
}

// With the index taken as one on RecNo alone, a key's fifty entries often
// straddle two leaf pages, so the walk along the leaves is exercised too.
TEST(SeekBigIndexed, RecNoAloneFollowsTheLeavesAcrossPages) {
  OpenTable open(BigIndexedFile());
  ASSERT_NE(open.table(), nullptr);
  MdbIndex* index = open.Index("RecIf");
  ASSERT_NE(index, nullptr);
  index->num_keys = 1;
  bool covers_if_index = true;
  ASSERT_EQ(FindVlanKeyIndex(open.table(), &covers_if_index), index);
  EXPECT_FALSE(covers_if_index);
  ExpectSeekMatchesScan(open.table(), false);
}

// The edge cases of `cases`, by the IDs of the rows found.
TEST(SeekCases, FindsTheDocumentedRows) {
  OpenTable open(FixturePath("cases") + "/Reports.mdb");
  ASSERT_NE(open.table(), nullptr);
  std::vector<ScannedRow> rows = ScanTable(open.table());
  std::map<RowPointer, std::int32_t> id_at;
  for (const ScannedRow& row : rows) id_at[row.where] = row.id.value_or(-1);

  struct Case {
    const char* title;
    std::int32_t rec_no;
    std::int32_t if_index;
    std::vector<std::int32_t> ids;
  };
  const Case cases[] = {
      {"an ordinary key", 100, 4, {4}},
      {"the duplicate key, in insertion order", 100, 50, {30, 31}},
      {"both columns at the Long maximum", kLongMax, kLongMax, {32}},
      {"RecNo at the Long minimum", kLongMin, 1, {33}},
      {"the deliberately absent key", -1, 0, {}},
      {"between two keys of one RecNo", 100, 30, {}},
      {"below every key", kLongMin, 0, {}},
      {"above every key but the last", kLongMax, kLongMax - 1, {}},
      {"RecNo between two stored ones", 101, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    auto seek = SeekVlanRows(open.table(), c.rec_no, c.if_index);
    ASSERT_TRUE(seek.has_value());
    std::vector<std::int32_t> ids;
    for (const RowPointer& row : *seek) ids.push_back(id_at.count(row) ? id_at[row] : 0);
    EXPECT_EQ(ids, c.ids) << Describe(seek);
  }
}

// `missing-key-column` has no IfIndex, and its RecIf covers RecNo alone: the
// seek then gives every row of the RecNo, whatever IfIndex is asked for.
TEST(SeekRecNoAlone, GivesEveryRowOfTheRecNo) {
  OpenTable open(FixturePath("missing-key-column") + "/Reports.mdb");
  ASSERT_NE(open.table(), nullptr);
  bool covers_if_index = true;
  ASSERT_NE(FindVlanKeyIndex(open.table(), &covers_if_index), nullptr);
  EXPECT_FALSE(covers_if_index);
  std::vector<ScannedRow> rows = ScanTable(open.table());
  std::map<RowPointer, std::int32_t> id_at;
  for (const ScannedRow& row : rows) id_at[row.where] = row.id.value_or(-1);

  struct Case {
    std::int32_t rec_no;
    std::int32_t if_index;
    std::vector<std::int32_t> ids;
  };
  const Case cases[] = {{12, 3, {1, 2, 3}}, {12, 999, {1, 2, 3}}, {1, 1, {4}}, {2, 1, {}}, {0, 0, {}},
                        {kLongMax, 0, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE("RecNo " + std::to_string(c.rec_no));
    auto seek = SeekVlanRows(open.table(), c.rec_no, c.if_index);
    ASSERT_TRUE(seek.has_value());
    std::vector<std::int32_t> ids;
    for (const RowPointer& row : *seek) ids.push_back(id_at.count(row) ? id_at[row] : 0);
    EXPECT_EQ(ids, c.ids) << Describe(seek);
  }
  ExpectSeekMatchesScan(open.table(), false);
}

TEST(SeekWithoutUsableIndex, TableWithoutIndexesGivesNothing) {
  OpenTable open(FixturePath("no-vlan-table") + "/Reports.mdb", "Devices");
  ASSERT_NE(open.table(), nullptr);
  EXPECT_EQ(FindVlanKeyIndex(open.table()), nullptr);
  EXPECT_FALSE(SeekVlanRows(open.table(), 12, 3).has_value());
}

// Index definitions that do not fit, made by changing what libmdb read from
// `sample`; the lookup must then scan.
TEST(SeekWithoutUsableIndex, UnfitIndexesGiveNothing) {
  struct Case {
    const char* title;
    void (*change)(OpenTable&);
  };
  const Case cases[] = {
      {"only the primary key on ID", [](OpenTable& open) { open.DropIndex("RecIf"); }},
      {"RecIf's second column is ID",
       [](OpenTable& open) { open.Index("RecIf")->key_col_num[1] = static_cast<short>(open.Column("ID")->col_num + 1); }},
      {"RecIf's first column is IfIndex",
       [](OpenTable& open) {
         open.Index("RecIf")->key_col_num[0] = static_cast<short>(open.Column("IfIndex")->col_num + 1);
       }},
      {"RecNo is not a Long Integer", [](OpenTable& open) { open.Column("RecNo")->col_type = MDB_INT; }},
      {"RecIf points at a column that does not exist", [](OpenTable& open) { open.Index("RecIf")->key_col_num[0] = 99; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    OpenTable open(FixturePath("sample") + "/Reports.mdb");
    ASSERT_NE(open.table(), nullptr);
    c.change(open);
    EXPECT_EQ(FindVlanKeyIndex(open.table()), nullptr);
    EXPECT_FALSE(SeekVlanRows(open.table(), 12, 3).has_value());
  }
}

// Which way an index column sorts is read from its entries, not from
// libmdb's reading of the definition, which Access-made files contradict
// (an index whose entries are descending, read by libmdb as ascending):
// the entries are what the seek compares.
TEST(SeekWithoutUsableIndex, TheDirectionOfTheDefinitionIsNotTakenOnTrust) {
  struct Case {
    const char* title;
    void (*change)(OpenTable&);
  };
  const Case cases[] = {
      {"RecIf called descending on RecNo", [](OpenTable& open) { open.Index("RecIf")->key_col_order[0] = MDB_DESC; }},
      {"RecIf called descending on IfIndex", [](OpenTable& open) { open.Index("RecIf")->key_col_order[1] = MDB_DESC; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    OpenTable open(FixturePath("sample") + "/Reports.mdb");
    ASSERT_NE(open.table(), nullptr);
    auto before = SeekVlanRows(open.table(), 12, 3);
    ASSERT_TRUE(before.has_value());
    c.change(open);
    EXPECT_EQ(SeekVlanRows(open.table(), 12, 3), before);
  }
}

// Access matches names without regard to case, and so does the seek.
TEST(SeekWithoutUsableIndex, ColumnNamesMatchInAnyCase) {
  OpenTable open(FixturePath("sample") + "/Reports.mdb");
  ASSERT_NE(open.table(), nullptr);
  std::strcpy(open.Column("RecNo")->name, "RECNO");
  std::strcpy(open.Column("IfIndex")->name, "ifindex");
  auto seek = SeekVlanRows(open.table(), 12, 3);
  ASSERT_TRUE(seek.has_value());
  EXPECT_EQ(seek->size(), 1u);
}

// The caller may seek in the middle of its own reading; the handle's page
// buffers and position must be as they were.
TEST(SeekHandle, LeavesTheHandleAsItFoundIt) {
  OpenTable open(FixturePath("sample") + "/Reports.mdb");
  ASSERT_NE(open.table(), nullptr);
  std::vector<ScannedRow> undisturbed = ScanTable(open.table());

  std::vector<char> id(MDB_BIND_SIZE);
  int id_length = 0;
  mdb_bind_column(open.table(), 1, id.data(), &id_length);
  mdb_rewind_table(open.table());
  std::vector<std::string> ids;
  std::vector<RowPointer> where;
  while (mdb_fetch_row(open.table())) {
    ids.emplace_back(id.data(), static_cast<std::size_t>(id_length));
    where.push_back({open.table()->cur_phys_pg, static_cast<std::uint16_t>(open.table()->cur_row - 1)});
    if (ids.size() % 10 == 5) {
      MdbHandle* mdb = open.mdb();
      std::vector<unsigned char> page(mdb->pg_buf, mdb->pg_buf + MDB_PGSIZE);
      std::vector<unsigned char> alternate(mdb->alt_pg_buf, mdb->alt_pg_buf + MDB_PGSIZE);
      guint32 current_page = mdb->cur_pg;
      unsigned int position = mdb->cur_pos;
      ASSERT_TRUE(SeekVlanRows(open.table(), 3, 7).has_value());
      EXPECT_EQ(std::vector<unsigned char>(mdb->pg_buf, mdb->pg_buf + MDB_PGSIZE), page);
      EXPECT_EQ(std::vector<unsigned char>(mdb->alt_pg_buf, mdb->alt_pg_buf + MDB_PGSIZE), alternate);
      EXPECT_EQ(mdb->cur_pg, current_page);
      EXPECT_EQ(mdb->cur_pos, position);
    }
  }
  ASSERT_EQ(where.size(), undisturbed.size());
  for (std::size_t i = 0; i < where.size(); ++i) {
    EXPECT_EQ(where[i], undisturbed[i].where);
    EXPECT_EQ(ids[i], std::to_string(undisturbed[i].id.value_or(-1)));
  }
}

// --- Damaged index pages -----------------------------------------------------

void PutLittle32(std::string& file, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) file[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
}

std::uint32_t GetLittle32(const std::string& file, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(file[at + static_cast<std::size_t>(i)]);
  return value;
}

struct IndexFacts {
  std::uint32_t table_page = 0;
  std::uint32_t root = 0;
};

IndexFacts FactsOf(const std::string& file) {
  OpenTable open(file);
  IndexFacts facts;
  if (open.table() == nullptr) return facts;
  facts.table_page = static_cast<std::uint32_t>(open.table()->entry->table_pg);
  const MdbIndex* index = FindVlanKeyIndex(open.table());
  if (index != nullptr) facts.root = index->first_pg;
  return facts;
}

// Links that lead back to a page already read: the seek must stop and say
// nothing, not loop.
TEST(SeekDamaged, LoopsInTheIndexGiveNothing) {
  TempDir directory;
  std::string pristine = testing::ReadFile(BigIndexedFile());
  IndexFacts facts = FactsOf(BigIndexedFile());
  ASSERT_NE(facts.root, 0u);
  constexpr std::size_t kPage = 4096;
  std::uint32_t tail = GetLittle32(pristine, facts.root * kPage + 20);
  ASSERT_NE(tail, 0u);

  // The leaf holding the first key, found by following the first child down.
  auto first_leaf = [&](const std::string& file) {
    std::uint32_t page = facts.root;
    for (int depth = 0; depth < 8 && file[page * kPage] == 0x03; ++depth) {
      std::size_t end = 0x1e0;
      while ((static_cast<unsigned char>(file[page * kPage + 0x1b + (end - 0x1e0) / 8]) >> ((end - 0x1e0) % 8) & 1) == 0) {
        ++end;
      }
      std::size_t child_at = page * kPage + end - 4;
      page = (static_cast<std::uint32_t>(static_cast<unsigned char>(file[child_at])) << 24) |
             (static_cast<std::uint32_t>(static_cast<unsigned char>(file[child_at + 1])) << 16) |
             (static_cast<std::uint32_t>(static_cast<unsigned char>(file[child_at + 2])) << 8) |
             static_cast<std::uint32_t>(static_cast<unsigned char>(file[child_at + 3]));
    }
    return page;
  };
  std::uint32_t leaf = first_leaf(pristine);
  ASSERT_EQ(pristine[leaf * kPage], 0x04);
  std::uint32_t second_leaf = GetLittle32(pristine, leaf * kPage + 16);
  ASSERT_NE(second_leaf, 0u);

  struct Case {
    const char* title;
    std::size_t at;
    std::uint32_t value;
  };
  const Case cases[] = {
      {"the root's tail is the root", facts.root * kPage + 20, facts.root},
      {"the first leaf's next is itself", leaf * kPage + 16, leaf},
      {"the second leaf's next is the first", second_leaf * kPage + 16, leaf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    std::string damaged = pristine;
    PutLittle32(damaged, c.at, c.value);
    std::string path = directory / "Reports.mdb";
    testing::WriteFile(path, damaged);
    OpenTable open(path);
    ASSERT_NE(open.table(), nullptr);
    // The keys at both ends of the index, where the damaged links are.
    std::size_t refused = 0;
    for (const ScannedRow& row : ScanTable(open.table())) {
      if (*row.rec_no > 20 && *row.rec_no < 1990) continue;
      auto seek = SeekVlanRows(open.table(), *row.rec_no, *row.if_index);
      if (!seek) {
        ++refused;
        continue;
      }
      EXPECT_TRUE(std::find(seek->begin(), seek->end(), row.where) != seek->end())
          << "RecNo " << *row.rec_no << " IfIndex " << *row.if_index << " gave " << Describe(seek);
    }
    EXPECT_GT(refused, 0u) << "no seek noticed the damaged link";
  }
}

// Every leaf entry of the table's indexes that names the row of 12/3 is made
// to name another row number on the same data page. A number the page has no
// row for is doubt, not an answer: the seek gives nothing, and the lookup's
// scan finds the row. The boundary is the page's row count itself, one past
// its last row.
TEST(SeekDamaged, AnEntryNamingARowBeyondItsPagesLastGivesNothing) {
  constexpr std::size_t kPage = 4096;
  const std::string file = FixturePath("sample") + "/Reports.mdb";
  const std::string pristine = testing::ReadFile(file);
  RowPointer where;
  std::uint32_t table_page = 0;
  {
    OpenTable open(file);
    ASSERT_NE(open.table(), nullptr);
    table_page = static_cast<std::uint32_t>(open.table()->entry->table_pg);
    bool seen = false;
    for (const ScannedRow& row : ScanTable(open.table())) {
      if (row.rec_no == 12 && row.if_index == 3) {
        where = row.where;
        seen = true;
      }
    }
    ASSERT_TRUE(seen);
  }
  auto row_count = static_cast<std::uint16_t>(static_cast<unsigned char>(pristine[where.Page * kPage + 12]) |
                                              static_cast<unsigned char>(pristine[where.Page * kPage + 13]) << 8);
  ASSERT_GT(row_count, where.Row);
  // The pointer at the end of a leaf entry: the data page in three bytes,
  // big-endian, then the row number.
  const std::string pointer = {static_cast<char>(where.Page >> 16), static_cast<char>(where.Page >> 8),
                               static_cast<char>(where.Page), static_cast<char>(where.Row)};
  std::vector<std::size_t> row_bytes;
  for (std::size_t page = 1; page < pristine.size() / kPage; ++page) {
    std::size_t start = page * kPage;
    if (pristine[start] != 0x04 || GetLittle32(pristine, start + 4) != table_page) continue;
    for (std::size_t at = pristine.find(pointer, start + 0x1e0); at != std::string::npos && at < start + kPage;
         at = pristine.find(pointer, at + 1)) {
      row_bytes.push_back(at + 3);
    }
  }
  ASSERT_FALSE(row_bytes.empty());

  struct Case {
    const char* title;
    std::uint16_t row;
  };
  const Case cases[] = {
      {"one past the page's last row", row_count},
      {"far past it", 0xff},
  };
  TempDir directory;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    std::string damaged = pristine;
    for (std::size_t at : row_bytes) damaged[at] = static_cast<char>(c.row);
    testing::WriteFile(directory / "Reports.mdb", damaged);
    {
      OpenTable open(directory / "Reports.mdb");
      ASSERT_NE(open.table(), nullptr);
      auto seek = SeekVlanRows(open.table(), 12, 3);
      EXPECT_FALSE(seek.has_value()) << Describe(seek);
    }
    MdbReader reader(RowSearch::UseIndex);
    reader.Open(directory / "Reports.mdb");
    reader.Execute(VlanKey{12, 3});
    ASSERT_FALSE(reader.EndOfResult());
    EXPECT_FALSE(MdbReaderProbe(reader).UsedIndex());
    EXPECT_EQ(reader.Field("IfIndex"), ColumnValue(std::int64_t{3}));
    EXPECT_EQ(MdbReaderProbe(reader).CurrentRow(), where);
  }
}

// Random bytes changed in the index pages (headers, entry bitmaps and
// entries), and files cut short inside the index: every seek must come back,
// with an answer or without one, and never crash. An answer it gives must at
// least name live rows of the table.
TEST(SeekDamaged, ChangedBytesNeverCrash) {
  TempDir directory;
  constexpr std::size_t kPage = 4096;
  struct Source {
    std::string file;
    int variants;
    int changes_per_page;
  };
  const Source sources[] = {{FixturePath("sample") + "/Reports.mdb", 300, 3},
                            {FixturePath("cases") + "/Reports.mdb", 200, 3},
                            {BigIndexedFile(), 12, 2}};
  for (const Source& source : sources) {
    SCOPED_TRACE(source.file);
    std::string pristine = testing::ReadFile(source.file);
    IndexFacts facts = FactsOf(source.file);
    ASSERT_NE(facts.root, 0u);
    std::vector<std::size_t> index_pages;
    for (std::size_t page = 1; page < pristine.size() / kPage; ++page) {
      char type = pristine[page * kPage];
      if ((type == 0x03 || type == 0x04) && GetLittle32(pristine, page * kPage + 4) == facts.table_page) {
        index_pages.push_back(page);
      }
    }
    ASSERT_FALSE(index_pages.empty());
    std::vector<ScannedRow> rows;
    {
      OpenTable open(source.file);
      rows = ScanTable(open.table());
    }
    std::mt19937 random(20240601);
    for (int variant = 0; variant < source.variants; ++variant) {
      std::string damaged = pristine;
      for (std::size_t page : index_pages) {
        for (int change = 0; change < source.changes_per_page; ++change) {
          // Half the changes land in the header and the entry bitmap.
          std::size_t span = (change % 2 == 0) ? 0x1e0 : kPage;
          std::size_t at = page * kPage + random() % span;
          damaged[at] = static_cast<char>(damaged[at] ^ static_cast<char>(1 + random() % 255));
        }
      }
      if (variant % 10 == 9) {
        std::size_t cut = index_pages[random() % index_pages.size()] * kPage + random() % kPage;
        damaged.resize(cut);
      }
      std::string path = directory / "Reports.mdb";
      testing::WriteFile(path, damaged);
      OpenTable open(path);
      if (open.table() == nullptr) continue;
      std::set<RowPointer> live;
      for (const ScannedRow& row : rows) live.insert(row.where);
      for (std::size_t i = 0; i < rows.size(); i += (rows.size() / 60) + 1) {
        if (!rows[i].rec_no || !rows[i].if_index) continue;
        std::optional<std::vector<RowPointer>> seek;
        try {
          seek = SeekVlanRows(open.table(), *rows[i].rec_no, *rows[i].if_index);
        } catch (const RunFailure& failure) {
          // A page number changed to one past the end is damage, not doubt.
          EXPECT_NE(std::string(failure.what()).find("beyond the end of the file"), std::string::npos) << failure.what();
          continue;
        }
        if (!seek) continue;
        for (const RowPointer& row : *seek) {
          EXPECT_TRUE(live.count(row) || variant % 10 == 9) << "variant " << variant << " gave " << Describe(seek);
        }
      }
    }
  }
}

// The damaged databases the lookup must survive. libmdb itself crashes on
// some of them before any seek; that is the isolated reader's business. Once
// the table is open, no seek may crash or hang. Each file is read in a child
// process, which reports when the table is open.
TEST(SeekDamaged, DamagedFixturesNeverCrashTheSeek) {
  std::vector<std::pair<std::int32_t, std::int32_t>> keys;
  {
    OpenTable open(FixturePath("sample") + "/Reports.mdb");
    for (const ScannedRow& row : ScanTable(open.table())) keys.push_back({*row.rec_no, *row.if_index});
  }
  keys.push_back({kLongMin, kLongMin});
  keys.push_back({kLongMax, kLongMax});
  for (const char* name : {"bitflip", "empty", "garbage", "hang-tables", "header-only", "segv-catalog", "segv-index",
                           "segv-rows", "truncated"}) {
    SCOPED_TRACE(name);
    testing::ChildOutcome child = testing::RunInChild([&](int report) {
      // libmdb's complaints about the damage are of no interest here.
      std::freopen("/dev/null", "w", stderr);
      OpenTable open(FixturePath(std::string("corrupt/") + name) + "/Reports.mdb");
      if (open.table() == nullptr) return 0;
      if (write(report, "o", 1) != 1) return 3;
      for (auto [rec_no, if_index] : keys) {
        try {
          SeekVlanRows(open.table(), rec_no, if_index);
        } catch (const RunFailure&) {
          // A reference past the end of the file: the seek came back.
        }
      }
      return write(report, "d", 1) == 1 ? 0 : 3;
    });
    bool opened = !child.report.empty() && child.report[0] == 'o';
    if (opened) {
      EXPECT_TRUE(child.report == "od" && child.exit_status == 0)
          << "the seeks did not finish: "
          << (child.term_signal != 0 ? "signal " + std::to_string(child.term_signal) : "");
    }
  }
}

// Where the index is readable but a page it leads to is not in the file (the
// file is cut short), the seek fails: what is left of the file cannot say
// that a row is missing. Keys whose path stays inside the file still seek.
TEST(SeekDamaged, RowsPastTheEndOfTheFileAreDamage) {
  OpenTable open(FixturePath("corrupt/segv-index") + "/Reports.mdb");
  ASSERT_NE(open.table(), nullptr);
  try {
    SeekVlanRows(open.table(), 12, 3);
    ADD_FAILURE() << "the seek past the end of the file gave an answer";
  } catch (const RunFailure& failure) {
    EXPECT_NE(std::string(failure.what()).find("the index of table VLAN refers to page 30, beyond the end of the file"),
              std::string::npos)
        << failure.what();
  }
  auto early = SeekVlanRows(open.table(), 1, 1);
  ASSERT_TRUE(early.has_value());
  EXPECT_EQ(early->size(), 1u);
}

}  // namespace
}  // namespace vorbaxen
