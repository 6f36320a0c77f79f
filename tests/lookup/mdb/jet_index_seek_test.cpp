#include "lookup/mdb/jet_index_seek.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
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
#include "core/text.h"
#include "lookup/column_conversion.h"
#include "lookup/mdb/jet_file.h"
#include "lookup/mdb/jet_reader.h"
#include "lookup/mdb/jet_reader_probe.h"
#include "lookup/mdb/jet_row.h"
#include "lookup/mdb/jet_table.h"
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

// One table of a database, its definition read the way the lookup reads it.
// A test may change the definition before it seeks. A file or a table that
// cannot be read leaves it closed.
class OpenTable {
 public:
  explicit OpenTable(const std::string& file, const char* table_name = "VLAN") {
    try {
      file_ = std::make_unique<JetFile>(file);
      const JetCatalog catalog(*file_);
      const CatalogEntry* entry = catalog.FindTable(table_name);
      if (entry == nullptr) return;
      table_ = ReadTableDefinition(*file_, entry->DefinitionPage(), entry->Name);
    } catch (const RunFailure& failure) {
      failure_ = failure.what();
      table_.reset();
    }
  }

  bool IsOpen() const { return table_.has_value(); }
  // Why the file or the table cannot be read; empty when it can.
  const std::string& failure() const { return failure_; }
  JetFile& file() const { return *file_; }
  JetTable& table() { return *table_; }
  const JetTable& table() const { return *table_; }

  JetColumn* Column(const char* name) {
    for (JetColumn& column : table_->Columns) {
      if (column.Name == name) return &column;
    }
    return nullptr;
  }
  JetIndex* Index(const char* name) {
    for (JetIndex& index : table_->Indexes) {
      if (index.Name == name) return &index;
    }
    return nullptr;
  }
  // The real index that holds the entries of the named index.
  JetRealIndex* RealIndex(const char* name) {
    JetIndex* index = Index(name);
    if (index == nullptr || index->RealIndex >= table_->RealIndexes.size()) return nullptr;
    return &table_->RealIndexes[index->RealIndex];
  }
  void DropIndex(const char* name) {
    JetIndex* index = Index(name);
    ASSERT_NE(index, nullptr);
    table_->Indexes.erase(table_->Indexes.begin() + (index - table_->Indexes.data()));
  }

 private:
  std::unique_ptr<JetFile> file_;
  std::optional<JetTable> table_;
  std::string failure_;
};

// The rows of table VLAN the lookup's index seek gives for the key, as the
// reader seeks them: through the index FindVlanKeyIndex picks, on RecNo and
// IfIndex or on RecNo alone; nothing when the table has no such index or
// the seek declines.
std::optional<std::vector<RowPointer>> SeekVlanRows(OpenTable& open, std::int32_t rec_no, std::int32_t if_index) {
  bool covers_if_index = false;
  const JetIndex* index = FindVlanKeyIndex(open.table(), &covers_if_index);
  if (index == nullptr) return std::nullopt;
  const std::int32_t key[] = {rec_no, if_index};
  return SeekJetIndexRows(open.file(), open.table(), *index, std::span<const std::int32_t>(key, covers_if_index ? 2 : 1));
}

struct ScannedRow {
  RowPointer where;
  std::optional<std::int32_t> id;
  std::optional<std::int32_t> rec_no;
  std::optional<std::int32_t> if_index;
};

// Every row as a full table scan finds it, at the slot the scan meets it.
// during, when given, runs after each row is read, before the scan reads on.
std::vector<ScannedRow> ScanTable(OpenTable& open, const std::function<void(const LocatedRow&)>& during = {}) {
  const JetTable& table = open.table();
  int columns[3] = {-1, -1, -1};
  const char* names[] = {"ID", "RecNo", "IfIndex"};
  for (std::size_t i = 0; i < table.Columns.size(); ++i) {
    for (std::size_t which = 0; which < 3; ++which) {
      if (EqualsIgnoringCase(table.Columns[i].Name, names[which])) columns[which] = static_cast<int>(i);
    }
  }
  std::vector<CrackedField> fields;
  auto number = [&](std::size_t which, const LocatedRow& row) -> std::optional<std::int32_t> {
    if (columns[which] < 0) return std::nullopt;
    const auto at = static_cast<std::size_t>(columns[which]);
    const CrackedField& field = fields[at];
    const JetType type = table.Columns[at].Type;
    if (!field.Stored || field.IsNull || NumberSize(type) == 0 || field.Size != NumberSize(type)) return std::nullopt;
    return KeyNumber(DecodeNumber(type, row.Page->data() + field.Start));
  };
  std::vector<ScannedRow> rows;
  ScanRows(open.file(), table, [&](const LocatedRow& row) {
    CrackRow(table, open.file().Version(), *row.Page, row.Start, row.End, fields, RowName(row.Slot, table.Name));
    rows.push_back(ScannedRow{row.Slot, number(0, row), number(1, row), number(2, row)});
    if (during) during(row);
    return true;
  });
  return rows;
}

