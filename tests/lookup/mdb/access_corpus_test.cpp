// Every value of every user table of the databases Access wrote, read by the
// project's reader (page map, row search, value decoding, memo reading) and
// compared, kind and text, with what an independent reader gives (golden/,
// made by scripts/access-corpus-golden.sh). Where the two readers differ and
// ours is right by its rules, golden/differences.tsv says so and why; an
// entry there that no longer differs fails the test too. Then, on every
// table with an index whose leading column is a Long Integer, the index seek
// gives exactly the scan's rows, for every key present and for absent and
// extreme keys, or declines: over the index definitions our reader reads, on
// every table, the ones libmdb misreads too.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/run_failure.h"
#include "lookup/column_conversion.h"
#include "lookup/mdb/jet_file.h"
#include "lookup/mdb/jet_index_seek.h"
#include "lookup/mdb/jet_reader.h"
#include "lookup/mdb/jet_table.h"
#include "support/test_support.h"

namespace vorbaxen {
namespace {

using testing::FixturePath;

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

// The golden files' escaping of a text.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    auto octet = static_cast<unsigned char>(c);
    if (c == '\\') out += "\\\\";
    else if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (octet < 0x20 || octet == 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", octet);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

struct Value {
  std::string kind;
  std::string text;  // escaped as in the golden files
  friend bool operator==(const Value&, const Value&) = default;
};

struct GoldenTable {
  std::string name;
  std::vector<std::string> columns;
  std::vector<std::vector<Value>> rows;  // in the golden reader's order
};

std::vector<GoldenTable> ReadGolden(const std::string& path) {
  std::ifstream in(path);
  std::vector<GoldenTable> tables;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields = Fields(line);
    if (fields[0] == "table") {
      GoldenTable table;
      table.name = fields[1];
      table.rows.resize(std::stoul(fields[2]));
      tables.push_back(std::move(table));
    } else if (fields[0] == "column") {
      tables.back().columns.push_back(fields[1]);
    } else if (fields[0] == "value") {
      tables.back().rows.at(std::stoul(fields[1])).push_back(Value{fields[3], fields.size() > 4 ? fields[4] : ""});
    }
  }
  return tables;
}

// What our reader gives, in the golden files' form.
Value Ours(const TableValue& value) {
  if (value.Failure) return Value{"failure", Escaped(*value.Failure)};
  if (std::holds_alternative<NullValue>(value.Value)) return Value{"null", ""};
  std::string kind = std::visit(
      [](const auto& held) -> std::string {
        using Held = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<Held, std::string>) return "text";
        if constexpr (std::is_same_v<Held, bool>) return "truth";
        if constexpr (std::is_same_v<Held, DateTime>) return "date";
        return "number";
      },
      value.Value);
  return Value{kind, Escaped(ColumnText(value.Value, "value"))};
}

struct ReadRows : TableVisitor {
  void Columns(std::span<const std::string> names) override { columns.assign(names.begin(), names.end()); }
  bool Row(const RowPointer& where, std::span<const TableValue> values) override {
    std::vector<Value> row;
    for (const TableValue& value : values) row.push_back(Ours(value));
    rows.push_back(std::move(row));
    slots.push_back(where);
    raw.emplace_back(values.begin(), values.end());
    return true;
  }
  std::vector<std::string> columns;
  std::vector<std::vector<Value>> rows;
  std::vector<RowPointer> slots;
  std::vector<std::vector<TableValue>> raw;
};

// golden/differences.tsv: where our reader gives, by its rules, something
// other than the golden reader.
//   value  FILE  TABLE  ROW  COLUMN  KIND  TEXT  REASON   (ROW in golden order;
//          KIND failure: TEXT is part of our failure's text)
//   order  FILE  TABLE  ROWS  REASON   (the golden rows, by number, in the
//          order our reader gives them)
struct Differences {
  std::map<std::string, Value> values;  // FILE|TABLE|ROW|COLUMN
  std::map<std::string, std::vector<std::size_t>> orders;  // FILE|TABLE
  std::set<std::string> used;
};

Differences ReadDifferences(const std::string& path) {
  Differences differences;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields = Fields(line);
    if (fields[0] == "value") {
      EXPECT_EQ(fields.size(), 8u) << line;
      EXPECT_FALSE(fields.back().empty()) << "no reason given: " << line;
      bool added = differences.values
                       .emplace(fields[1] + "|" + fields[2] + "|" + fields[3] + "|" + fields[4], Value{fields[5], fields[6]})
                       .second;
      EXPECT_TRUE(added) << "listed twice: " << line;
    } else if (fields[0] == "order") {
      EXPECT_EQ(fields.size(), 5u) << line;
      std::vector<std::size_t> order;
      std::istringstream numbers(fields[3]);
      for (std::string number; std::getline(numbers, number, ',');) order.push_back(std::stoul(number));
      differences.orders[fields[1] + "|" + fields[2]] = order;
    } else {
      ADD_FAILURE() << "unknown line " << line;
    }
  }
  return differences;
}

