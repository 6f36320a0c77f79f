#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "lookup/mdb/jet_page.h"
#include "lookup/mdb/libmdb.h"

namespace vorbaxen {

// An entry of an index: the key it holds (a Long Integer, or Null, for each
// column sought) and the row it names.
struct IndexEntry {
  std::vector<std::optional<std::int32_t>> Key;
  RowPointer Row;
};

// The rows of the table whose RecNo (and IfIndex, where the index has it as
// its second column) equal the key, found through an index whose leading
// columns are RecNo and IfIndex, or RecNo alone. Nothing when the table has no
// such index; the caller then scans the table.
//
// The index pages are read by this program itself, on top of libmdb's page
// reader, because libmdb's own index search is not usable here. The rows come
// in table order (ascending page, then row), the order a scan delivers them.
// Nothing is also the answer when the index is not as expected (unknown
// layout, inconsistent or damaged pages), so that the caller scans
// instead of trusting a doubtful index. An index page or a row it names that
// lies past the end of the file is not doubt but damage, and raises
// RunFailure: a file cut short must not be answered from what is left of it.
// The handle's page buffers are left as
// they were found. Callers should still check the key columns of each row
// they read: an index on RecNo alone gives every row of that RecNo.
//
// When the index holds no entry for the key, neighbours (if given) receives
// the entries on either side of the place the key would take, with the keys
// they hold: the caller can read those rows and see that the index is the
// one it takes it for before it answers "not found". An index of no entries
// gives no neighbours.
//
// named (if given) receives every row that an entry of the key names, in
// the order the leaves hold them, as far as the seek read them: also when
// the seek then declines. Each is a row the index vouches for, so a caller
// that scans instead can tell whether the scan met them.
std::optional<std::vector<RowPointer>> SeekVlanRows(MdbTableDef* table, std::int32_t rec_no, std::int32_t if_index,
                                                    std::vector<IndexEntry>* neighbours = nullptr,
                                                    std::vector<RowPointer>* named = nullptr);

// The same for any index whose leading key columns are Long Integers, in
// either direction, one for each value of key (one or two): the rows whose
// leading columns hold the key. Nothing when the index is not such an index or not
// as expected.
std::optional<std::vector<RowPointer>> SeekIndexRows(MdbTableDef* table, const MdbIndex* index,
                                                     std::span<const std::int32_t> key,
                                                     std::vector<IndexEntry>* neighbours = nullptr,
                                                     std::vector<RowPointer>* named = nullptr);

// The table's column that key column `key` of the index refers to, or null.
// libmdb gives a key column as 1 + its place in table->columns, which
// leaves out deleted columns, not as the column's number in the table
// definition, which counts them.
const MdbColumn* IndexKeyColumn(const MdbTableDef* table, const MdbIndex* index, unsigned key);

// The index SeekVlanRows would read, or null when the table has none that
// fits; `covers_if_index` tells whether its second column is IfIndex.
const MdbIndex* FindVlanKeyIndex(MdbTableDef* table, bool* covers_if_index = nullptr);

}  // namespace vorbaxen
