// JetReader: the lookup over this program's own reading of the file: opening
// the file and its catalog, finding a table and its key columns, and reading
// a whole table. The search is in jet_row_search.cpp, the values in
// jet_reader_values.cpp; the rules they follow that need no reader (the page
// map, the index tree, the memo chain, the count proof, the value decoders)
// each live in a file of their own.

#include "lookup/mdb/jet_reader.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "core/little_endian.h"
#include "core/run_failure.h"
#include "core/text.h"
#include "lookup/column_conversion.h"
#include "lookup/mdb/database_file.h"
#include "lookup/mdb/row_search_rules.h"
#include "lookup/mdb/value_decoding.h"

namespace vorbaxen {

JetReader::JetReader(RowSearch row_search) : row_search_(row_search) {}

JetReader::~JetReader() {
  CloseResult();
  CloseConnection();
}

void JetReader::Open(const std::string& database_file, const std::function<void()>& once_opened) {
  CloseResult();
  CloseConnection();
  const std::string path = RequireDatabaseFile(database_file);
  // Open only once the catalog is read: a file whose catalog cannot be read
  // has no tables to look up.
  auto file = std::make_unique<JetFile>(path, once_opened);
  catalog_ = std::make_unique<JetCatalog>(*file);
  file_ = std::move(file);
}

std::vector<std::string> JetReader::ColumnNames() const {
  std::vector<std::string> names;
  if (!table_) return names;
  for (const JetColumn& column : table_->Columns) names.push_back(column.Name);
  return names;
}

int JetReader::FindColumn(const std::string& name) const {
  for (std::size_t i = 0; i < table_->Columns.size(); ++i) {
    if (EqualsIgnoringCase(table_->Columns[i].Name, name)) return static_cast<int>(i);
  }
  return -1;
}

void JetReader::LoadTable(const std::string& table_name) {
  if (file_ == nullptr || catalog_ == nullptr) throw RunFailure("the database is not open");
  CloseResult();
  const CatalogEntry* entry = catalog_->FindTable(table_name);
  table_name_ = entry == nullptr ? table_name : entry->Name;
  if (entry == nullptr) catalog_->RaiseTableNotFound(table_name_);
  JetTable table = ReadTableDefinition(*file_, entry->DefinitionPage(), table_name_);
  // Both maps are named by their rows, which must be there; the page map's
  // row is the map.
  for (std::uint32_t pointer : {table.UsageMap, table.FreeSpaceMap}) {
    const RowPointer map = DecodeRowPointer(pointer);
    JetPage holder = file_->Page(map.Page, table.DefinitionName);
    std::optional<std::uint16_t> rows = file_->RowCount(*holder);
    std::optional<RowSlot> slot = file_->Slot(*holder, map.Row);
    if (!rows || map.Row >= *rows || !slot || !slot->LiesInPage(holder->size())) {
      throw RunFailure(table.DefinitionName + " refers to row " + std::to_string(map.Row) + " of page " +
                       std::to_string(map.Page) + " for its page map, which does not exist: the file is damaged");
    }
    if (pointer == table.UsageMap) {
      map_.assign(holder->begin() + static_cast<std::ptrdiff_t>(slot->Start),
                  holder->begin() + static_cast<std::ptrdiff_t>(slot->End));
    }
  }
  if (table.Columns.empty()) throw RunFailure("the columns of table " + table_name_ + " cannot be read");
  table_ = std::move(table);
}

void JetReader::Execute(const VlanKey& key) {
  key_ = key;
  used_index_ = false;
  PrepareVlanTable();
  FindRow(key);
}

void JetReader::PrepareVlanTable() {
  LoadTable("VLAN");
  for (std::string_view name : {kRecNoColumn, kIfIndexColumn}) {
    const int index = FindColumn(std::string(name));
    if (index < 0) throw RunFailure("table VLAN has no column " + std::string(name));
    const JetColumn& column = table_->Columns[static_cast<std::size_t>(index)];
    if (!ComparesWithNumber(column.Type)) {
      throw RunFailure("column " + std::string(name) + " of table VLAN holds " + TypeName(column.Type) +
                       ", which cannot be compared with a number (data type mismatch)");
    }
    (name == kRecNoColumn ? rec_no_column_ : if_index_column_) = index;
  }
}

bool JetReader::EndOfResult() const { return at_end_; }

std::uint32_t JetReader::TableRowCount() const { return table_ ? table_->RowCount : 0; }

std::optional<std::string> JetReader::ReadTable(const std::string& table_name,
                                                std::span<const std::string> column_names, TableVisitor& visitor) {
  LoadTable(table_name);
  std::vector<int> asked;  // indexes into the table's columns, in the order asked
  std::vector<std::string> names;
  if (column_names.empty()) {
    names = ColumnNames();
    for (int i = 0; i < static_cast<int>(names.size()); ++i) asked.push_back(i);
  } else {
    for (const std::string& name : column_names) {
      const int index = FindColumn(name);
      if (index < 0) throw RunFailure("table " + table_name_ + " has no column " + name);
      asked.push_back(index);
      names.push_back(table_->Columns[static_cast<std::size_t>(index)].Name);
    }
  }
  visitor.Columns(names);

  std::vector<TableValue> values(asked.size());
  bool stopped = false;
  ScanTally tally = ScanRows([&](const StoredRow& stored, const std::vector<CrackedField>& fields) {
    for (std::size_t i = 0; i < asked.size(); ++i) {
      const auto column = static_cast<std::size_t>(asked[i]);
      values[i].Failure.reset();
      try {
        values[i].Value = Decode(table_->Columns[column], fields[column], stored.Bytes);
      } catch (const RunFailure& failure) {
        values[i].Value = NullValue{};
        values[i].Failure = failure.what();
      }
    }
    stopped = !visitor.Row(stored.Slot, values);
    return !stopped;
  });
  std::optional<std::string> shortfall;
  if (!stopped) {
    UsageMap page_map = PageMap();
    shortfall = CountShortfall(tally, page_map);
  }
  CloseResult();
  return shortfall;
}

void JetReader::CloseResult() {
  table_.reset();
  map_.clear();
  map_page_.reset();
  at_end_ = true;
  row_page_.reset();
  fields_.clear();
}

void JetReader::CloseConnection() {
  catalog_.reset();
  file_.reset();
}

}  // namespace vorbaxen
