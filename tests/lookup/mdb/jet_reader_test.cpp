// JetReader, the reader built on this program's own reading of the file,
// judged by MdbReader, the one the program runs today: on every fixture,
// every whole-table read and every key of table VLAN looked up (through the
// index and by a scan) give the same values or the same failure text; on the
// damaged files the same failure text, or the difference listed below with
// its reason. The index seek over our own index definitions is checked
// against the scan on every index of the corpus, with no table skipped.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/run_failure.h"
#include "core/text.h"
#include "lookup/column_conversion.h"
#include "lookup/mdb/jet_file.h"
#include "lookup/mdb/jet_index_seek.h"
#include "lookup/mdb/jet_reader.h"
#include "lookup/mdb/jet_table.h"
#include "lookup/mdb/mdb_reader.h"
#include "lookup/mdb/jet_reader_probe.h"
#include "lookup/mdb/mdb_reader_probe.h"
#include "support/test_support.h"

namespace vorbaxen {
namespace {

using testing::ChildOutcome;
using testing::FixturePath;
using testing::RunInChild;
using testing::TempDir;

std::string ValueText(const ColumnValue& value) {
  std::ostringstream out;
  out << value.index() << ':';
  if (const auto* date = std::get_if<DateTime>(&value)) {
    out << date->Year << '-' << date->Month << '-' << date->Day << ' ' << date->Hour << ':' << date->Minute << ':'
        << date->Second;
  } else if (const auto* number = std::get_if<double>(&value)) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", *number);
    out << text;
  } else if (std::holds_alternative<NullValue>(value)) {
    out << "null";
  } else {
    try {
      out << ColumnText(value, "column");
    } catch (const RunFailure& failure) {
      out << "(" << failure.what() << ")";
    }
  }
  return out.str();
}

class Lines final : public TableVisitor {
 public:
  explicit Lines(std::vector<std::string>& lines) : lines_(lines) {}
  void Columns(std::span<const std::string> names) override {
    std::string line = "columns";
    for (const std::string& name : names) line += " " + name;
    lines_.push_back(line);
  }
  bool Row(const RowPointer& where, std::span<const TableValue> values) override {
    std::string line = std::to_string(where.Page) + "/" + std::to_string(where.Row) + ":";
    for (const TableValue& value : values) line += " " + (value.Failure ? "!" + *value.Failure : ValueText(value.Value));
    lines_.push_back(line);
    return true;
  }