// Seeks every key the table holds (every key_stride-th one and the last, where
// all of them would take too long) and keys next to them that it does not
// hold, and compares each answer with the scan's rows for that key.
void ExpectSeekMatchesScan(OpenTable& open, bool covers_if_index, std::size_t neighbour_stride = 1,
                           std::size_t key_stride = 1) {
  std::vector<ScannedRow> rows = ScanTable(open);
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
    auto seek = SeekVlanRows(open, rec_no, if_index);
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
  ASSERT_TRUE(open.IsOpen()) << open.failure();
  bool covers_if_index = false;
  ASSERT_NE(FindVlanKeyIndex(open.table(), &covers_if_index), nullptr);
  EXPECT_TRUE(covers_if_index);
  ExpectSeekMatchesScan(open, covers_if_index);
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
  ASSERT_TRUE(open.IsOpen()) << open.failure();
  ExpectSeekMatchesScan(open, true, 1, kBigKeyStride);
}

// With the index taken as one on RecNo alone, a key's fifty entries often
// straddle two leaf pages, so the walk along the leaves is exercised too.
TEST(SeekBigIndexed, RecNoAloneFollowsTheLeavesAcrossPages) {
  OpenTable open(BigIndexedFile());
  ASSERT_TRUE(open.IsOpen()) << open.failure();
  const JetIndex* index = open.Index("RecIf");
  ASSERT_NE(index, nullptr);
  open.RealIndex("RecIf")->Columns.resize(1);
  bool covers_if_index = true;
  ASSERT_EQ(FindVlanKeyIndex(open.table(), &covers_if_index), index);
  EXPECT_FALSE(covers_if_index);
  ExpectSeekMatchesScan(open, false);
}

// The edge cases of `cases`, by the IDs of the rows found.
TEST(SeekCases, FindsTheDocumentedRows) {
  OpenTable open(FixturePath("cases") + "/Reports.mdb");
  ASSERT_TRUE(open.IsOpen()) << open.failure();
  std::vector<ScannedRow> rows = ScanTable(open);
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
    auto seek = SeekVlanRows(open, c.rec_no, c.if_index);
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
  ASSERT_TRUE(open.IsOpen()) << open.failure();
  bool covers_if_index = true;
  ASSERT_NE(FindVlanKeyIndex(open.table(), &covers_if_index), nullptr);
  EXPECT_FALSE(covers_if_index);
  std::vector<ScannedRow> rows = ScanTable(open);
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
    auto seek = SeekVlanRows(open, c.rec_no, c.if_index);
    ASSERT_TRUE(seek.has_value());
    std::vector<std::int32_t> ids;
    for (const RowPointer& row : *seek) ids.push_back(id_at.count(row) ? id_at[row] : 0);
    EXPECT_EQ(ids, c.ids) << Describe(seek);
  }
  ExpectSeekMatchesScan(open, false);
}

TEST(SeekWithoutUsableIndex, TableWithoutIndexesGivesNothing) {
  OpenTable open(FixturePath("no-vlan-table") + "/Reports.mdb", "Devices");
  ASSERT_TRUE(open.IsOpen()) << open.failure();
  EXPECT_EQ(FindVlanKeyIndex(open.table()), nullptr);
  EXPECT_FALSE(SeekVlanRows(open, 12, 3).has_value());
}

