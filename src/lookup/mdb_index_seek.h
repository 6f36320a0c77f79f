#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <mdbtools.h>

namespace vorbaxen {

// Where a row lives in the file: its data page and its number on that page.
struct RowPointer {
  std::uint32_t Page = 0;
  std::uint16_t Row = 0;
  friend auto operator<=>(const RowPointer&, const RowPointer&) = default;
};

// The rows of the table whose RecNo (and IfIndex, where the index has it as
// its second column) equal the key, found through an index whose leading
// columns are RecNo and IfIndex, or RecNo alone. Nothing when the table has no
// such index; the caller then scans the table.
std::optional<std::vector<RowPointer>> SeekVlanRows(MdbTableDef* table, std::int32_t rec_no, std::int32_t if_index);

}  // namespace vorbaxen
