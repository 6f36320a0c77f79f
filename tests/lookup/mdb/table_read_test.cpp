// The whole-table read of the project's reader: every live row once, in the
// order a scan meets them, with the values asked for.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "core/run_failure.h"
#include "lookup/column_conversion.h"
#include "lookup/mdb/jet_file.h"
#include "lookup/mdb/jet_reader.h"
#include "lookup/mdb/jet_table.h"
#include "support/test_support.h"

namespace vorbaxen {
namespace {

using namespace testing;

// Keeps every row as texts: "Null", a value's text, or "failed: ...".
class KeepRows : public TableVisitor {
 public:
  explicit KeepRows(std::size_t stop_after = 0) : stop_after_(stop_after) {}
  void Columns(std::span<const std::string> names) override { names_.assign(names.begin(), names.end()); }
  bool Row(const RowPointer& where, std::span<const TableValue> values) override {
    std::vector<std::string> row;
    for (const TableValue& value : values) {
      if (value.Failure) {
        row.push_back("failed: " + *value.Failure);
      } else if (std::holds_alternative<NullValue>(value.Value)) {
        row.push_back("Null");
      } else {
        row.push_back(ColumnText(value.Value, "value"));
      }
    }
    rows_.push_back(std::move(row));
    slots_.push_back(where);
    return stop_after_ == 0 || rows_.size() < stop_after_;
  }
  std::vector<std::string> names_;
  std::vector<std::vector<std::string>> rows_;
  std::vector<RowPointer> slots_;

 private:
  std::size_t stop_after_;
};

std::string Joined(const std::vector<std::string>& texts) {
  std::string joined;
  for (const std::string& text : texts) joined += (joined.empty() ? "" : "|") + text;
  return joined;
}

// A table Access wrote over time: rows stored before later columns were
// added, and two rows moved to another page when an edit made them longer.
// Jet reads the moved rows at their old slots, so the table's order stays
// the order the rows were written in.
TEST(TableRead, RowsAsAccessLeftThemShortRowsAndMovedRowsInSlotOrder) {
  JetReader reader;
  reader.Open(FixturePath("access-made/short-rows-keys-jet4") + "/Reports.mdb");
  KeepRows rows;
  const std::vector<std::string> asked = {"IpAddr", "IfDescr", "IfAlias", "IfSpeed", "data9", "RecNo", "IfIndex"};
  reader.ReadTable("VLAN", asked, rows);
  EXPECT_EQ(rows.names_, asked);
  const std::vector<std::string> expected = {
      "row1col1|Null|Null|Null|Null|Null|Null",
      "row2col1|row2col3|Null|Null|Null|Null|Null",
      "Null|row3col3|Null|Null|row3col9|Null|Null",
      "row4col1|row4col2|Null|Null|Null|Null|Null",
      "Null|row5col2|Null|Null|Null|Null|Null",
      "Null|row6col2|row6col3|Null|Null|Null|Null",
      "row7col1|Null|Null|row7col7|Null|Null|Null",
  };
  ASSERT_EQ(rows.rows_.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Joined(rows.rows_[i]), expected[i]);
  }
  // The slots come in scan order, each once.
  for (std::size_t i = 1; i < rows.slots_.size(); ++i) EXPECT_LT(rows.slots_[i - 1], rows.slots_[i]);
}

TEST(TableRead, AMissingTableOrColumnIsAFailureBeforeAnyRow) {
  struct Case {
    const char* title;
    const char* table;
    std::vector<std::string> columns;
    const char* failure;
  };
  const Case cases[] = {
      {"no such table", "Interfaces", {}, "the database has no table Interfaces"},
      {"no such column", "VLAN", {"RecNo", "Uptime"}, "table VLAN has no column Uptime"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.title);
    JetReader reader;
    reader.Open(FixturePath("sample") + "/Reports.mdb");
    KeepRows rows;
    try {
      reader.ReadTable(row.table, row.columns, rows);
      ADD_FAILURE() << "no failure";
    } catch (const RunFailure& failure) {
      EXPECT_EQ(std::string(failure.what()), row.failure);
    }
    EXPECT_TRUE(rows.rows_.empty());
  }
}

// The names of every table of the file's catalog, the system's own too; a
// table's kind is the low seven bits of its catalog type.
std::vector<std::string> TableNames(const std::string& file) {
  std::vector<std::string> names;
  JetFile jet(file);
  const JetCatalog catalog(jet);
  for (const CatalogEntry& entry : catalog.Entries()) {
    if ((entry.Type & 0x7F) == kCatalogTable) names.push_back(entry.Name);
  }
  return names;
}

// The whole-table read takes a count of live rows that differs from the
// table definition's for damage. Every user table of every sound file here
// holds as many live rows as its definition counts; the files damaged on
// purpose are left out. Access does not keep the counts of two of its own
// system tables: MSysACEs and MSysQueries hold more live rows than counted
// in several files. No lookup or check reads them. The reader refuses one
// sound file before any table: jet3-code-page-1251 keeps its Jet 3 texts in
// a code page it does not decode; the corpus file it was made from, whose
// tables are the same, is read here.
TEST(TableRead, EveryTableOfEverySoundFileHoldsTheRowsItsDefinitionCounts) {
  std::vector<std::string> files;
  const std::filesystem::path root = FixturePath("");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    std::string relative = std::filesystem::relative(entry.path(), root).string();
    if (entry.path().extension() == ".mdb" && relative.rfind("corrupt/", 0) != 0) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 50u);
  std::size_t tables = 0, unreadable = 0, rows = 0, uncounted = 0, refused = 0;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    std::vector<std::string> names;
    try {
      names = TableNames(file);
    } catch (const RunFailure& failure) {
      EXPECT_EQ(std::filesystem::relative(file, root).string(), "jet3-code-page-1251/Reports.mdb") << failure.what();
      ++refused;
      continue;
    }
    for (const std::string& table : names) {
      SCOPED_TRACE(table);
      JetReader reader;
      reader.Open(file);
      KeepRows kept;
      try {
        std::optional<std::string> shortfall = reader.ReadTable(table, {}, kept);
        if (table == "MSysACEs" || table == "MSysQueries") {
          if (shortfall) ++uncounted;
        } else {
          EXPECT_FALSE(shortfall) << "the definition of table " << table << " " << *shortfall;
        }
        ++tables;
        rows += kept.rows_.size();
      } catch (const RunFailure& failure) {
        // A system table may hold a column of a kind this reader does not
        // take apart; the tables a lookup reads never do.
        EXPECT_TRUE(table.rfind("MSys", 0) == 0) << failure.what();
        ++unreadable;
      }
    }
  }
  std::cout << files.size() << " files: " << tables << " tables, " << rows << " rows; " << uncounted
            << " system tables whose count Access left off; " << unreadable << " system tables that cannot be read; "
            << refused << " file refused\n";
}

}  // namespace
}  // namespace vorbaxen
