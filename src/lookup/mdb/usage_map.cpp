#include "lookup/mdb/usage_map.h"

#include <algorithm>
#include <utility>

#include "core/little_endian.h"
#include "core/run_failure.h"
#include "lookup/mdb/jet_page.h"

namespace vorbaxen {

// The table's page map must stay inside the file: a damaged map is how a
// scan goes astray or loops. Each of its bitmap pages is read at most once
// per walk.

namespace {

// The two kinds of map: an inline one holds the first page and then one bit
// for each page from there; the other names bitmap pages, each covering the
// next stretch of the file.
constexpr std::uint8_t kInlineMap = 0;
constexpr std::uint8_t kBitmapPagesMap = 1;
constexpr std::size_t kInlineHeader = 5;
constexpr std::size_t kBitmapPageHeader = 4;

PageMapKind KindOf(std::span<const std::uint8_t> map) {
  if (map[0] == kInlineMap && map.size() >= kInlineHeader) return PageMapKind::Inline;
  if (map[0] == kBitmapPagesMap) return PageMapKind::BitmapPages;
  return PageMapKind::Unknown;
}

// An inline map: the first page it covers, and one bit for each page from there.
std::uint32_t InlineFirstPage(std::span<const std::uint8_t> map) { return ReadLittle32(map.data() + 1); }

std::span<const std::uint8_t> InlineBits(std::span<const std::uint8_t> map) { return map.subspan(kInlineHeader); }

// The map's entries naming bitmap pages, each four bytes after the kind.
std::size_t BitmapEntries(std::size_t map_size) { return map_size >= 5 ? (map_size - 1) / 4 : 0; }

std::uint32_t BitmapPageOf(std::span<const std::uint8_t> map, std::size_t entry) {
  return ReadLittle32(map.data() + 1 + entry * 4);
}

// Raises for the first page the bitmap lists at or past the end of the file;
// the bitmap's first bit stands for first_page. In a sound file the bits from
// there on are all clear, so whole bytes are passed over at once.
void CheckNoPageBeyond(std::span<const std::uint8_t> bitmap, std::uint64_t first_page, std::uint32_t file_pages,
                       const std::string& referrer) {
  const std::uint64_t first_bit = file_pages > first_page ? file_pages - first_page : 0;
  const std::uint8_t* end = bitmap.data() + bitmap.size();
  const std::uint8_t* first_byte = bitmap.data() + std::min<std::uint64_t>(first_bit / 8, bitmap.size());
  for (const std::uint8_t* byte = first_byte;; ++byte) {
    byte = std::find_if(byte, end, [](std::uint8_t bits) { return bits != 0; });
    if (byte == end) return;
    for (auto bit = static_cast<unsigned>(byte == first_byte ? first_bit % 8 : 0); bit < 8; ++bit) {
      std::uint64_t page = first_page + static_cast<std::uint64_t>(byte - bitmap.data()) * 8 + bit;
      if (page != 0 && ((*byte >> bit) & 1U)) RequirePageInFile(page, file_pages, referrer.c_str());
    }
  }
}

bool BitSet(const std::uint8_t* bitmap, std::size_t bytes, std::uint64_t bit) {
  return bit / 8 < bytes && ((static_cast<unsigned>(bitmap[bit / 8]) >> (bit % 8)) & 1U);
}

}  // namespace

UsageMap::UsageMap(std::span<const std::uint8_t> map, std::size_t page_size, std::uint32_t file_pages,
                   MapPageReader read_page, std::string referrer)
    : map_(map.begin(), map.end()),
      page_size_(page_size),
      file_pages_(file_pages),
      read_page_(std::move(read_page)),
      referrer_(std::move(referrer)) {
  if (map_.empty()) throw RunFailure(referrer_ + " is missing: the file is damaged");
  kind_ = KindOf(map_);
  // In map order, as the whole walk of Pages meets the stretches, so that a
  // damaged map is reported alike either way. A stretch that ends inside the
  // file cannot list a page beyond it, and its bitmap is left unread; the
  // bitmap read is kept, as Lists asks it again.
  Walk(
      [&](std::uint64_t first_page, std::uint64_t pages, const std::function<std::span<const std::uint8_t>()>& bits) {
        if (first_page + pages <= file_pages_) return;
        CheckNoPageBeyond(bits(), first_page, file_pages_, referrer_);
      },
      true);
}

std::span<const std::uint8_t> UsageMap::ReadBitmap(std::uint32_t bitmap_page) {
  std::span<const std::uint8_t> page = read_page_(bitmap_page);
  if (page.empty() || page[0] != kUsageMapPage) {
    throw RunFailure(referrer_ + " refers to page " + std::to_string(bitmap_page) +
                     ", which is no page of a usage map: the file is damaged");
  }
  return page.subspan(kBitmapPageHeader, page_size_ - kBitmapPageHeader);
}

void UsageMap::Walk(const std::function<void(std::uint64_t, std::uint64_t,
                                             const std::function<std::span<const std::uint8_t>()>&)>& visit,
                    bool keep_bitmaps) {
  const std::span<const std::uint8_t> map(map_);
  switch (kind_) {
    case PageMapKind::Inline: {
      std::span<const std::uint8_t> bits = InlineBits(map);
      visit(std::uint64_t{InlineFirstPage(map)}, std::uint64_t{bits.size()} * 8, [&] { return bits; });
      break;
    }
    case PageMapKind::BitmapPages: {
      const std::uint64_t pages_per_bitmap = (page_size_ - kBitmapPageHeader) * 8;
      for (std::size_t entry = 0; entry < BitmapEntries(map.size()); ++entry) {
        std::uint32_t bitmap_page = BitmapPageOf(map, entry);
        if (bitmap_page == 0) continue;
        RequirePageInFile(bitmap_page, file_pages_, referrer_.c_str());
        visit(entry * pages_per_bitmap, pages_per_bitmap, [&]() -> std::span<const std::uint8_t> {
          if (keep_bitmaps) return {Bitmap(entry), page_size_ - kBitmapPageHeader};
          return ReadBitmap(bitmap_page);
        });
      }
      break;
    }
    case PageMapKind::Unknown:
      break;
  }
}

const std::uint8_t* UsageMap::Bitmap(std::size_t entry) {
  if (entry >= BitmapEntries(map_.size())) return nullptr;
  std::uint32_t bitmap_page = BitmapPageOf(map_, entry);
  if (bitmap_page == 0) return nullptr;
  if (!have_cached_ || cached_entry_ != entry) {
    std::span<const std::uint8_t> bits = ReadBitmap(bitmap_page);
    cached_.assign(bits.begin(), bits.end());
    cached_entry_ = entry;
    have_cached_ = true;
  }
  return cached_.data();
}

bool UsageMap::Lists(std::uint32_t page) {
  if (page == 0 || page >= file_pages_) return false;
  switch (kind_) {
    case PageMapKind::Inline: {
      std::span<const std::uint8_t> bits = InlineBits(map_);
      std::uint32_t first_page = InlineFirstPage(map_);
      return page >= first_page && BitSet(bits.data(), bits.size(), page - first_page);
    }
    case PageMapKind::BitmapPages: {
      const std::uint64_t pages_per_bitmap = (page_size_ - kBitmapPageHeader) * 8;
      const std::uint8_t* bitmap = Bitmap(static_cast<std::size_t>(page / pages_per_bitmap));
      return bitmap != nullptr && BitSet(bitmap, page_size_ - kBitmapPageHeader, page % pages_per_bitmap);
    }
    case PageMapKind::Unknown:
      break;
  }
  // A map of a kind not known here: every page of the file is a candidate,
  // as in Pages.
  return true;
}

TablePageList UsageMap::Pages() {
  TablePageList list;
  list.Kind = kind_;
  std::vector<std::uint32_t>& pages = list.Pages;
  Walk(
      [&](std::uint64_t first_page, std::uint64_t, const std::function<std::span<const std::uint8_t>()>& bits) {
        std::span<const std::uint8_t> bitmap = bits();
        for (std::size_t byte = 0; byte < bitmap.size(); ++byte) {
          if (bitmap[byte] == 0) continue;
          for (unsigned bit = 0; bit < 8; ++bit) {
            if (((static_cast<unsigned>(bitmap[byte]) >> bit) & 1U) == 0) continue;
            std::uint64_t page = first_page + byte * 8 + bit;
            if (page == 0) continue;
            RequirePageInFile(page, file_pages_, referrer_.c_str());
            pages.push_back(static_cast<std::uint32_t>(page));
          }
        }
      },
      false);
  if (kind_ == PageMapKind::Unknown) {
    // A map of a kind not known here: every page of the file is a candidate,
    // and the scan keeps those of the table.
    for (std::uint32_t any = 1; any < file_pages_; ++any) pages.push_back(any);
  }
  return list;
}

}  // namespace vorbaxen
