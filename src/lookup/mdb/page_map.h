#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lookup/mdb/libmdb.h"

namespace vorbaxen {

// The table's page map, read only as far as the lookup needs it. A large
// table's map is spread over bitmap pages, one for each stretch of 32,736
// pages of the file; an indexed lookup that touches one data page should read
// one of them, not all.
class TablePageMap {
 public:
  // Checks that the map lists no page beyond the file's file_pages whole
  // pages and that its bitmap pages lie inside the file. Only the bitmap
  // pages whose stretch reaches past the end of the file can list such a
  // page, so only those are read (one, in a sound file). Raises RunFailure.
  TablePageMap(MdbHandle* mdb, const MdbTableDef& table, std::uint32_t file_pages);

  // Whether the map lists the page, reading at most the one bitmap page that
  // covers it. Raises RunFailure when that bitmap page cannot be read. A map
  // of an unknown kind lists every page of the file.
  bool Lists(std::uint32_t page);

 private:
  // The bitmap of the given stretch, in the reader's own buffer; null when
  // the map has none for it.
  const unsigned char* Bitmap(std::size_t entry);

  MdbHandle* mdb_;
  const MdbTableDef& table_;
  std::uint32_t file_pages_;
  // The bitmap read last, kept: the rows the index gives mostly share a stretch.
  std::size_t cached_entry_ = 0;
  bool have_cached_ = false;
  std::vector<unsigned char> cached_;
};

// The pages of the table's page map, in file order. Raises RunFailure when
// the map lists a page beyond the file's file_pages whole pages, or cannot be
// read. A map of an unknown kind gives every page of the file.
std::vector<std::uint32_t> TablePages(MdbHandle* mdb, const MdbTableDef& table, std::uint32_t file_pages);

// Whether the table's map is of a kind TablePages reads, so that each page
// it gives is one the map lists as the table's own (and not every page of the
// file, as for a map of a kind not known here).
bool MapListsItsPages(const MdbTableDef& table);

}  // namespace vorbaxen