// Index definitions that do not fit, made by changing the definition of
// `sample`'s table VLAN as our reader read it; the lookup must then scan.
TEST(SeekWithoutUsableIndex, UnfitIndexesGiveNothing) {
  struct Case {
    const char* title;
    void (*change)(OpenTable&);
  };
  const Case cases[] = {
      {"only the primary key on ID", [](OpenTable& open) { open.DropIndex("RecIf"); }},
      {"RecIf's second column is ID",
       [](OpenTable& open) { open.RealIndex("RecIf")->Columns.at(1).ColumnNumber = open.Column("ID")->Number; }},
      {"RecIf's first column is IfIndex",
       [](OpenTable& open) { open.RealIndex("RecIf")->Columns.at(0).ColumnNumber = open.Column("IfIndex")->Number; }},
      {"RecNo is not a Long Integer", [](OpenTable& open) { open.Column("RecNo")->Type = JetType::Integer; }},
      {"RecIf points at a column that does not exist",
       [](OpenTable& open) { open.RealIndex("RecIf")->Columns.at(0).ColumnNumber = 99; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    OpenTable open(FixturePath("sample") + "/Reports.mdb");
    ASSERT_TRUE(open.IsOpen()) << open.failure();
    ASSERT_NE(open.RealIndex("RecIf"), nullptr);
    c.change(open);
    EXPECT_EQ(FindVlanKeyIndex(open.table()), nullptr);
    EXPECT_FALSE(SeekVlanRows(open, 12, 3).has_value());
  }
}

// Which way an index column sorts is read from its entries, not taken from
// the definition on trust (libmdb read an index of Access-made files whose
// entries are descending as ascending): the entries are what the seek
// compares. The definition as our reader read it is changed.
TEST(SeekWithoutUsableIndex, TheDirectionOfTheDefinitionIsNotTakenOnTrust) {
  struct Case {
    const char* title;
    void (*change)(OpenTable&);
  };
  const Case cases[] = {
      {"RecIf called descending on RecNo",
       [](OpenTable& open) { open.RealIndex("RecIf")->Columns.at(0).Ascending = false; }},
      {"RecIf called descending on IfIndex",
       [](OpenTable& open) { open.RealIndex("RecIf")->Columns.at(1).Ascending = false; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    OpenTable open(FixturePath("sample") + "/Reports.mdb");
    ASSERT_TRUE(open.IsOpen()) << open.failure();
    ASSERT_NE(open.RealIndex("RecIf"), nullptr);
    auto before = SeekVlanRows(open, 12, 3);
    ASSERT_TRUE(before.has_value());
    c.change(open);
    EXPECT_EQ(SeekVlanRows(open, 12, 3), before);
  }
}

// Access matches names without regard to case, and so does the seek.
TEST(SeekWithoutUsableIndex, ColumnNamesMatchInAnyCase) {
  OpenTable open(FixturePath("sample") + "/Reports.mdb");
  ASSERT_TRUE(open.IsOpen()) << open.failure();
  open.Column("RecNo")->Name = "RECNO";
  open.Column("IfIndex")->Name = "ifindex";
  auto seek = SeekVlanRows(open, 12, 3);
  ASSERT_TRUE(seek.has_value());
  EXPECT_EQ(seek->size(), 1u);
}

// The caller may seek in the middle of its own reading: the pages it holds
// and the rows it reads next must be as they were, whatever pages the seek
// read through the same file.
TEST(SeekMidScan, LeavesTheCallersReadingAsItFoundIt) {
  OpenTable open(FixturePath("sample") + "/Reports.mdb");
  ASSERT_TRUE(open.IsOpen()) << open.failure();
  std::vector<ScannedRow> undisturbed = ScanTable(open);

  std::size_t seen = 0;
  std::vector<ScannedRow> interrupted = ScanTable(open, [&](const LocatedRow& row) {
    if (++seen % 10 != 5) return;
    const std::vector<std::uint8_t> page = *row.Page;
    ASSERT_TRUE(SeekVlanRows(open, 3, 7).has_value());
    EXPECT_EQ(*row.Page, page);
  });
  ASSERT_EQ(interrupted.size(), undisturbed.size());
  for (std::size_t i = 0; i < interrupted.size(); ++i) {
    EXPECT_EQ(interrupted[i].where, undisturbed[i].where);
    EXPECT_EQ(interrupted[i].id, undisturbed[i].id);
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
  if (!open.IsOpen()) return facts;
  facts.table_page = open.table().DefinitionPage;
  const JetIndex* index = FindVlanKeyIndex(open.table());
  if (index != nullptr) facts.root = open.table().RealIndexes.at(index->RealIndex).FirstPage;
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
    ASSERT_TRUE(open.IsOpen()) << open.failure();
    // The keys at both ends of the index, where the damaged links are.
    std::size_t refused = 0;
    for (const ScannedRow& row : ScanTable(open)) {
      if (*row.rec_no > 20 && *row.rec_no < 1990) continue;
      auto seek = SeekVlanRows(open, *row.rec_no, *row.if_index);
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
    ASSERT_TRUE(open.IsOpen()) << open.failure();
    table_page = open.table().DefinitionPage;
    bool seen = false;
    for (const ScannedRow& row : ScanTable(open)) {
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
      ASSERT_TRUE(open.IsOpen()) << open.failure();
      auto seek = SeekVlanRows(open, 12, 3);
      EXPECT_FALSE(seek.has_value()) << Describe(seek);
    }
    JetReader reader(RowSearch::UseIndex);
    reader.Open(directory / "Reports.mdb");
    reader.Execute(VlanKey{12, 3});
    ASSERT_FALSE(reader.EndOfResult());
    EXPECT_FALSE(JetReaderProbe(reader).UsedIndex());
    EXPECT_EQ(reader.Field("IfIndex"), ColumnValue(std::int64_t{3}));
    EXPECT_EQ(JetReaderProbe(reader).CurrentRow(), where);
  }
}

// Random bytes changed in the index pages (headers, entry bitmaps and
// entries), and files cut short inside the index: every seek must come back,
// with an answer or without one, and never crash. An answer it gives must at
// least name live rows of the table. The reader refuses a file whose length
// is not a whole number of pages at the open, so a file is cut at the start
// of the page the cut falls in, where the seek meets the end of the file.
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
      ASSERT_TRUE(open.IsOpen()) << open.failure();
      rows = ScanTable(open);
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
        damaged.resize(cut - cut % kPage);
      }
      std::string path = directory / "Reports.mdb";
      testing::WriteFile(path, damaged);
      OpenTable open(path);
      if (!open.IsOpen()) continue;
      std::set<RowPointer> live;
      for (const ScannedRow& row : rows) live.insert(row.where);
      for (std::size_t i = 0; i < rows.size(); i += (rows.size() / 60) + 1) {
        if (!rows[i].rec_no || !rows[i].if_index) continue;
        std::optional<std::vector<RowPointer>> seek;
        try {
          seek = SeekVlanRows(open, *rows[i].rec_no, *rows[i].if_index);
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

// The damaged databases the lookup must survive: once the table's definition
// is read, no seek may crash or hang. Each file is read in a child process,
// which reports when the table is open.
TEST(SeekDamaged, DamagedFixturesNeverCrashTheSeek) {
  std::vector<std::pair<std::int32_t, std::int32_t>> keys;
  {
    OpenTable open(FixturePath("sample") + "/Reports.mdb");
    ASSERT_TRUE(open.IsOpen()) << open.failure();
    for (const ScannedRow& row : ScanTable(open)) keys.push_back({*row.rec_no, *row.if_index});
  }
  keys.push_back({kLongMin, kLongMin});
  keys.push_back({kLongMax, kLongMax});
  for (const char* name : {"bitflip", "empty", "garbage", "hang-tables", "header-only", "segv-catalog", "segv-index",
                           "segv-rows", "truncated"}) {
    SCOPED_TRACE(name);
    testing::ChildOutcome child = testing::RunInChild([&](int report) {
      OpenTable open(FixturePath(std::string("corrupt/") + name) + "/Reports.mdb");
      if (!open.IsOpen()) return 0;
      if (write(report, "o", 1) != 1) return 3;
      for (auto [rec_no, if_index] : keys) {
        try {
          SeekVlanRows(open, rec_no, if_index);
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
// segv-index ends inside its page 30, which the reader refuses at the open;
// the file is taken without that part of a page, so that the seek meets the
// end where page 30 would begin.
TEST(SeekDamaged, RowsPastTheEndOfTheFileAreDamage) {
  constexpr std::size_t kPage = 4096;
  std::string bytes = testing::ReadFile(FixturePath("corrupt/segv-index") + "/Reports.mdb");
  ASSERT_EQ(bytes.size() / kPage, 30u);
  bytes.resize(bytes.size() - bytes.size() % kPage);
  TempDir directory;
  testing::WriteFile(directory / "Reports.mdb", bytes);
  OpenTable open(directory / "Reports.mdb");
  ASSERT_TRUE(open.IsOpen()) << open.failure();
  try {
    SeekVlanRows(open, 12, 3);
    ADD_FAILURE() << "the seek past the end of the file gave an answer";
  } catch (const RunFailure& failure) {
    EXPECT_NE(std::string(failure.what()).find("the index of table VLAN refers to page 30, beyond the end of the file"),
              std::string::npos)
        << failure.what();
  }
  auto early = SeekVlanRows(open, 1, 1);
  ASSERT_TRUE(early.has_value());
  EXPECT_EQ(early->size(), 1u);
}

}  // namespace
}  // namespace vorbaxen