 private:
  std::vector<std::string>& lines_;
};

// How each reader found its row: through the index or not, and at which slot.
template <typename Probe>
std::string HowFound(const Probe& probe) {
  std::optional<RowPointer> row = probe.CurrentRow();
  return std::string(probe.UsedIndex() ? "through the index" : "by a scan") +
         (row ? " at " + std::to_string(row->Page) + "/" + std::to_string(row->Row) : "");
}
std::string HowFound(const JetReader& reader) { return HowFound(JetReaderProbe(reader)); }
std::string HowFound(const MdbReader& reader) { return HowFound(MdbReaderProbe(reader)); }

// What a reader makes of a file: the whole-table read of each table named,
// then each key looked up in table VLAN, one line for each finding.
template <typename Reader>
std::vector<std::string> Describe(const std::string& path, const std::vector<std::string>& tables,
                                  const std::vector<VlanKey>& keys) {
  std::vector<std::string> lines;
  auto attempt = [&](const std::string& what, const auto& body) {
    try {
      body();
      return true;
    } catch (const RunFailure& failure) {
      lines.push_back(what + " fails: " + failure.what());
      return false;
    }
  };
  // What a reader does after an open that failed is no part of its
  // contract: the reader's child ends there.
  const bool opened = attempt("open", [&] {
    Reader reader;
    reader.Open(path);
    lines.push_back("open");
  });
  if (!opened) return lines;
  for (const std::string& table : tables) {
    attempt("read of " + table, [&] {
      Reader reader;
      reader.Open(path);
      Lines visitor(lines);
      std::optional<std::string> shortfall = reader.ReadTable(table, {}, visitor);
      lines.push_back("read of " + table + (shortfall ? " short: " + *shortfall : " whole"));
    });
  }
  for (RowSearch search : {RowSearch::UseIndex, RowSearch::FullScan}) {
    Reader reader(search);
    if (!attempt("open for keys", [&] { reader.Open(path); })) continue;
    for (const VlanKey& key : keys) {
      const std::string what = (search == RowSearch::UseIndex ? "index " : "scan ") + std::to_string(key.RecNo) +
                               "," + std::to_string(key.IfIndex);
      attempt(what, [&] {
        reader.Execute(key);
        std::string line = what + " rows " + std::to_string(reader.TableRowCount()) + ", " + HowFound(reader) + ":";
        if (reader.EndOfResult()) line += " not found";
        for (const std::string& column : reader.ColumnNames()) {
          if (reader.EndOfResult()) break;
          line += " " + ValueText(reader.Field(column));
        }
        reader.CloseResult();
        lines.push_back(line);
      });
    }
  }
  return lines;
}

// The keys to look up: every key of table VLAN that a scan meets, and keys
// around them that it does not hold.
std::vector<VlanKey> KeysOf(const std::string& path, const std::vector<VlanKey>& extra) {
  class Keys final : public TableVisitor {
   public:
    void Columns(std::span<const std::string>) override {}
    bool Row(const RowPointer&, std::span<const TableValue> values) override {
      std::optional<std::int32_t> rec_no = values[0].Failure ? std::nullopt : KeyNumber(values[0].Value);
      std::optional<std::int32_t> if_index = values[1].Failure ? std::nullopt : KeyNumber(values[1].Value);
      if (rec_no && if_index) found.insert({*rec_no, *if_index});
      return true;
    }
    std::set<std::pair<std::int32_t, std::int32_t>> found;
  } keys;
  try {
    JetReader reader;
    reader.Open(path);
    const std::string columns[] = {"RecNo", "IfIndex"};
    reader.ReadTable("VLAN", columns, keys);
  } catch (const RunFailure&) {
  }
  std::set<std::pair<std::int32_t, std::int32_t>> all = keys.found;
  for (const auto& [rec_no, if_index] : keys.found) {
    all.insert({rec_no, if_index < std::numeric_limits<std::int32_t>::max() - 1000 ? if_index + 1000 : if_index - 1000});
  }
  for (const VlanKey& key : extra) all.insert({key.RecNo, key.IfIndex});
  std::vector<VlanKey> list;
  for (const auto& [rec_no, if_index] : all) list.push_back(VlanKey{rec_no, if_index});
  return list;
}

const std::vector<VlanKey> kAbsentKeys = {{0, 0},
                                          {std::numeric_limits<std::int32_t>::min(), 1},
                                          {std::numeric_limits<std::int32_t>::max(), 1}};

std::vector<std::string> SoundFixtures() {
  std::vector<std::string> files;
  const std::filesystem::path root = std::filesystem::path(FixturePath("sample")).parent_path();
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.path().extension() != ".mdb") continue;
    const std::string relative = std::filesystem::relative(entry.path(), root).string();
    if (relative.rfind("corrupt/", 0) == 0) continue;
    files.push_back(relative);
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string FirstDifference(const std::vector<std::string>& ours, const std::vector<std::string>& theirs) {
  auto [a, b] = std::mismatch(ours.begin(), ours.end(), theirs.begin(), theirs.end());
  return "JetReader: " + (a == ours.end() ? std::string("(ends)") : *a) +
         "\nMdbReader: " + (b == theirs.end() ? std::string("(ends)") : *b);
}

// Where JetReader's findings differ from MdbReader's, and why ours are the
// ones to keep: the file, a text of JetReader's findings, and the reason. An
// entry whose file reads alike through both fails the test, as does a file
// that differs without one. Where only whether the index was used differs,
// Ours is that text, and every other finding must agree.
struct Difference {
  const char* File;
  const char* Ours;
  const char* Reason;
};

constexpr const char* kOnlyTheWay = "(only whether the index was used)";

// The findings without whether the index was used.
std::vector<std::string> FoundEitherWay(std::vector<std::string> lines) {
  for (std::string& line : lines) {
    for (const char* way : {", through the index", ", by a scan"}) {
      const std::size_t at = line.find(way);
      if (at != std::string::npos) line.replace(at, std::string_view(way).size(), ", found");
    }
  }
  return lines;
}

const Difference kSoundDifferences[] = {
    {"jet3-code-page-1251/Reports.mdb", "keeps its texts in code page 1251, which this reader does not decode",
     "a Jet 3 file in a code page other than 1252 is refused at the open: libmdb reads its names and texts as "
     "1252 and answers with the wrong characters"},
    {"access-made/deleted-cols-jet4/Reports.mdb", kOnlyTheWay,
     "libmdb misreads the index definitions of a table with deleted columns and MdbReader seeks through what it "
     "made of them; ours give the index on RecNo alone, as the file has it: the same rows are found"},
};

// Compares the findings of both readers, or checks the listed difference.
void ExpectAlike(const std::string& file, const std::vector<std::string>& ours, const std::vector<std::string>& theirs,
                 std::span<const Difference> differences) {
  auto listed = std::find_if(differences.begin(), differences.end(),
                             [&](const Difference& difference) { return file == difference.File; });
  if (listed == differences.end()) {
    EXPECT_EQ(ours, theirs) << FirstDifference(ours, theirs);
    return;
  }
  EXPECT_NE(ours, theirs) << "listed as a difference (" << listed->Reason << "), but both readers agree";
  if (listed->Ours == std::string_view(kOnlyTheWay)) {
    EXPECT_EQ(FoundEitherWay(ours), FoundEitherWay(theirs)) << FirstDifference(FoundEitherWay(ours), FoundEitherWay(theirs));
    return;
  }
  EXPECT_TRUE(std::any_of(ours.begin(), ours.end(),
                          [&](const std::string& line) { return line.find(listed->Ours) != std::string::npos; }))
      << FirstDifference(ours, theirs);
}

TEST(JetReader, ReadsEveryFixtureAsMdbReaderDoes) {
  const std::filesystem::path root = std::filesystem::path(FixturePath("sample")).parent_path();
  std::size_t files = 0, tables = 0, lookups = 0;
  for (const std::string& file : SoundFixtures()) {
    SCOPED_TRACE(file);
    const std::string path = (root / file).string();
    std::vector<std::string> names;
    try {
      JetFile jet(path);
      const JetCatalog catalog(jet);
      for (const CatalogEntry* table : catalog.UserTables()) names.push_back(table->Name);
    } catch (const RunFailure&) {
    }
    const bool has_vlan = std::any_of(names.begin(), names.end(), [](const std::string& name) {
      return name.size() == 4 && EqualsIgnoringCase(name, "VLAN");
    });
    const std::vector<VlanKey> keys = has_vlan ? KeysOf(path, kAbsentKeys) : std::vector<VlanKey>{{12, 3}};
    std::vector<std::string> ours = Describe<JetReader>(path, names, keys);
    std::vector<std::string> theirs = Describe<MdbReader>(path, names, keys);
    ExpectAlike(file, ours, theirs, kSoundDifferences);
    ++files;
    tables += names.size();
    lookups += 2 * keys.size();
  }
  std::cout << "JetReader against MdbReader: " << files << " files, " << tables << " whole-table reads, " << lookups
            << " lookups\n";
  EXPECT_GT(files, 50u);
}

TEST(JetReader, TheSamplesIndexedLookupReadsEachPageOnce) {
  JetReader reader;
  reader.Open(FixturePath("sample") + "/Reports.mdb");
  JetReaderProbe probe(reader);
  const std::uint64_t at_open = probe.PagesRead();
  reader.Execute(VlanKey{12, 3});
  ASSERT_FALSE(reader.EndOfResult());
  EXPECT_TRUE(probe.UsedIndex());
  std::cout << "the sample's lookup of 12/3: " << at_open << " pages read by the open (header and catalog), "
            << probe.PagesRead() - at_open << " by the lookup\n";
  // The definition, its map rows, the index path and the row's page: no
  // page is read twice, and no data page but the row's own.
  EXPECT_LE(probe.PagesRead() - at_open, 8u);
}

// The findings of one reader on a damaged file, taken in a child: libmdb is
// not safe on such files.
template <typename Reader>
std::vector<std::string> DescribeInChild(const std::string& path, const std::string& out_path) {
  ChildOutcome outcome = RunInChild(
      [&](int) {
        // libmdb speaks of what it meets on both of its outputs.
        const int null_out = ::open("/dev/null", O_WRONLY);
        if (null_out < 0 || dup2(null_out, 1) < 0 || dup2(null_out, 2) < 0) return 3;
        const std::vector<VlanKey> keys = KeysOf(path, {{0, 0}, {12, 3}, {1, 1}});
        std::ofstream out(out_path);
        for (const std::string& line : Describe<Reader>(path, {"VLAN"}, keys)) out << line << '\n';
        return out ? 0 : 3;
      },
      std::chrono::seconds(20));
  std::vector<std::string> lines;
  if (outcome.timed_out || outcome.term_signal != 0 || outcome.exit_status != 0) {
    lines.push_back("the reader did not end: signal " + std::to_string(outcome.term_signal) + ", status " +
                    std::to_string(outcome.exit_status) + (outcome.timed_out ? ", timed out" : ""));
    return lines;
  }
  std::ifstream in(out_path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// In each the lookup fails through both readers; only the words differ.
constexpr const char* kCatalogRowRefused =
    "a damaged row of the catalog (not table VLAN's) is refused at the open, where libmdb takes it apart anyhow, "
    "opens the file and fails later, at table VLAN's page map that the same mutation damaged";
const Difference kDamagedDifferences[] = {
    {"corrupt/bitflip/Reports.mdb", "open fails: row 10 of page 14 of table MSysObjects is damaged", kCatalogRowRefused},
    {"corrupt/hang-tables/Reports.mdb", "open fails: row 3 of page 14 of table MSysObjects is damaged",
     kCatalogRowRefused},
    {"corrupt/prints-on-stdout/Reports.mdb", "open fails: row 3 of page 14 of table MSysObjects is damaged",
     kCatalogRowRefused},
    {"corrupt/segv-rows/Reports.mdb", "open fails: row 3 of page 14 of table MSysObjects is damaged",
     kCatalogRowRefused},
    {"corrupt/empty/Reports.mdb", "is not an Access database: it is shorter than the header of one",
     "an empty file is no database: our header is read first, where libmdb opens it and fails at the catalog's page"},
    {"corrupt/garbage/Reports.mdb", "is not an Access database: its first page is not a Jet header",
     "the same refusal, in our words for why instead of libmdb's name"},
};

TEST(JetReader, FailsOnEveryDamagedFileAsMdbReaderDoes) {
  TempDir dir;
  const std::filesystem::path corrupt = std::filesystem::path(FixturePath("sample")).parent_path() / "corrupt";
  std::size_t files = 0;
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(corrupt)) {
    if (entry.path().extension() == ".mdb") paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  for (const std::filesystem::path& path : paths) {
    const std::string file = std::filesystem::relative(path, corrupt.parent_path()).string();
    SCOPED_TRACE(file);
    std::vector<std::string> ours = DescribeInChild<JetReader>(path.string(), dir.path() + "/ours.txt");
    std::vector<std::string> theirs = DescribeInChild<MdbReader>(path.string(), dir.path() + "/theirs.txt");
    ExpectAlike(file, ours, theirs, kDamagedDifferences);
    ++files;
  }
  EXPECT_GT(files, 20u);
}

// The rows of a whole-table read, by slot: the key columns asked.
class KeysBySlot final : public TableVisitor {
 public:
  void Columns(std::span<const std::string>) override {}
  bool Row(const RowPointer& where, std::span<const TableValue> values) override {
    std::vector<std::optional<std::int32_t>>& key = rows[where];
    for (const TableValue& value : values) {
      const auto* number = std::get_if<std::int64_t>(&value.Value);
      key.push_back(number != nullptr && !value.Failure ? std::optional<std::int32_t>(static_cast<std::int32_t>(*number))
                                                        : std::nullopt);
    }
    return true;
  }
  std::map<RowPointer, std::vector<std::optional<std::int32_t>>> rows;
};

// The tables whose index definitions libmdb misreads: our definitions read
// them all; the two whose indexes are over Long Integers get seeks answered
// (the others sort by Text, which the seek does not read).
const std::set<std::string> kMisreadByLibmdb = {
    "V2000/delColTestV2000/Table1", "V2003/delColTestV2003/Table1",
    "V2000/testIndexPropertiesV2000/TableIgnoreNulls2", "V2003/testIndexPropertiesV2003/TableIgnoreNulls2",
    "V2000/testIndexPropertiesV2000/TableUnique1_temp", "V2003/testIndexPropertiesV2003/TableUnique1_temp",
    "V2000/testIndexPropertiesV2000/TableUnique2_temp", "V2003/testIndexPropertiesV2003/TableUnique2_temp"};

TEST(JetReader, TheIndexSeekGivesTheScansRowsOrDeclinesOnEveryTableOfTheCorpus) {
  const std::filesystem::path corpus = FixturePath("access-corpus");
  std::size_t tables = 0, skipped = 0, indexes = 0, keys = 0, answered = 0, declined = 0;
  std::set<std::string> misread_read, misread_answered;
  for (const char* folder : {"V1997", "V2000", "V2003"}) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(corpus / folder)) {
      if (entry.path().extension() == ".mdb") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const std::filesystem::path& path : files) {
      SCOPED_TRACE(path.string());
      JetFile file(path.string());
      const JetCatalog catalog(file);
      for (const CatalogEntry* entry : catalog.UserTables()) {
        SCOPED_TRACE(entry->Name);
        const std::string name = std::string(folder) + "/" + path.stem().string() + "/" + entry->Name;
        ++tables;
        std::optional<JetTable> table;
        try {
          table = ReadTableDefinition(file, entry->DefinitionPage(), entry->Name);
        } catch (const RunFailure& failure) {
          ADD_FAILURE() << failure.what();
          ++skipped;
          continue;
        }
        if (kMisreadByLibmdb.contains(name)) {
          // Each index names the columns it sorts by.
          EXPECT_FALSE(table->Indexes.empty());
          for (const JetIndex& index : table->Indexes) EXPECT_NE(IndexKeyColumn(*table, index, 0), nullptr) << index.Name;
          misread_read.insert(name);
        }
        for (const JetIndex& index : table->Indexes) {
          std::vector<std::string> columns;
          for (unsigned k = 0; k < 2; ++k) {
            const JetColumn* column = IndexKeyColumn(*table, index, k);
            if (column == nullptr || column->Type != JetType::LongInteger) break;
            columns.push_back(column->Name);
          }
          if (columns.empty() || index.Kind == 2) continue;
          SCOPED_TRACE("index " + index.Name);
          ++indexes;
          JetReader reader;
          reader.Open(path.string());
          KeysBySlot scan;
          reader.ReadTable(entry->Name, columns, scan);
          for (std::size_t width = 1; width <= columns.size(); ++width) {
            std::set<std::vector<std::int32_t>> tried = {std::vector<std::int32_t>(width, 0),
                                                         std::vector<std::int32_t>(width, std::numeric_limits<std::int32_t>::min()),
                                                         std::vector<std::int32_t>(width, std::numeric_limits<std::int32_t>::max())};
            for (const auto& [slot, key] : scan.rows) {
              std::vector<std::int32_t> present;
              for (std::size_t k = 0; k < width && key[k]; ++k) present.push_back(*key[k]);
              if (present.size() == width) tried.insert(present);
            }
            for (const std::vector<std::int32_t>& key : tried) {
              ++keys;
              std::vector<RowPointer> expected;
              for (const auto& [slot, stored] : scan.rows) {
                bool same = true;
                for (std::size_t k = 0; k < width; ++k) same = same && stored[k] == key[k];
                if (same) expected.push_back(slot);
              }
              std::vector<IndexEntry> neighbours;
              std::vector<RowPointer> named;
              std::optional<std::vector<RowPointer>> seek =
                  SeekJetIndexRows(file, *table, index, key, &neighbours, &named);
              for (const RowPointer& row : named) {
                EXPECT_TRUE(std::binary_search(expected.begin(), expected.end(), row))
                    << "the index names row " << row.Row << " of page " << row.Page << ", not a live row of the key";
              }
              if (!seek) {
                ++declined;
                continue;
              }
              ++answered;
              if (kMisreadByLibmdb.contains(name)) misread_answered.insert(name);

              EXPECT_EQ(*seek, expected);
              for (const IndexEntry& neighbour : neighbours) {
                auto found = scan.rows.find(neighbour.Row);
                ASSERT_NE(found, scan.rows.end()) << "a neighbour names no row of the scan";
                for (std::size_t k = 0; k < width && k < neighbour.Key.size(); ++k) {
                  EXPECT_EQ(found->second[k], neighbour.Key[k]);
                }
              }
            }
          }
        }
      }
    }
  }
  std::cout << "corpus seek over our definitions: " << tables << " tables (" << skipped << " skipped), " << indexes
            << " indexes, " << keys << " keys, " << answered << " answered, " << declined << " declined\n";
  EXPECT_EQ(skipped, 0u);
  EXPECT_EQ(misread_read, kMisreadByLibmdb);
  EXPECT_EQ(misread_answered, (std::set<std::string>{"V2000/delColTestV2000/Table1", "V2003/delColTestV2003/Table1"}));
  EXPECT_GT(answered, 200u);
}

}  // namespace
}  // namespace vorbaxen
