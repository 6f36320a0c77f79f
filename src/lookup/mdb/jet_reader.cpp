// JetReader: MdbReader's lookup over this program's own reading of the file.
// Each rule is MdbReader's (row_search.cpp, row_values.cpp, mdb_reader.cpp);
// where the two readers can share a rule, it lives in one place both call
// (the page map, the index tree, the memo chain, the value decoders).

#include "lookup/mdb/jet_reader.h"

#include <algorithm>
#include <string>

#include "core/little_endian.h"
#include "core/run_failure.h"
#include "core/text.h"
#include "lookup/column_conversion.h"
#include "lookup/mdb/database_file.h"
#include "lookup/mdb/jet_index_seek.h"
#include "lookup/mdb/long_value.h"
#include "lookup/mdb/value_decoding.h"

namespace vorbaxen {

namespace {

// A slot that points to a row's new place holds the row's number there, then
// its page in three bytes.
constexpr std::size_t kMovedRowPointerSize = 4;

// The key columns: a comparison with a number needs a number, a Yes/No or
// a Decimal.
bool ComparesWithNumber(JetType type) {
  switch (type) {
    case JetType::Byte: case JetType::Integer: case JetType::LongInteger: case JetType::Currency:
    case JetType::Single: case JetType::Double: case JetType::YesNo: case JetType::Decimal:
      return true;
    default:
      return false;
  }
}

}  // namespace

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
  if (entry == nullptr) throw RunFailure("the database has no table " + table_name_);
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
  for (const char* name : {"RecNo", "IfIndex"}) {
    const int index = FindColumn(name);
    if (index < 0) throw RunFailure(std::string("table VLAN has no column ") + name);
    const JetColumn& column = table_->Columns[static_cast<std::size_t>(index)];
    if (!ComparesWithNumber(column.Type)) {
      throw RunFailure(std::string("column ") + name + " of table VLAN holds " + TypeName(column.Type) +
                       ", which cannot be compared with a number (data type mismatch)");
    }
    (std::string(name) == "RecNo" ? rec_no_column_ : if_index_column_) = index;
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

// ---- The row search ---------------------------------------------------------

UsageMap JetReader::PageMap() {
  const std::string whose = "the page map of table " + table_name_;
  auto read = [this, whose](std::uint32_t page) {
    map_page_ = file_->Page(page, whose);
    return std::span<const std::uint8_t>(*map_page_);
  };
  return UsageMap(map_, file_->PageSize(), file_->PageCount(), read, whose);
}

void JetReader::FindRow(const VlanKey& key) {
  // The map is checked before anything else is read, but only the parts of
  // it that the search needs.
  UsageMap page_map = PageMap();

  // The entries the seek read: the rows it names for the key, and the
  // entries beside the key's place. Whatever the seek answers, each must be
  // a live row of its key before the lookup may answer "not found".
  std::vector<RowPointer> named;
  std::vector<IndexEntry> neighbours;
  const JetIndex* index = row_search_ == RowSearch::UseIndex ? FindVlanKeyIndex(*table_, &index_covers_if_index_) : nullptr;
  if (index != nullptr) {
    const std::int32_t sought[] = {key.RecNo, key.IfIndex};
    std::optional<std::vector<RowPointer>> candidates = SeekJetIndexRows(
        *file_, *table_, *index, std::span<const std::int32_t>(sought, index_covers_if_index_ ? 2 : 1), &neighbours,
        &named);
    // An index that points at a page the map does not give the table
    // disagrees with the scan; the scan decides. So does an index that has
    // no entry for the key and whose entries beside its place name rows
    // that do not hold the keys it gives them.
    if (candidates &&
        std::all_of(candidates->begin(), candidates->end(),
                    [&](const RowPointer& candidate) { return page_map.Lists(candidate.Page); }) &&
        (!candidates->empty() || NeighboursHoldTheirKeys(neighbours, page_map))) {
      used_index_ = true;
      if (candidates->empty()) return;
      // Several rows may share the key: the one a scan would meet first wins.
      std::sort(candidates->begin(), candidates->end());
      for (const RowPointer& candidate : *candidates) {
        if (TryRow(candidate.Page, candidate.Row, PageOrigin::Index)) return;
      }
      // The index names rows for the key and none of them holds a live row:
      // the scan decides.
      used_index_ = false;
    }
  }

  ScanTally tally = ScanRows([&](const StoredRow& stored, const std::vector<CrackedField>& fields) {
    if (!HoldsKey(stored, fields, PageOrigin::Scan)) return true;
    Keep(stored, fields);
    return false;
  });
  if (!at_end_) return;
  // A row that holds the key is the answer whatever else is wrong; "not
  // found" is one only when the file shows every row met.
  if (std::optional<std::string> shortfall = CountShortfall(tally, page_map)) {
    throw RunFailure("the definition of table " + table_name_ + " " + *shortfall + ": the file is damaged");
  }
  RequireIndexEntriesMet(named, neighbours, page_map);
}

std::optional<std::string> JetReader::CountShortfall(const ScanTally& tally, UsageMap& page_map) {
  // The table's definition keeps its count of rows, and the scan met as
  // many, or the rows it met are not the table (see MdbReader).
  const std::uint64_t counted = table_->RowCount;
  if (tally.Rows == counted) return std::nullopt;
  std::string text = "counts " + std::to_string(counted) + " rows, the scan met " + std::to_string(tally.Rows);
  if (tally.Rows > counted) return text + "; the scan went past that count on page " + std::to_string(tally.PastCount);
  // A data page of the table that the map does not list holds rows the
  // scan could not meet; the others are looked at only now, as the file is
  // damaged.
  for (std::uint32_t page = 1; page < file_->PageCount(); ++page) {
    if (page_map.Lists(page)) continue;
    if (DataPage(page) == nullptr) continue;
    return text + "; page " + std::to_string(page) + " holds rows of the table that the map leaves out";
  }
  if (tally.FirstPassedOver == 0) return text;
  return text + "; page " + std::to_string(tally.FirstPassedOver) +
         " is the first with a row slot that the scan passes over";
}

void JetReader::RequireIndexEntriesMet(const std::vector<RowPointer>& named, const std::vector<IndexEntry>& neighbours,
                                       UsageMap& page_map) {
  // The scan met no row of the key: a row the index names for it is one
  // the scan did not meet, and the index or the page is not what it was
  // written as.
  for (const RowPointer& row : named) {
    if (!page_map.Lists(row.Page)) {
      throw RunFailure("the index of table " + table_name_ + " names " + RowName(row) +
                       " for the key sought, on a page its page map does not list: the file is damaged");
    }
    std::optional<StoredRow> stored = LocateRow(row.Page, row.Row, PageOrigin::Index);
    if (!stored) {
      throw RunFailure("the index of table " + table_name_ + " names " + RowName(row) +
                       " for the key sought, but the slot holds no live row: the file is damaged");
    }
    if (HoldsKey(*stored, CrackRow(*stored), PageOrigin::Index)) {
      throw RunFailure("the index of table " + table_name_ + " names " + RowName(row) +
                       " for the key sought, and the row holds it, but the scan did not meet it: the file is damaged");
    }
  }
  if (!neighbours.empty() && !NeighboursHoldTheirKeys(neighbours, page_map)) {
    throw RunFailure("the index of table " + table_name_ +
                     " names rows beside the key sought that do not hold the keys it gives them: the file is damaged");
  }
}

bool JetReader::NeighboursHoldTheirKeys(const std::vector<IndexEntry>& neighbours, UsageMap& page_map) {
  // An index of no entries is right only for a table of no rows.
  if (neighbours.empty()) return table_->RowCount == 0;
  for (const IndexEntry& entry : neighbours) {
    if (!page_map.Lists(entry.Row.Page)) return false;
    std::optional<StoredRow> stored = LocateRow(entry.Row.Page, entry.Row.Row, PageOrigin::Index);
    if (!stored) return false;
    const std::vector<CrackedField>& fields = CrackRow(*stored);
    const int columns[] = {rec_no_column_, if_index_column_};
    for (std::size_t i = 0; i < entry.Key.size() && i < 2; ++i) {
      std::optional<ColumnValue> value = KeyValue(columns[i], *stored, fields);
      if (!value) return false;
      ColumnValue expected = entry.Key[i] ? ColumnValue(std::int64_t{*entry.Key[i]}) : ColumnValue(NullValue{});
      if (*value != expected) return false;
    }
  }
  return true;
}

JetReader::ScanTally JetReader::ScanRows(const RowVisit& visit) {
  // A page the map lists as the table's own that holds none of its rows is
  // a page overwritten or zeroed: the rows it held cannot be told from rows
  // that are not there.
  ScanTally tally;
  const TablePageList map = PageMap().Pages();
  for (std::uint32_t page : map.Pages) {
    JetPage bytes = DataPage(page);
    if (bytes == nullptr) {
      if (map.Kind == PageMapKind::Unknown) continue;
      throw RunFailure("the page map of table " + table_name_ + " lists page " + std::to_string(page) +
                       ", which holds no rows of the table: the file is damaged");
    }
    const std::uint16_t rows = ReadLittle16(bytes->data() + file_->Layout().DataRowCount);
    if (rows > 0xFF) {
      throw RunFailure("page " + std::to_string(page) + " of table " + table_name_ + " is damaged: it claims " +
                       std::to_string(rows) + " rows");
    }
    for (std::uint16_t row = 0; row < rows; ++row) {
      std::optional<StoredRow> stored = LocateRow(page, row, PageOrigin::Scan);
      if (!stored) {
        if (tally.FirstPassedOver == 0) tally.FirstPassedOver = page;
        continue;
      }
      if (++tally.Rows == std::uint64_t{table_->RowCount} + 1) tally.PastCount = page;
      if (!visit(*stored, CrackRow(*stored))) return tally;
    }
  }
  return tally;
}

JetPage JetReader::DataPage(std::uint32_t page) {
  JetPage bytes = file_->Page(page, "table " + table_name_);
  return IsDataPageOf(bytes->data(), table_->DefinitionPage) ? bytes : nullptr;
}

std::optional<RowSlot> JetReader::ReadSlot(const JetPage& page, std::uint16_t row) const {
  std::optional<RowSlot> slot = file_->Slot(*page, row);
  if (!slot || !slot->LiesInPage(page->size())) return std::nullopt;
  return slot;
}

std::string JetReader::RowName(const RowPointer& where) const { return vorbaxen::RowName(where, table_name_); }

std::optional<JetReader::StoredRow> JetReader::LocateRow(std::uint32_t page, std::uint16_t row, PageOrigin origin) {
  const RowPointer slot{page, row};
  JetPage bytes = DataPage(page);
  if (origin == PageOrigin::Index && bytes == nullptr) {
    throw RunFailure("the index of table " + table_name_ + " points to page " + std::to_string(page) +
                     ", which holds no rows of the table: the file is damaged");
  }
  if (bytes == nullptr) bytes = file_->Page(page, "table " + table_name_);
  auto rows_of = [&](const JetPage& of) { return ReadLittle16(of->data() + file_->Layout().DataRowCount); };
  if (row >= rows_of(bytes)) {
    throw RunFailure("the index of table " + table_name_ + " points to " + RowName(slot) +
                     ", which does not exist: the file is damaged");
  }
  StoredRow stored;
  stored.Slot = slot;
  stored.Page = page;
  stored.Bytes = bytes;
  std::optional<RowSlot> place = ReadSlot(bytes, row);
  if (!place) throw RunFailure(RowName(slot) + " is damaged: its place on the page is invalid");
  stored.Start = place->Start;
  stored.Length = place->End - place->Start;
  if (stored.Length == 0 || place->SkippedByScan()) return std::nullopt;
  if (!place->PointsToNewPlace()) return stored;

  // The row lives on: one hop, as Access writes it; a pointer to another
  // pointer, or to a slot that holds nothing, is not a moved row.
  if (stored.Length < kMovedRowPointerSize) {
    throw RunFailure(RowName(slot) + " is damaged: it is marked as moved but too short to say where to");
  }
  const std::uint8_t* pointer = bytes->data() + stored.Start;
  const RowPointer target{static_cast<std::uint32_t>(pointer[1] | pointer[2] << 8 | pointer[3] << 16), pointer[0]};
  auto broken = [&](const std::string& why) {
    return RunFailure(RowName(slot) + " is marked as moved to row " + std::to_string(target.Row) + " of page " +
                      std::to_string(target.Page) + ", " + why + ": the file is damaged");
  };
  JetPage target_bytes = DataPage(target.Page);
  if (target_bytes == nullptr) throw broken("which holds no rows of the table");
  if (target.Row >= rows_of(target_bytes)) throw broken("which does not exist");
  stored.Page = target.Page;
  stored.Bytes = target_bytes;
  place = ReadSlot(target_bytes, target.Row);
  if (!place) throw broken("whose place is invalid");
  stored.Start = place->Start;
  stored.Length = place->End - place->Start;
  if (stored.Length == 0 || place->PointsToNewPlace()) throw broken("which holds no row");
  return stored;
}

const std::vector<CrackedField>& JetReader::CrackRow(const StoredRow& stored) {
  vorbaxen::CrackRow(*table_, file_->Version(), *stored.Bytes, stored.Start, stored.Start + stored.Length,
                     crack_buffer_, RowName(stored.Slot));
  return crack_buffer_;
}

bool JetReader::HoldsKey(const StoredRow& stored, const std::vector<CrackedField>& fields, PageOrigin origin) {
  auto matches = [&](int column, std::int32_t wanted) {
    std::optional<ColumnValue> value = KeyValue(column, stored, fields);
    if (!value) throw RunFailure(RowName(stored.Slot) + " is damaged: its key value cannot be read");
    // A Null matches no number.
    return KeyNumber(*value) == wanted;
  };
  bool rec_no_matches = matches(rec_no_column_, key_.RecNo);
  bool if_index_matches = matches(if_index_column_, key_.IfIndex);
  // The index named this row for the key: a row that holds another key
  // means that the index or the page is not what it was written as.
  if (origin == PageOrigin::Index && (!rec_no_matches || (index_covers_if_index_ && !if_index_matches))) {
    throw RunFailure("the index of table " + table_name_ + " names row " + std::to_string(stored.Slot.Row) +
                     " of page " + std::to_string(stored.Slot.Page) +
                     " for the key sought, but the row holds another key: the file is damaged");
  }
  return rec_no_matches && if_index_matches;
}

bool JetReader::TryRow(std::uint32_t page, std::uint16_t row, PageOrigin origin) {
  std::optional<StoredRow> stored = LocateRow(page, row, origin);
  if (!stored) return false;
  const std::vector<CrackedField>& fields = CrackRow(*stored);
  if (!HoldsKey(*stored, fields, origin)) return false;
  Keep(*stored, fields);
  return true;
}

void JetReader::Keep(const StoredRow& stored, const std::vector<CrackedField>& fields) {
  row_page_ = stored.Bytes;
  fields_ = fields;
  row_ = stored.Slot;
  at_end_ = false;
}

// ---- The values -------------------------------------------------------------

ColumnValue JetReader::Field(const std::string& column_name) {
  if (at_end_) throw RunFailure("the result has no current row");
  const int column = FindColumn(column_name);
  if (column < 0) throw RunFailure("the result has no column " + column_name);
  const auto index = static_cast<std::size_t>(column);
  if (index >= fields_.size()) throw RunFailure("the row holds no value for column " + column_name);
  return Decode(table_->Columns[index], fields_[index], row_page_);
}

std::optional<ColumnValue> JetReader::KeyValue(int column, const StoredRow& stored,
                                               const std::vector<CrackedField>& fields) const {
  if (column < 0 || static_cast<std::size_t>(column) >= fields.size()) return std::nullopt;
  const CrackedField& field = fields[static_cast<std::size_t>(column)];
  const JetColumn& definition = table_->Columns[static_cast<std::size_t>(column)];
  if (definition.Type == JetType::YesNo) return ColumnValue(field.Truth);
  if (!field.Stored || field.IsNull) return ColumnValue(NullValue{});
  if (field.Start > stored.Bytes->size() || field.Size > stored.Bytes->size() - field.Start) return std::nullopt;
  const std::uint8_t* bytes = stored.Bytes->data() + field.Start;
  std::size_t expected = NumberSize(definition.Type);
  if (expected != 0 && field.Size == expected) return DecodeNumber(definition.Type, bytes);
  if (definition.Type == JetType::Decimal && field.Size == kDecimalSize) {
    return DecodeDecimal(bytes, definition.Precision, definition.Scale, definition.Name);
  }
  return std::nullopt;
}

ColumnValue JetReader::Decode(const JetColumn& column, const CrackedField& field, const JetPage& page) {
  const std::string& name = column.Name;
  // A Yes/No is its null bit, so one the row does not store is No: Jet has
  // no Null Yes/No.
  if (column.Type == JetType::YesNo) return ColumnValue(field.Truth);
  if (!field.Stored || field.IsNull) return ColumnValue(NullValue{});
  if (field.Start > page->size() || field.Size > page->size() - field.Start) {
    throw RunFailure("the stored value of column " + name + " lies outside its page: the row is damaged");
  }
  const std::uint8_t* bytes = page->data() + field.Start;
  const std::size_t size = field.Size;
  auto expect_size = [&](std::size_t expected) {
    if (size != expected) {
      throw RunFailure("the stored value of column " + name + " has " + std::to_string(size) + " bytes, not " +
                       std::to_string(expected) + ": the row is damaged");
    }
  };
  switch (column.Type) {
    case JetType::Byte: case JetType::Integer: case JetType::LongInteger: case JetType::Currency:
    case JetType::Single: case JetType::Double:
      expect_size(NumberSize(column.Type));
      return DecodeNumber(column.Type, bytes);
    case JetType::Decimal:
      expect_size(kDecimalSize);
      return DecodeDecimal(bytes, column.Precision, column.Scale, name);
    case JetType::DateTime: {
      expect_size(kDateSize);
      std::optional<DateTime> date = DecodeDate(bytes);
      if (!date) throw RunFailure("the stored date of column " + name + " is out of range: the row is damaged");
      return ColumnValue(*date);
    }
    case JetType::Text:
      return ColumnValue(file_->Text(std::span<const std::uint8_t>(bytes, size)));
    case JetType::Memo:
      return ColumnValue(ReadMemo(column, std::span<const std::uint8_t>(bytes, size)));
    case JetType::ReplicationId:
      expect_size(kGuidSize);
      return ColumnValue(GuidText(bytes));
    default:
      throw RunFailure("column " + name + " holds " + TypeName(column.Type) + ", which this reader cannot read");
  }
}

std::string JetReader::ReadMemo(const JetColumn& column, std::span<const std::uint8_t> field) {
  JetPage held;
  const LongValuePageReader read = [&](std::uint32_t page, const std::string& whose) {
    held = file_->Page(page, whose);
    return std::span<const std::uint8_t>(*held);
  };
  std::vector<std::uint8_t> bytes = ReadMemoBytes(field, column.Name, table_name_, read, file_->Layout().DataRowCount);
  return file_->Text(bytes);
}

}  // namespace vorbaxen
