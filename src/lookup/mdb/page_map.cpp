#include "lookup/mdb/page_map.h"

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>

#include "core/little_endian.h"
#include "core/run_failure.h"
#include "lookup/mdb/jet_page.h"
#include "lookup/mdb/page_bounds.h"

namespace vorbaxen {

// The table's page map must stay inside the file: libmdb reads what lies
// beyond the end as if it were a page, and a damaged map is how a scan goes
// astray or loops. The map is read here directly, each of its bitmap pages at
// most once; libmdb's own walk reads a bitmap page again for every page it
// finds, which on a large table costs thousands of reads.

namespace {

// The two kinds of map: an inline one holds the first page and then one bit
// for each page from there; the other names bitmap pages, each covering the
// next stretch of the file.
constexpr unsigned char kInlineMap = 0;
constexpr unsigned char kBitmapPagesMap = 1;
constexpr std::size_t kInlineHeader = 5;
constexpr std::size_t kBitmapPageHeader = 4;

PageMapKind KindOf(const unsigned char* map, std::size_t map_size) {
  if (map[0] == kInlineMap && map_size >= kInlineHeader) return PageMapKind::Inline;
  if (map[0] == kBitmapPagesMap) return PageMapKind::BitmapPages;
  return PageMapKind::Unknown;
}

void CheckPresent(const unsigned char* map, std::size_t map_size) {
  if (map == nullptr || map_size < 1) throw RunFailure("the page map of table VLAN is missing: the file is damaged");
}

std::size_t PageSize(MdbHandle* mdb) { return static_cast<std::size_t>(mdb->fmt->pg_size); }

std::uint64_t PagesPerBitmap(MdbHandle* mdb) { return (PageSize(mdb) - kBitmapPageHeader) * 8; }

// An inline map: the first page it covers, and one bit for each page from there.
std::uint32_t InlineFirstPage(const unsigned char* map) { return ReadLittle32(map + 1); }

std::span<const unsigned char> InlineBits(const unsigned char* map, std::size_t map_size) {
  return {map + kInlineHeader, map_size - kInlineHeader};
}

// The map's entries naming bitmap pages, each four bytes after the kind.
std::size_t BitmapEntries(std::size_t map_size) { return map_size >= 5 ? (map_size - 1) / 4 : 0; }

std::uint32_t BitmapPageOf(const unsigned char* map, std::size_t entry) { return ReadLittle32(map + 1 + entry * 4); }

// Reads a bitmap page into libmdb's second buffer and gives its bits. The
// page must be one of usage bitmaps: a page zeroed or written over would
// otherwise be read as a stretch of the file that holds none of the table.
const unsigned char* ReadBitmap(MdbHandle* mdb, std::uint32_t bitmap_page, std::uint32_t file_pages) {
  ReadAlternatePageInFile(mdb, bitmap_page, file_pages, "the page map of table VLAN");
  if (mdb->alt_pg_buf[0] != kUsageMapPage) {
    throw RunFailure("the page map of table VLAN refers to page " + std::to_string(bitmap_page) +
                     ", which is no page of a usage map: the file is damaged");
  }
  return mdb->alt_pg_buf + kBitmapPageHeader;
}

// Raises for the first page the bitmap lists at or past the end of the file;
// the bitmap's first bit stands for first_page. In a sound file the bits from
// there on are all clear, so whole bytes are passed over at once.
void CheckNoPageBeyond(const unsigned char* bitmap, std::size_t bytes, std::uint64_t first_page,
                       std::uint32_t file_pages) {
  const std::uint64_t first_bit = file_pages > first_page ? file_pages - first_page : 0;
  const unsigned char* end = bitmap + bytes;
  const unsigned char* first_byte = bitmap + std::min<std::uint64_t>(first_bit / 8, bytes);
  for (const unsigned char* byte = first_byte;; ++byte) {
    byte = std::find_if(byte, end, [](unsigned char bits) { return bits != 0; });
    if (byte == end) return;
    for (auto bit = static_cast<unsigned>(byte == first_byte ? first_bit % 8 : 0); bit < 8; ++bit) {
      std::uint64_t page = first_page + static_cast<std::uint64_t>(byte - bitmap) * 8 + bit;
      if (page != 0 && ((*byte >> bit) & 1U)) RequirePageInFile(page, file_pages, "the page map of table VLAN");
    }
  }
}

bool BitSet(const unsigned char* bitmap, std::size_t bytes, std::uint64_t bit) {
  return bit / 8 < bytes && ((bitmap[bit / 8] >> (bit % 8)) & 1U);
}

// The one walk over the map, and the one place that tells its kind:
// visit(first_page, pages, bits) for each stretch of it in map order, where
// bits() gives the stretch's bitmap. An inline map is one stretch; the bitmap
// of any other stretch is read, only when asked, by read_bitmap(entry,
// bitmap_page). Returns the map's kind; a map of a kind not known here
// visits nothing.
template <typename ReadBitmapPage, typename Visit>
PageMapKind WalkMap(MdbHandle* mdb, const MdbTableDef& table, std::uint32_t file_pages, ReadBitmapPage read_bitmap,
                    Visit visit) {
  const unsigned char* map = table.usage_map;
  const auto map_size = static_cast<std::size_t>(table.map_sz);
  CheckPresent(map, map_size);
  const PageMapKind kind = KindOf(map, map_size);
  switch (kind) {
    case PageMapKind::Inline: {
      std::span<const unsigned char> bits = InlineBits(map, map_size);
      visit(std::uint64_t{InlineFirstPage(map)}, std::uint64_t{bits.size()} * 8, [&] { return bits; });
      break;
    }
    case PageMapKind::BitmapPages: {
      const std::uint64_t pages_per_bitmap = PagesPerBitmap(mdb);
      for (std::size_t entry = 0; entry < BitmapEntries(map_size); ++entry) {
        std::uint32_t bitmap_page = BitmapPageOf(map, entry);
        if (bitmap_page == 0) continue;
        RequirePageInFile(bitmap_page, file_pages, "the page map of table VLAN");
        visit(entry * pages_per_bitmap, pages_per_bitmap, [&] {
          return std::span<const unsigned char>(read_bitmap(entry, bitmap_page), PageSize(mdb) - kBitmapPageHeader);
        });
      }
      break;
    }
    case PageMapKind::Unknown:
      break;
  }
  return kind;
}

}  // namespace

TablePageMap::TablePageMap(MdbHandle* mdb, const MdbTableDef& table, std::uint32_t file_pages)
    : mdb_(mdb), table_(table), file_pages_(file_pages) {
  // In map order, as the whole walk of TablePages meets the stretches, so
  // that a damaged map is reported alike either way. A stretch that ends
  // inside the file cannot list a page beyond it, and its bitmap is left
  // unread.
  // The bitmap read is kept: Lists asks it again.
  auto cached = [this](std::size_t entry, std::uint32_t) { return Bitmap(entry); };
  kind_ = WalkMap(mdb, table, file_pages, cached, [&](std::uint64_t first_page, std::uint64_t pages, const auto& bits) {
    if (first_page + pages <= file_pages) return;
    std::span<const unsigned char> bitmap = bits();
    CheckNoPageBeyond(bitmap.data(), bitmap.size(), first_page, file_pages);
  });
}

const unsigned char* TablePageMap::Bitmap(std::size_t entry) {
  const unsigned char* map = table_.usage_map;
  if (entry >= BitmapEntries(static_cast<std::size_t>(table_.map_sz))) return nullptr;
  std::uint32_t bitmap_page = BitmapPageOf(map, entry);
  if (bitmap_page == 0) return nullptr;
  if (!have_cached_ || cached_entry_ != entry) {
    const unsigned char* bits = ReadBitmap(mdb_, bitmap_page, file_pages_);
    cached_.assign(bits, bits + (PageSize(mdb_) - kBitmapPageHeader));
    cached_entry_ = entry;
    have_cached_ = true;
  }
  return cached_.data();
}

bool TablePageMap::Lists(std::uint32_t page) {
  if (page == 0 || page >= file_pages_) return false;
  switch (kind_) {
    case PageMapKind::Inline: {
      const unsigned char* map = table_.usage_map;
      std::span<const unsigned char> bits = InlineBits(map, static_cast<std::size_t>(table_.map_sz));
      std::uint32_t first_page = InlineFirstPage(map);
      return page >= first_page && BitSet(bits.data(), bits.size(), page - first_page);
    }
    case PageMapKind::BitmapPages: {
      const std::uint64_t pages_per_bitmap = PagesPerBitmap(mdb_);
      const unsigned char* bitmap = Bitmap(static_cast<std::size_t>(page / pages_per_bitmap));
      return bitmap != nullptr && BitSet(bitmap, PageSize(mdb_) - kBitmapPageHeader, page % pages_per_bitmap);
    }
    case PageMapKind::Unknown:
      break;
  }
  // A map of a kind not known here: every page of the file is a candidate,
  // as in TablePages.
  return true;
}

TablePageList TablePages(MdbHandle* mdb, const MdbTableDef& table, std::uint32_t file_pages) {
  TablePageList list;
  std::vector<std::uint32_t>& pages = list.Pages;
  auto read = [&](std::size_t, std::uint32_t bitmap_page) { return ReadBitmap(mdb, bitmap_page, file_pages); };
  list.Kind = WalkMap(mdb, table, file_pages, read, [&](std::uint64_t first_page, std::uint64_t, const auto& bits) {
    std::span<const unsigned char> bitmap = bits();
    for (std::size_t byte = 0; byte < bitmap.size(); ++byte) {
      if (bitmap[byte] == 0) continue;
      for (unsigned bit = 0; bit < 8; ++bit) {
        if (((bitmap[byte] >> bit) & 1U) == 0) continue;
        std::uint64_t page = first_page + byte * 8 + bit;
        if (page == 0) continue;
        RequirePageInFile(page, file_pages, "the page map of table VLAN");
        pages.push_back(static_cast<std::uint32_t>(page));
      }
    }
  });
  if (list.Kind == PageMapKind::Unknown) {
    // A map of a kind not known here: every page of the file is a candidate,
    // and ReadPage keeps those of the table.
    for (std::uint32_t any = 1; any < file_pages; ++any) pages.push_back(any);
  }
  return list;
}

}  // namespace vorbaxen