std::vector<std::string> CorpusFiles() {
  std::vector<std::string> files;
  for (const char* folder : {"V1997", "V2000", "V2003"}) {
    for (const auto& entry : std::filesystem::directory_iterator(FixturePath("access-corpus") + "/" + folder)) {
      if (entry.path().extension() == ".mdb") files.push_back(std::string(folder) + "/" + entry.path().stem().string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(AccessCorpus, EveryValueOfEveryTableAsTheGoldenDataHasIt) {
  const std::string corpus = FixturePath("access-corpus");
  // VORBAXEN_CORPUS_DIFFERENCES=FILE writes each value that differs, in the
  // form of differences.tsv with the golden value where the reason goes, for
  // a person to review after the golden data is made again.
  std::ofstream review;
  if (const char* path = std::getenv("VORBAXEN_CORPUS_DIFFERENCES")) review.open(path);
  Differences differences = ReadDifferences(corpus + "/golden/differences.tsv");
  std::vector<std::string> files = CorpusFiles();
  ASSERT_EQ(files.size(), 39u);
  std::size_t all_values = 0;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    std::vector<GoldenTable> golden = ReadGolden(corpus + "/golden/" + file + ".tsv");
    JetReader reader;
    reader.Open(corpus + "/" + file + ".mdb");
    std::size_t rows = 0, values = 0, listed = 0;
    for (const GoldenTable& table : golden) {
      SCOPED_TRACE(table.name);
      ReadRows ours;
      try {
        reader.ReadTable(table.name, {}, ours);
      } catch (const RunFailure& failure) {
        ADD_FAILURE() << "the table cannot be read: " << failure.what();
        continue;
      }
      EXPECT_EQ(ours.columns, table.columns);
      ASSERT_EQ(ours.rows.size(), table.rows.size());
      std::vector<std::size_t> order(table.rows.size());
      for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
      const std::string table_key = file + "|" + table.name;
      if (auto listed_order = differences.orders.find(table_key); listed_order != differences.orders.end()) {
        differences.used.insert("order|" + table_key);
        ASSERT_EQ(listed_order->second.size(), order.size());
        order = listed_order->second;
      }
      rows += ours.rows.size();
      for (std::size_t i = 0; i < ours.rows.size(); ++i) {
        const std::vector<Value>& expected_row = table.rows[order[i]];
        ASSERT_EQ(ours.rows[i].size(), expected_row.size());
        for (std::size_t c = 0; c < expected_row.size(); ++c) {
          ++values;
          const std::string key = table_key + "|" + std::to_string(order[i]) + "|" + table.columns[c];
          Value expected = expected_row[c];
          if (auto difference = differences.values.find(key); difference != differences.values.end()) {
            differences.used.insert(key);
            ++listed;
            EXPECT_NE(expected, difference->second) << key << ": listed as a difference, but the readers agree";
            expected = difference->second;
            if (expected.kind == "failure" && ours.rows[i][c].kind == "failure") {
              EXPECT_NE(ours.rows[i][c].text.find(expected.text), std::string::npos) << key << ": " << ours.rows[i][c].text;
              continue;
            }
          }
          EXPECT_EQ(ours.rows[i][c].kind, expected.kind) << key << " " << ours.rows[i][c].text;
          EXPECT_EQ(ours.rows[i][c].text, expected.text) << key;
          if (review.is_open() && !(ours.rows[i][c] == expected)) {
            review << "value\t" << file << "\t" << table.name << "\t" << order[i] << "\t" << table.columns[c] << "\t"
                   << ours.rows[i][c].kind << "\t" << ours.rows[i][c].text << "\tgolden " << expected.kind << " "
                   << expected.text << "\n";
          }
        }
      }
    }
    all_values += values;
    std::cout << "corpus " << file << ": " << golden.size() << " tables, " << rows << " rows, " << values
              << " values, " << listed << " listed differences\n";
  }
  for (const auto& [key, value] : differences.values) EXPECT_TRUE(differences.used.count(key)) << "not used: " << key;
  for (const auto& [key, order] : differences.orders) EXPECT_TRUE(differences.used.count("order|" + key)) << "not used: " << key;
  std::cout << "corpus: " << all_values << " values compared\n";
}

// The tables whose index definitions libmdb misreads (it matches a logical
// index to a real one by the logical index's own number): our definitions
// read them all; the two whose indexes are over Long Integers get seeks
// answered (the others sort by Text, which the seek does not read).
const std::set<std::string> kMisreadByLibmdb = {
    "V2000/delColTestV2000|Table1", "V2003/delColTestV2003|Table1",
    "V2000/testIndexPropertiesV2000|TableIgnoreNulls2", "V2003/testIndexPropertiesV2003|TableIgnoreNulls2",
    "V2000/testIndexPropertiesV2000|TableUnique1_temp", "V2003/testIndexPropertiesV2003|TableUnique1_temp",
    "V2000/testIndexPropertiesV2000|TableUnique2_temp", "V2003/testIndexPropertiesV2003|TableUnique2_temp"};

// A foreign key's logical index shares the real index of another one.
constexpr std::uint8_t kForeignKeyIndex = 2;

using Key = std::vector<std::optional<std::int32_t>>;

std::optional<std::int32_t> LongOf(const TableValue& value) {
  if (const auto* number = std::get_if<std::int64_t>(&value.Value)) return static_cast<std::int32_t>(*number);
  return std::nullopt;
}

std::string KeyText(const std::vector<std::int32_t>& key) {
  std::string text;
  for (std::int32_t part : key) text += (text.empty() ? "" : ",") + std::to_string(part);
  return text;
}

TEST(AccessCorpus, TheIndexSeekGivesTheScansRowsOrDeclines) {
  const std::string corpus = FixturePath("access-corpus");
  std::size_t tables = 0, skipped = 0, indexes = 0, keys = 0, answered = 0, declined = 0;
  std::size_t confirmed_absent = 0, declined_jet3 = 0, answered_jet3 = 0;
  std::set<std::string> misread_read, misread_answered;
  for (const std::string& file : CorpusFiles()) {
    SCOPED_TRACE(file);
    std::vector<GoldenTable> golden = ReadGolden(corpus + "/golden/" + file + ".tsv");
    JetFile jet(corpus + "/" + file + ".mdb");
    const JetCatalog catalog(jet);
    for (const GoldenTable& golden_table : golden) {
      SCOPED_TRACE(golden_table.name);
      const std::string table_key = file + "|" + golden_table.name;
      ++tables;
      const CatalogEntry* entry = catalog.FindTable(golden_table.name);
      ASSERT_NE(entry, nullptr);
      std::optional<JetTable> definition;
      try {
        definition = ReadTableDefinition(jet, entry->DefinitionPage(), entry->Name);
      } catch (const RunFailure& failure) {
        ADD_FAILURE() << "the definition cannot be read: " << failure.what();
        ++skipped;
        continue;
      }
      const JetTable& table = *definition;
      if (kMisreadByLibmdb.contains(table_key)) {
        // Each index names the columns it sorts by.
        EXPECT_FALSE(table.Indexes.empty());
        for (const JetIndex& index : table.Indexes) EXPECT_NE(IndexKeyColumn(table, index, 0), nullptr) << index.Name;
        misread_read.insert(table_key);
      }
      for (const JetIndex& index : table.Indexes) {
        const std::size_t key_columns =
            index.RealIndex < table.RealIndexes.size() ? table.RealIndexes[index.RealIndex].Columns.size() : 0;
        if (index.Kind == kForeignKeyIndex || key_columns < 1) continue;
        // The key columns the seek can take: the leading Long Integers.
        std::vector<std::string> columns;
        for (unsigned k = 0; k < key_columns && k < 2; ++k) {
          const JetColumn* column = IndexKeyColumn(table, index, k);
          ASSERT_NE(column, nullptr) << "index " << index.Name << " key " << k << " names no column";
          if (column->Type != JetType::LongInteger) break;
          columns.push_back(column->Name);
        }
        if (columns.empty()) continue;
        SCOPED_TRACE("index " + index.Name);
        ++indexes;

        JetReader reader;
        reader.Open(corpus + "/" + file + ".mdb");
        ReadRows scan;
        reader.ReadTable(golden_table.name, columns, scan);
        std::map<RowPointer, Key> key_of_slot;
        for (std::size_t r = 0; r < scan.raw.size(); ++r) {
          Key key;
          for (const TableValue& value : scan.raw[r]) key.push_back(LongOf(value));
          key_of_slot[scan.slots[r]] = key;
        }

        // Seeks on the first column alone, and on both where there are two.
        for (std::size_t width = 1; width <= columns.size(); ++width) {
          std::set<std::vector<std::int32_t>> tried;
          std::int32_t low = 0, high = 0;
          for (const auto& [slot, key] : key_of_slot) {
            std::vector<std::int32_t> present;
            for (std::size_t k = 0; k < width && key[k]; ++k) present.push_back(*key[k]);
            if (present.size() != width) continue;
            tried.insert(present);
            low = std::min(low, present[0]);
            high = std::max(high, present[0]);
          }
          constexpr std::int32_t kLowest = std::numeric_limits<std::int32_t>::min();
          constexpr std::int32_t kHighest = std::numeric_limits<std::int32_t>::max();
          for (std::int32_t edge : {kLowest, kHighest, low > kLowest ? low - 1 : low, high < kHighest ? high + 1 : high, 0}) {
            tried.insert(std::vector<std::int32_t>(width, edge));
          }
          for (const std::vector<std::int32_t>& key : tried) {
            SCOPED_TRACE(KeyText(key));
            ++keys;
            std::vector<IndexEntry> neighbours;
            std::vector<RowPointer> named;
            std::optional<std::vector<RowPointer>> seek = SeekJetIndexRows(jet, table, index, key, &neighbours, &named);
            std::vector<RowPointer> expected;
            for (const auto& [slot, stored] : key_of_slot) {
              bool same = true;
              for (std::size_t k = 0; k < width; ++k) same = same && stored[k] == key[k];
              if (same) expected.push_back(slot);
            }
            // Every row an entry of the key names, read before the seek
            // answers or declines, is a live row of the key: a lookup takes
            // one the scan does not meet for damage.
            for (const RowPointer& row : named) {
              EXPECT_TRUE(std::binary_search(expected.begin(), expected.end(), row))
                  << "the index names row " << row.Row << " of page " << row.Page << ", not a live row of the key";
            }
            if (!seek) {
              ++declined;
              if (file.rfind("V1997/", 0) == 0) ++declined_jet3;
              continue;
            }
            ++answered;
            if (file.rfind("V1997/", 0) == 0) ++answered_jet3;
            if (kMisreadByLibmdb.contains(table_key)) misread_answered.insert(table_key);
            EXPECT_EQ(*seek, expected);
            if (!seek->empty()) continue;
            // "Not found" from the index: the entries beside the key's place
            // name rows that hold the keys they give.
            if (key_of_slot.empty()) {
              EXPECT_TRUE(neighbours.empty());
              continue;
            }
            EXPECT_FALSE(neighbours.empty());
            for (const IndexEntry& neighbour : neighbours) {
              auto found = key_of_slot.find(neighbour.Row);
              ASSERT_NE(found, key_of_slot.end()) << "a neighbour names no row of the scan";
              ASSERT_EQ(neighbour.Key.size(), width);
              for (std::size_t k = 0; k < width; ++k) EXPECT_EQ(found->second[k], neighbour.Key[k]);
            }
            ++confirmed_absent;
          }
        }
      }
    }
  }
  std::cout << "corpus seek: " << tables << " tables (" << skipped << " skipped), " << indexes << " indexes, " << keys
            << " keys, " << answered << " answered (" << confirmed_absent
            << " of them absent keys confirmed by their neighbours), " << declined << " declined; in Jet 3 files "
            << answered_jet3 << " answered and " << declined_jet3 << " declined; " << misread_read.size()
            << " tables whose index definitions libmdb misreads, " << misread_answered.size() << " of them answered\n";
  EXPECT_EQ(skipped, 0u);
  EXPECT_EQ(misread_read, kMisreadByLibmdb);
  EXPECT_EQ(misread_answered, (std::set<std::string>{"V2000/delColTestV2000|Table1", "V2003/delColTestV2003|Table1"}));
  // Both formats have indexes the seek reads; a seek that declined them all
  // would show nothing.
  EXPECT_GT(answered - answered_jet3, 100u);
  EXPECT_GT(answered_jet3, 100u);
}

}  // namespace
}  // namespace vorbaxen
