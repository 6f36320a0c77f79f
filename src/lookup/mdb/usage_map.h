#pragma once

// A table's page map as Jet stores it, read over whatever reads the file's
// pages: the map's own bytes, and its bitmap pages when it has them. Both
// readers of the file walk it here, so that a damaged map reads alike
// through either.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace vorbaxen {

// The two kinds of page map Jet writes, and any other: a map of a kind not
// known here is taken to list every page of the file.
enum class PageMapKind { Inline, BitmapPages, Unknown };

// The pages of the table's page map, in file order, and the map's kind: of a
// kind known here, each page is one the map lists as the table's own; of any
// other, the pages are every page of the file.
struct TablePageList {
  std::vector<std::uint32_t> Pages;
  PageMapKind Kind = PageMapKind::Unknown;
};

// Gives the whole page of that number, which lies inside the file; the bytes
// stay valid until the next call.
using MapPageReader = std::function<std::span<const std::uint8_t>(std::uint32_t page)>;

// The map, read only as far as the lookup needs it. A large table's map is
// spread over bitmap pages, one for each stretch of 32,736 pages of the file;
// an indexed lookup that touches one data page should read one of them, not
// all. referrer names the map in the failure texts ("the page map of table T").
class UsageMap {
 public:
  // Checks that the map lists no page beyond the file's file_pages whole
  // pages and that its bitmap pages lie inside the file. Only the bitmap
  // pages whose stretch reaches past the end of the file can list such a
  // page, so only those are read (one, in a sound file). Raises RunFailure.
  UsageMap(std::span<const std::uint8_t> map, std::size_t page_size, std::uint32_t file_pages, MapPageReader read_page,
           std::string referrer);

  // Whether the map lists the page, reading at most the one bitmap page that
  // covers it. Raises RunFailure when that bitmap page cannot be read. A map
  // of an unknown kind lists every page of the file.
  bool Lists(std::uint32_t page);

  // Every page the map lists, reading each of its bitmap pages once. Raises
  // RunFailure when the map lists a page beyond the file or cannot be read.
  TablePageList Pages();

 private:
  // The bitmap of the given stretch, kept; null when the map has none for it.
  const std::uint8_t* Bitmap(std::size_t entry);
  // The stretch's bitmap page read and checked to be a page of usage
  // bitmaps: a page zeroed or written over would otherwise be read as a
  // stretch of the file that holds none of the table.
  std::span<const std::uint8_t> ReadBitmap(std::uint32_t bitmap_page);
  // The one walk over the map: visit(first_page, pages, bits) for each
  // stretch in map order, where bits() gives the stretch's bitmap.
  void Walk(const std::function<void(std::uint64_t, std::uint64_t,
                                     const std::function<std::span<const std::uint8_t>()>&)>& visit,
            bool keep_bitmaps);

  std::vector<std::uint8_t> map_;
  std::size_t page_size_;
  std::uint32_t file_pages_;
  MapPageReader read_page_;
  std::string referrer_;
  PageMapKind kind_ = PageMapKind::Unknown;
  // The bitmap read last, kept: the rows the index gives mostly share a stretch.
  std::size_t cached_entry_ = 0;
  bool have_cached_ = false;
  std::vector<std::uint8_t> cached_;
};

}  // namespace vorbaxen
