#include "lookup/mdb/mdb_index_seek.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <string_view>

#include "core/little_endian.h"
#include "core/run_failure.h"
#include "core/text.h"
#include "lookup/mdb/index_tree_seek.h"
#include "lookup/mdb/jet_page.h"
#include "lookup/mdb/page_bounds.h"
#include "lookup/report_database.h"

// The index pages are read by SeekIndexTree rather than through libmdb's
// index search: that search asks for a collation library Debian's build
// lacks, and it trusts every offset it reads. Here the tree's pages come
// through libmdb's second page buffer.

namespace vorbaxen {

namespace {

bool IsLongKey(const MdbTableDef* table, const MdbIndex* index, unsigned key) {
  const MdbColumn* column = IndexKeyColumn(table, index, key);
  return column != nullptr && column->col_type == MDB_LONGINT;
}

bool IsLongKey(const MdbTableDef* table, const MdbIndex* index, unsigned key, std::string_view name) {
  if (!IsLongKey(table, index, key)) return false;
  const MdbColumn* column = IndexKeyColumn(table, index, key);
  std::string_view column_name(column->name, strnlen(column->name, MDB_MAX_OBJ_NAME + 1));
  return EqualsIgnoringCase(column_name, name);
}

// libmdb keeps nothing in its second page buffer between calls, but the
// seek leaves the handle exactly as it found it all the same.
class AlternateBufferKept {
 public:
  explicit AlternateBufferKept(MdbHandle* mdb) : mdb_(mdb) {
    std::memcpy(saved_.data(), mdb_->alt_pg_buf, kLargestPageSize);
  }
  ~AlternateBufferKept() { std::memcpy(mdb_->alt_pg_buf, saved_.data(), kLargestPageSize); }
  AlternateBufferKept(const AlternateBufferKept&) = delete;
  AlternateBufferKept& operator=(const AlternateBufferKept&) = delete;

 private:
  MdbHandle* mdb_;
  std::array<unsigned char, kLargestPageSize> saved_{};
};

}  // namespace

const MdbIndex* FindVlanKeyIndex(MdbTableDef* table, bool* covers_if_index) {
  if (table == nullptr || table->indices == nullptr || table->columns == nullptr) return nullptr;
  const MdbIndex* recno_only = nullptr;
  for (guint i = 0; i < table->indices->len; ++i) {
    auto* index = static_cast<const MdbIndex*>(g_ptr_array_index(table->indices, i));
    // Foreign-key entries (type 2) share another index's pages and carry no
    // key columns of their own in libmdb.
    if (index == nullptr || index->index_type == 2 || index->first_pg == 0) continue;
    if (index->num_keys < 1 || index->num_keys > MDB_MAX_IDX_COLS) continue;
    if (!IsLongKey(table, index, 0, kRecNoColumn)) continue;
    if (index->num_keys == 1) {
      if (recno_only == nullptr) recno_only = index;
      continue;
    }
    if (IsLongKey(table, index, 1, kIfIndexColumn)) {
      if (covers_if_index != nullptr) *covers_if_index = true;
      return index;
    }
  }
  if (covers_if_index != nullptr) *covers_if_index = false;
  return recno_only;
}

const MdbColumn* IndexKeyColumn(const MdbTableDef* table, const MdbIndex* index, unsigned key) {
  if (table == nullptr || table->columns == nullptr || index == nullptr || key >= MDB_MAX_IDX_COLS) return nullptr;
  int place = index->key_col_num[key] - 1;
  if (place < 0 || static_cast<guint>(place) >= table->columns->len) return nullptr;
  return static_cast<const MdbColumn*>(g_ptr_array_index(table->columns, static_cast<guint>(place)));
}

std::optional<std::vector<RowPointer>> SeekIndexRows(MdbTableDef* table, const MdbIndex* index,
                                                     std::span<const std::int32_t> key,
                                                     std::vector<IndexEntry>* neighbours,
                                                     std::vector<RowPointer>* named) {
  if (neighbours != nullptr) neighbours->clear();
  if (named != nullptr) named->clear();
  if (table == nullptr || table->entry == nullptr || table->entry->mdb == nullptr || index == nullptr) {
    return std::nullopt;
  }
  MdbHandle* mdb = table->entry->mdb;
  if (mdb->f == nullptr || mdb->fmt == nullptr) return std::nullopt;
  const PageLayout& layout = mdb->f->jet_version == MDB_VER_JET3 ? kJet3Layout : kJet4Layout;
  if (mdb->fmt->pg_size != static_cast<ssize_t>(layout.PageSize)) return std::nullopt;
  if (key.empty() || key.size() > 2 || index->index_type == 2 || index->first_pg == 0 ||
      index->num_keys < key.size() || index->num_keys > MDB_MAX_IDX_COLS) {
    return std::nullopt;
  }
  for (unsigned column = 0; column < key.size(); ++column) {
    if (!IsLongKey(table, index, column)) return std::nullopt;
  }
  // A reference past the pages the file holds whole is damage. The reader
  // refuses a file cut inside a page when it opens it; the seek on its own
  // counts the pages before the cut.
  std::uint32_t page_count = 0;
  try {
    page_count = FilePages(mdb, PartialPage::LeftOut);
  } catch (const RunFailure&) {
    return std::nullopt;
  }
  auto table_page = static_cast<std::uint32_t>(table->entry->table_pg);

  constexpr const char* kWhose = "the index of table VLAN";
  AlternateBufferKept kept(mdb);
  const IndexPageReader read = [&](std::uint32_t page) {
    ReadAlternatePageInFile(mdb, page, page_count, kWhose);
    return std::span<const std::uint8_t>(mdb->alt_pg_buf, layout.PageSize);
  };
  return SeekIndexTree(read, layout, table_page, page_count, static_cast<std::uint32_t>(index->first_pg), key, kWhose,
                       neighbours, named);
}

std::optional<std::vector<RowPointer>> SeekVlanRows(MdbTableDef* table, std::int32_t rec_no, std::int32_t if_index,
                                                    std::vector<IndexEntry>* neighbours,
                                                    std::vector<RowPointer>* named) {
  if (neighbours != nullptr) neighbours->clear();
  if (named != nullptr) named->clear();
  bool covers_if_index = false;
  const MdbIndex* index = FindVlanKeyIndex(table, &covers_if_index);
  if (index == nullptr) return std::nullopt;
  const std::int32_t key[] = {rec_no, if_index};
  return SeekIndexRows(table, index, std::span<const std::int32_t>(key, covers_if_index ? 2 : 1), neighbours, named);
}

}  // namespace vorbaxen
