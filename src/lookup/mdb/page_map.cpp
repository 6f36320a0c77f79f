#include "lookup/mdb/page_map.h"

#include <cstddef>
#include <string>

#include "core/little_endian.h"
#include "core/run_failure.h"
#include "lookup/mdb/page_bounds.h"

namespace vorbaxen {

bool MapListsItsPages(const MdbTableDef& table) {
  const unsigned char* map = table.usage_map;
  if (map == nullptr || table.map_sz < 1) return false;
  return (map[0] == 0 && table.map_sz >= 5) || map[0] == 1;
}

std::vector<std::uint32_t> TablePages(MdbHandle* mdb, const MdbTableDef& table, std::uint32_t file_pages) {
  // The table's page map must stay inside the file: libmdb reads what lies
  // beyond the end as if it were a page, and a damaged map is how a scan
  // goes astray or loops. The map is read here directly, each of its bitmap
  // pages once; libmdb's own walk reads a bitmap page again for every page it
  // finds, which on a large table costs thousands of reads.
  const unsigned char* map = table.usage_map;
  const auto map_size = static_cast<std::size_t>(table.map_sz);
  std::vector<std::uint32_t> pages;
  auto add = [&](std::uint64_t page) {
    if (page == 0) return;
    RequirePageInFile(page, file_pages, "the page map of table VLAN");
    pages.push_back(static_cast<std::uint32_t>(page));
  };
  auto add_bitmap = [&](const unsigned char* bitmap, std::size_t bytes, std::uint64_t first_page) {
    for (std::size_t byte = 0; byte < bytes; ++byte) {
      if (bitmap[byte] == 0) continue;
      for (unsigned bit = 0; bit < 8; ++bit) {
        if ((bitmap[byte] >> bit) & 1U) add(first_page + byte * 8 + bit);
      }
    }
  };
  if (map == nullptr || map_size < 1) {
    throw RunFailure("the page map of table VLAN is missing: the file is damaged");
  }
  if (map[0] == 0 && map_size >= 5) {
    // An inline map: the first page, then one bit for each page from there.
    add_bitmap(map + 5, map_size - 5, ReadLittle32(map + 1));
  } else if (map[0] == 1) {
    // A map of bitmap pages, each covering the next stretch of the file.
    const auto page_size = static_cast<std::size_t>(mdb->fmt->pg_size);
    const std::uint64_t pages_per_bitmap = (page_size - 4) * 8;
    for (std::size_t entry = 0; 1 + entry * 4 + 4 <= map_size; ++entry) {
      std::uint32_t bitmap_page = ReadLittle32(map + 1 + entry * 4);
      if (bitmap_page == 0) continue;
      ReadAlternatePageInFile(mdb, bitmap_page, file_pages, "the page map of table VLAN");
      add_bitmap(mdb->alt_pg_buf + 4, page_size - 4, entry * pages_per_bitmap);
    }
  } else {
    // A map of a kind not known here: every page of the file is a candidate,
    // and ReadPage keeps those of the table.
    for (std::uint32_t any = 1; any < file_pages; ++any) pages.push_back(any);
  }
  return pages;
}

}  // namespace vorbaxen
