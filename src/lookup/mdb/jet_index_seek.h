#pragma once

// The index seek over the index definitions this reader reads itself: the
// logical index, the real index it names, and the columns by their numbers.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "lookup/mdb/index_tree_seek.h"
#include "lookup/mdb/jet_file.h"
#include "lookup/mdb/jet_table.h"

namespace vorbaxen {

// The table's column that key column `key` of the index refers to, or null.
const JetColumn* IndexKeyColumn(const JetTable& table, const JetIndex& index, unsigned key);

// The index the lookup of table VLAN reads: the first whose leading columns
// are the Long Integers RecNo and IfIndex, else the first that leads with
// RecNo alone; null when there is none. covers_if_index tells which.
const JetIndex* FindVlanKeyIndex(const JetTable& table, bool* covers_if_index = nullptr);

// The rows whose leading key columns hold the key (one or two Long
// Integers), as SeekIndexTree finds them; nothing when the index is not one
// of Long Integer keys or not as expected.
std::optional<std::vector<RowPointer>> SeekJetIndexRows(JetFile& file, const JetTable& table, const JetIndex& index,
                                                        std::span<const std::int32_t> key,
                                                        std::vector<IndexEntry>* neighbours = nullptr,
                                                        std::vector<RowPointer>* named = nullptr);

}  // namespace vorbaxen
