// The row search of MdbReader: through the index where the table has a
// fitting one, otherwise by reading every page of the table. The scan reads
// the rows as Jet does; see LocateRow.

#include <algorithm>
#include <span>
#include <string>

#include "core/little_endian.h"
#include "core/run_failure.h"
#include "lookup/column_conversion.h"
#include "lookup/mdb/jet_page.h"
#include "lookup/mdb/mdb_reader.h"
#include "lookup/mdb/page_bounds.h"
#include "lookup/mdb/page_map.h"
#include "lookup/mdb/row_search_rules.h"
#include "platform/linux/reader_process.h"

namespace vorbaxen {

void MdbReader::FindRow(const VlanKey& key) {
  // The map is checked before anything else is read, but only the parts of
  // it that the search needs: an indexed lookup costs the same in a file of
  // a million rows as in one of a thousand.
  TablePageMap page_map(mdb_, *table_, file_pages_);

  // The entries the seek read: the rows it names for the key, and the
  // entries beside the key's place. Whatever the seek answers, each must be
  // a live row of its key before the lookup may answer "not found".
  std::vector<RowPointer> named;
  std::vector<IndexEntry> neighbours;
  if (row_search_ == RowSearch::UseIndex && ReadIndexDefinitions()) {
    FindVlanKeyIndex(table_, &index_covers_if_index_);
    std::optional<std::vector<RowPointer>> candidates =
        SeekVlanRows(table_, key.RecNo, key.IfIndex, &neighbours, &named);
    // An index that points at a page the map does not give the table
    // disagrees with the scan; the scan decides. So does an index that has
    // no entry for the key and whose entries beside its place name rows
    // that do not hold the keys it gives them: "not found" is then no more
    // than the index's word.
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
      // The index names rows for the key and none of them holds a live
      // row: the scan decides, and the rows named are damage unless it
      // meets the key.
      used_index_ = false;
    }
  }

