#include "lookup/mdb/page_map.h"

#include <span>

#include "lookup/mdb/page_bounds.h"

namespace vorbaxen {

// libmdb reads what lies beyond the end of the file as if it were a page,
// and its own walk of a map reads a bitmap page again for every page it
// finds, which on a large table costs thousands of reads: the map is read
// here instead, its bitmap pages into libmdb's second buffer.

namespace {

constexpr const char* kWhose = "the page map of table VLAN";

UsageMap MapOf(MdbHandle* mdb, const MdbTableDef& table, std::uint32_t file_pages) {
  std::span<const std::uint8_t> map;
  if (table.usage_map != nullptr && table.map_sz > 0) {
    map = std::span<const std::uint8_t>(table.usage_map, static_cast<std::size_t>(table.map_sz));
  }
  auto read = [mdb, file_pages](std::uint32_t page) {
    ReadAlternatePageInFile(mdb, page, file_pages, kWhose);
    return std::span<const std::uint8_t>(mdb->alt_pg_buf, static_cast<std::size_t>(mdb->fmt->pg_size));
  };
  return UsageMap(map, static_cast<std::size_t>(mdb->fmt->pg_size), file_pages, read, kWhose);
}

}  // namespace

TablePageMap::TablePageMap(MdbHandle* mdb, const MdbTableDef& table, std::uint32_t file_pages)
    : map_(MapOf(mdb, table, file_pages)) {}

TablePageList TablePages(MdbHandle* mdb, const MdbTableDef& table, std::uint32_t file_pages) {
  return MapOf(mdb, table, file_pages).Pages();
}

}  // namespace vorbaxen
