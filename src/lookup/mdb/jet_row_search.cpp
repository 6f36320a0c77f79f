// The row search of JetReader: through the index where the table has a
// fitting one, otherwise by reading every page of the table.

#include <algorithm>
#include <string>

#include "core/little_endian.h"
#include "core/run_failure.h"
#include "lookup/column_conversion.h"
#include "lookup/mdb/jet_index_seek.h"
#include "lookup/mdb/jet_reader.h"
#include "lookup/mdb/row_search_rules.h"

namespace vorbaxen {

UsageMap JetReader::PageMap() {
  const std::string referrer = "the page map of table " + table_name_;
  auto read = [this, referrer](std::uint32_t page) {
    map_page_ = file_->Page(page, referrer);
    return std::span<const std::uint8_t>(*map_page_);
  };
  return UsageMap(map_, file_->PageSize(), file_->PageCount(), read, referrer);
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
  return vorbaxen::CountShortfall(
      tally, table_->RowCount, file_->PageCount(), [&](std::uint32_t page) { return page_map.Lists(page); },
      [&](std::uint32_t page) { return DataPage(page) != nullptr; });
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

ScanTally JetReader::ScanRows(const RowVisit& visit) {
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
  const RowPointer target = MovedRowTarget(pointer);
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

}  // namespace vorbaxen