  ScanTally tally = ScanRows([&](const StoredRow& stored, std::span<const MdbField> fields) {
    if (!HoldsKey(stored, fields, PageOrigin::Scan)) return true;
    page_.assign(mdb_->pg_buf, mdb_->pg_buf + mdb_->fmt->pg_size);
    KeepFields(fields);
    row_ = stored.Slot;
    at_end_ = false;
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

std::optional<std::string> MdbReader::CountShortfall(const ScanTally& tally, TablePageMap& page_map) {
  const std::string whose = "table " + table_name_;
  const auto table_page = static_cast<std::uint32_t>(table_->entry->table_pg);
  return vorbaxen::CountShortfall(
      tally, table_->num_rows, file_pages_, [&](std::uint32_t page) { return page_map.Lists(page); },
      [&](std::uint32_t page) {
        ReadAlternatePageInFile(mdb_, page, file_pages_, whose.c_str());
        return IsDataPageOf(mdb_->alt_pg_buf, table_page);
      });
}

void MdbReader::RequireIndexEntriesMet(const std::vector<RowPointer>& named, const std::vector<IndexEntry>& neighbours,
                                       TablePageMap& page_map) {
  // The scan met no row of the key. A row the index names for it is then
  // one the scan did not meet: a slot passed over, gone, or holding another
  // key all say that the index or the page is not what it was written as.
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
    // A row of another key raises here; a row of the key was met by the
    // scan unless the file is damaged.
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

bool MdbReader::ReadIndexDefinitions() {
  // libmdb misreads the index definitions of some tables Access changed (an
  // index dropped leaves a gap in their numbers) and says so only by
  // printing. The file is sound, but those definitions are not to be
  // trusted, so the scan finds the row; the words are kept from the
  // caller's terminal and from the report of damage.
  platform::StandardErrorCapture capture;
  mdb_read_indices(table_);
  return capture.Text().empty() && table_->indices != nullptr;
}

bool MdbReader::NeighboursHoldTheirKeys(const std::vector<IndexEntry>& neighbours, TablePageMap& page_map) {
  // An index of no entries is right only for a table of no rows.
  if (neighbours.empty()) return table_->num_rows == 0;
  for (const IndexEntry& entry : neighbours) {
    if (!page_map.Lists(entry.Row.Page)) return false;
    std::optional<StoredRow> stored = LocateRow(entry.Row.Page, entry.Row.Row, PageOrigin::Index);
    if (!stored) return false;
    std::span<const MdbField> fields = CrackRow(*stored);
    const int columns[] = {rec_no_column_, if_index_column_};
    for (std::size_t i = 0; i < entry.Key.size() && i < 2; ++i) {
      std::optional<ColumnValue> value = KeyValue(columns[i], fields);
      if (!value) return false;
      ColumnValue expected = entry.Key[i] ? ColumnValue(std::int64_t{*entry.Key[i]}) : ColumnValue(NullValue{});
      if (*value != expected) return false;
    }
  }
  return true;
}

ScanTally MdbReader::ScanRows(
    const std::function<bool(const StoredRow&, std::span<const MdbField>)>& visit) {
  // A page the map lists as the table's own that holds none of its rows is
  // a page overwritten or zeroed: the rows it held cannot be told from rows
  // that are not there.
  ScanTally tally;
  const TablePageList map = TablePages(mdb_, *table_, file_pages_);
  for (std::uint32_t page : map.Pages) {
    if (!ReadPage(page)) {
      if (map.Kind == PageMapKind::Unknown) continue;
      throw RunFailure("the page map of table " + table_name_ + " lists page " + std::to_string(page) +
                       ", which holds no rows of the table: the file is damaged");
    }
    int rows = mdb_get_int16(mdb_->pg_buf, mdb_->fmt->row_count_offset);
    if (rows < 0 || rows > 0xFF) {
      throw RunFailure("page " + std::to_string(page) + " of table " + table_name_ + " is damaged: it claims " +
                       std::to_string(rows) + " rows");
    }
    for (int row = 0; row < rows; ++row) {
      // A moved row read on its new page took the buffer away.
      if (mdb_->cur_pg != page) ReadPage(page);
      std::optional<StoredRow> stored = LocateRow(page, static_cast<std::uint16_t>(row), PageOrigin::Scan);
      if (!stored) {
        if (tally.FirstPassedOver == 0) tally.FirstPassedOver = page;
        continue;
      }
      if (++tally.Rows == std::uint64_t{table_->num_rows} + 1) tally.PastCount = page;
      if (!visit(*stored, CrackRow(*stored))) return tally;
    }
  }
  return tally;
}

bool MdbReader::ReadPage(std::uint32_t page) {
  const std::string whose = "table " + table_name_;
  if (mdb_->cur_pg != page) {
    ReadPageInFile(mdb_, page, file_pages_, whose.c_str());
  } else {
    RequirePageInFile(page, file_pages_, whose.c_str());
  }
  return IsDataPageOf(mdb_->pg_buf, static_cast<std::uint32_t>(table_->entry->table_pg));
}

std::optional<RowSlot> MdbReader::ReadSlot(std::uint16_t row) const {
  const auto page_size = static_cast<std::size_t>(mdb_->fmt->pg_size);
  std::optional<RowSlot> slot = ReadRowSlot(std::span<const std::uint8_t>(mdb_->pg_buf, page_size),
                                            static_cast<std::size_t>(mdb_->fmt->row_count_offset), row);
  if (!slot || !slot->LiesInPage(page_size)) return std::nullopt;
  return slot;
}

std::string MdbReader::RowName(const RowPointer& where) const {
  return "row " + std::to_string(where.Row) + " of page " + std::to_string(where.Page) + " of table " + table_name_;
}

std::optional<MdbReader::StoredRow> MdbReader::LocateRow(std::uint32_t page, std::uint16_t row, PageOrigin origin) {
  const RowPointer slot{page, row};
  if (origin == PageOrigin::Index && !ReadPage(page)) {
    throw RunFailure("the index of table " + table_name_ + " points to page " + std::to_string(page) +
                     ", which holds no rows of the table: the file is damaged");
  }
  int rows = mdb_get_int16(mdb_->pg_buf, mdb_->fmt->row_count_offset);
  if (row >= rows) {
    throw RunFailure("the index of table " + table_name_ + " points to " + RowName(slot) +
                     ", which does not exist: the file is damaged");
  }
  StoredRow stored;
  stored.Slot = slot;
  stored.Page = page;
  std::optional<RowSlot> place = ReadSlot(row);
  if (!place) throw RunFailure(RowName(slot) + " is damaged: its place on the page is invalid");
  stored.Start = static_cast<int>(place->Start);
  stored.Length = place->End - place->Start;
  if (stored.Length == 0 || place->SkippedByScan()) return std::nullopt;
  if (!place->PointsToNewPlace()) return stored;

  // The row lives on: one hop, as Access writes it; a pointer to another
  // pointer, or to a slot that holds nothing, is not a moved row.
  if (stored.Length < kMovedRowPointerSize) {
    throw RunFailure(RowName(slot) + " is damaged: it is marked as moved but too short to say where to");
  }
  const std::uint8_t* pointer = mdb_->pg_buf + stored.Start;
  const RowPointer target = MovedRowTarget(pointer);
  auto broken = [&](const std::string& why) {
    return RunFailure(RowName(slot) + " is marked as moved to row " + std::to_string(target.Row) + " of page " +
                      std::to_string(target.Page) + ", " + why + ": the file is damaged");
  };
  if (!ReadPage(target.Page)) throw broken("which holds no rows of the table");
  if (target.Row >= mdb_get_int16(mdb_->pg_buf, mdb_->fmt->row_count_offset)) throw broken("which does not exist");
  stored.Page = target.Page;
  place = ReadSlot(target.Row);
  if (!place) throw broken("whose place is invalid");
  stored.Start = static_cast<int>(place->Start);
  stored.Length = place->End - place->Start;
  if (stored.Length == 0 || place->PointsToNewPlace()) throw broken("which holds no row");
  return stored;
}

std::span<const MdbField> MdbReader::CrackRow(const StoredRow& stored) {
  // Sized once: filling a fresh buffer of MDB_MAX_COLS fields for every row
  // a scan tries costs more than taking the row apart.
  crack_buffer_.resize(std::max<std::size_t>(table_->num_cols, MDB_MAX_COLS) + 1);
  int count = mdb_crack_row(table_, stored.Start, stored.Length, crack_buffer_.data());
  if (count < 0) throw RunFailure(RowName(stored.Slot) + " is damaged: libmdb cannot take it apart");
  // A row stored before a column was added to the table holds fewer
  // columns than the table now has; Jet reads the others as Null. libmdb
  // fills them too, but takes their null bits from beyond the row's own.
  for (unsigned int i = 0; i < table_->num_cols; ++i) {
    auto* column = static_cast<MdbColumn*>(g_ptr_array_index(table_->columns, i));
    MdbField& field = crack_buffer_[i];
    if (column->col_num < count) continue;
    field.is_null = 1;
    field.value = nullptr;
    field.siz = 0;
    field.start = 0;
    field.colnum = -1;  // no value, not even a Yes/No's null bit
  }
  return std::span<const MdbField>(crack_buffer_.data(), table_->num_cols);
}

bool MdbReader::HoldsKey(const StoredRow& stored, std::span<const MdbField> fields, PageOrigin origin) {
  auto matches = [&](int column, std::int32_t wanted) {
    std::optional<ColumnValue> value = KeyValue(column, fields);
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

bool MdbReader::TryRow(std::uint32_t page, std::uint16_t row, PageOrigin origin) {
  std::optional<StoredRow> stored = LocateRow(page, row, origin);
  if (!stored) return false;
  std::span<const MdbField> fields = CrackRow(*stored);
  if (!HoldsKey(*stored, fields, origin)) return false;
  // The row is kept as a copy of its page: reading a memo or an index moves
  // libmdb's own page buffer on.
  page_.assign(mdb_->pg_buf, mdb_->pg_buf + mdb_->fmt->pg_size);
  KeepFields(fields);
  row_ = stored->Slot;
  at_end_ = false;
  return true;
}

}  // namespace vorbaxen
