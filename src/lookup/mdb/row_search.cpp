// The row search of MdbReader: through the index where the table has a
// fitting one, otherwise by reading every page of the table.

#include <algorithm>
#include <span>
#include <string>

#include "core/little_endian.h"
#include "core/run_failure.h"
#include "lookup/column_conversion.h"
#include "lookup/mdb/mdb_reader.h"
#include "lookup/mdb/page_bounds.h"
#include "lookup/mdb/page_map.h"
#include "lookup/mdb/value_decoding.h"

namespace vorbaxen {

namespace {

constexpr int kOffsetMask = 0x1FFF;
constexpr int kDeletedRow = 0x4000;

}  // namespace

void MdbReader::FindRow(const VlanKey& key) {
  // The map is checked before anything else is read, but only the parts of
  // it that the search needs: an indexed lookup costs the same in a file of
  // a million rows as in one of a thousand.
  TablePageMap page_map(mdb_, *table_, file_pages_);

  if (row_search_ == RowSearch::UseIndex) {
    mdb_read_indices(table_);
    std::optional<std::vector<RowPointer>> candidates = SeekVlanRows(table_, key.RecNo, key.IfIndex);
    // An index that points at a page the map does not give the table
    // disagrees with the scan; the scan decides.
    if (candidates && std::all_of(candidates->begin(), candidates->end(),
                                  [&](const RowPointer& candidate) { return page_map.Lists(candidate.Page); })) {
      used_index_ = true;
      FindVlanKeyIndex(table_, &index_covers_if_index_);
      // Several rows may share the key: the one a scan would meet first wins.
      std::sort(candidates->begin(), candidates->end());
      for (const RowPointer& candidate : *candidates) {
        if (TryRow(candidate.Page, candidate.Row, PageOrigin::Index)) return;
      }
      return;
    }
  }

  // A page the map lists as the table's own that holds none of its rows is
  // a page overwritten or zeroed: the rows it held cannot be told from rows
  // that are not there.
  const bool listed = MapListsItsPages(*table_);
  for (std::uint32_t page : TablePages(mdb_, *table_, file_pages_)) {
    if (!ReadPage(page)) {
      if (!listed) continue;
      throw RunFailure("the page map of table VLAN lists page " + std::to_string(page) +
                       ", which holds no rows of the table: the file is damaged");
    }
    int rows = mdb_get_int16(mdb_->pg_buf, mdb_->fmt->row_count_offset);
    if (rows < 0 || rows > 0xFF) throw RunFailure("page " + std::to_string(page) + " of table VLAN is damaged: it claims " + std::to_string(rows) + " rows");
    for (int row = 0; row < rows; ++row) {
      if (TryRow(page, static_cast<std::uint16_t>(row), PageOrigin::Scan)) return;
    }
  }
}

bool MdbReader::ReadPage(std::uint32_t page) {
  if (mdb_->cur_pg != page) {
    ReadPageInFile(mdb_, page, file_pages_, "table VLAN");
  } else {
    RequirePageInFile(page, file_pages_, "table VLAN");
  }
  return mdb_->pg_buf[0] == MDB_PAGE_DATA &&
         ReadLittle32(mdb_->pg_buf + 4) == static_cast<std::uint32_t>(table_->entry->table_pg);
}

std::optional<ColumnValue> MdbReader::KeyValue(int column, std::span<const MdbField> fields) const {
  for (const MdbField& field : fields) {
    if (field.colnum != column) continue;
    auto* definition = static_cast<MdbColumn*>(g_ptr_array_index(table_->columns, static_cast<unsigned>(column)));
    if (definition->col_type == MDB_BOOL) return ColumnValue(field.is_null == 0);
    if (field.is_null) return ColumnValue(NullValue{});
    const auto* bytes = static_cast<const std::uint8_t*>(field.value);
    const std::uint8_t* page_start = mdb_->pg_buf;
    const std::uint8_t* page_end = page_start + mdb_->fmt->pg_size;
    if (bytes < page_start || field.siz < 0 || bytes + field.siz > page_end) return std::nullopt;
    auto size = static_cast<std::size_t>(field.siz);
    std::size_t expected = NumberSize(definition->col_type);
    if (expected != 0 && size == expected) return DecodeNumber(definition->col_type, bytes);
    if (definition->col_type == MDB_NUMERIC && size == kDecimalSize) {
      return DecodeDecimal(bytes, DecimalPrecision(*definition), DecimalScale(*definition), definition->name);
    }
    return std::nullopt;
  }
  return std::nullopt;
}

bool MdbReader::TryRow(std::uint32_t page, std::uint16_t row, PageOrigin origin) {
  // Only a failure needs the row's name; a scan tries every row.
  auto where = [&] { return "row " + std::to_string(row) + " of page " + std::to_string(page) + " of table VLAN"; };
  if (origin == PageOrigin::Index && !ReadPage(page)) {
    throw RunFailure("the index of table VLAN points to page " + std::to_string(page) +
                     ", which holds no rows of the table: the file is damaged");
  }
  int rows = mdb_get_int16(mdb_->pg_buf, mdb_->fmt->row_count_offset);
  if (row >= rows) throw RunFailure("the index of table VLAN points to " + where() + ", which does not exist: the file is damaged");
  int start = 0;
  std::size_t length = 0;
  if (mdb_find_row(mdb_, row, &start, &length) != 0) throw RunFailure(where() + " is damaged: its place on the page is invalid");
  if (length == 0 || (start & kDeletedRow)) return false;
  start &= kOffsetMask;

  // Sized once: filling a fresh buffer of MDB_MAX_COLS fields for every row
  // a scan tries costs more than taking the row apart.
  crack_buffer_.resize(std::max<std::size_t>(table_->num_cols, MDB_MAX_COLS) + 1);
  int count = mdb_crack_row(table_, start, length, crack_buffer_.data());
  if (count < 0) throw RunFailure(where() + " is damaged: libmdb cannot take it apart");
  const std::span<const MdbField> fields(crack_buffer_.data(),
                                         std::min<std::size_t>(static_cast<std::size_t>(count), table_->num_cols));

  auto matches = [&](int column, std::int32_t wanted) {
    std::optional<ColumnValue> value = KeyValue(column, fields);
    if (!value) throw RunFailure(where() + " is damaged: its key value cannot be read");
    return KeyNumber(*value) == wanted;
  };
  bool rec_no_matches = matches(rec_no_column_, key_.RecNo);
  bool if_index_matches = matches(if_index_column_, key_.IfIndex);
  // The index named this row for the key: a row that holds another key
  // means that the index or the page is not what it was written as.
  if (origin == PageOrigin::Index && (!rec_no_matches || (index_covers_if_index_ && !if_index_matches))) {
    throw RunFailure("the index of table VLAN names row " + std::to_string(row) + " of page " + std::to_string(page) +
                     " for the key sought, but the row holds another key: the file is damaged");
  }
  if (!every_row_ && (!rec_no_matches || !if_index_matches)) return false;

  // The row is kept as a copy of its page: reading a memo or an index moves
  // libmdb's own page buffer on.
  const std::uint8_t* page_start = mdb_->pg_buf;
  auto page_size = static_cast<std::size_t>(mdb_->fmt->pg_size);
  page_.assign(page_start, page_start + page_size);
  fields_.clear();
  for (const MdbField& field : fields) {
    CurrentField current;
    current.column = field.colnum;
    current.is_null = field.is_null != 0;
    const auto* bytes = static_cast<const std::uint8_t*>(field.value);
    if (!current.is_null && field.siz > 0) {
      if (bytes < page_start || bytes + field.siz > page_start + page_size) {
        current.offset = page_size + 1;  // marks a value outside its page
      } else {
        current.offset = static_cast<std::size_t>(bytes - page_start);
        current.size = static_cast<std::size_t>(field.siz);
      }
    }
    fields_.push_back(current);
  }
  row_ = RowPointer{page, row};
  at_end_ = false;
  return true;
}

}  // namespace vorbaxen
