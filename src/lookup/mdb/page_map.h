#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lookup/mdb/libmdb.h"

namespace vorbaxen {

// The two kinds of page map Jet writes, and any other: a map of a kind not
// known here is taken to list every page of the file.
enum class PageMapKind { Inline, BitmapPages, Unknown };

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
  // Told once, by the walk of the constructor.
  PageMapKind kind_ = PageMapKind::Unknown;
  // The bitmap read last, kept: the rows the index gives mostly share a stretch.
  std::size_t cached_entry_ = 0;
  bool have_cached_ = false;
  std::vector<unsigned char> cached_;
};

// The pages of the table's page map, in file order, and the map's kind: of a
// kind known here, each page is one the map lists as the table's own; of any
// other, the pages are every page of the file.
struct TablePageList {
  std::vector<std::uint32_t> Pages;
  PageMapKind Kind = PageMapKind::Unknown;
};

// Raises RunFailure when the map lists a page beyond the file's file_pages
// whole pages, or cannot be read.
TablePageList TablePages(MdbHandle* mdb, const MdbTableDef& table, std::uint32_t file_pages);

}  // namespace vorbaxen
