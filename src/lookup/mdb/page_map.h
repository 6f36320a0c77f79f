#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lookup/mdb/libmdb.h"
#include "lookup/mdb/usage_map.h"

namespace vorbaxen {

// The table's page map (see UsageMap) over libmdb's handle.
class TablePageMap {
 public:
  // Checks that the map lists no page beyond the file's file_pages whole
  // pages and that its bitmap pages lie inside the file. Raises RunFailure.
  TablePageMap(MdbHandle* mdb, const MdbTableDef& table, std::uint32_t file_pages);

  // Whether the map lists the page, reading at most the one bitmap page that
  // covers it. Raises RunFailure when that bitmap page cannot be read. A map
  // of an unknown kind lists every page of the file.
  bool Lists(std::uint32_t page) { return map_.Lists(page); }

 private:
  UsageMap map_;
};

// Raises RunFailure when the map lists a page beyond the file's file_pages
// whole pages, or cannot be read.
TablePageList TablePages(MdbHandle* mdb, const MdbTableDef& table, std::uint32_t file_pages);

}  // namespace vorbaxen
