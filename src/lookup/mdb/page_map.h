#pragma once

#include <cstdint>
#include <vector>

#include "lookup/mdb/libmdb.h"

namespace vorbaxen {

// The pages of the table's page map, in file order. Raises RunFailure when
// the map lists a page beyond the file's file_pages whole pages, or cannot be
// read. A map of an unknown kind gives every page of the file.
std::vector<std::uint32_t> TablePages(MdbHandle* mdb, const MdbTableDef& table, std::uint32_t file_pages);

// Whether the table's map is of a kind TablePages reads, so that each page
// it gives is one the map lists as the table's own (and not every page of the
// file, as for a map of a kind not known here).
bool MapListsItsPages(const MdbTableDef& table);

}  // namespace vorbaxen
