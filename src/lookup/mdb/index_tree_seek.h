#pragma once

// The seek through an index tree whose leading key columns are Long
// Integers, over whatever reads the file's pages.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lookup/mdb/jet_page.h"

namespace vorbaxen {

// An entry of an index: the key it holds (a Long Integer, or Null, for each
// column sought) and the row it names.
struct IndexEntry {
  std::vector<std::optional<std::int32_t>> Key;
  RowPointer Row;
};

// Gives the whole page of that number, which lies inside the file; the bytes
// stay valid until the next call. Raises RunFailure when it cannot be read.
using IndexPageReader = std::function<std::span<const std::uint8_t>(std::uint32_t page)>;

// The rows whose leading key columns hold the key (one or two values), found
// from the tree's root page, in table order (ascending page, then row), each
// a live row on a data page of the table whose definition starts at
// table_page. Nothing when the tree is not as expected (unknown layout,
// inconsistent or damaged pages): the caller then scans. A page it refers to
// past the file's page_count pages is damage and raises RunFailure, naming
// the index as referrer.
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
std::optional<std::vector<RowPointer>> SeekIndexTree(const IndexPageReader& read_page, const PageLayout& layout,
                                                     std::uint32_t table_page, std::uint32_t page_count,
                                                     std::uint32_t root_page, std::span<const std::int32_t> key,
                                                     const std::string& referrer, std::vector<IndexEntry>* neighbours,
                                                     std::vector<RowPointer>* named);

}  // namespace vorbaxen
