#pragma once

// The Jet page as this reader reads it: the kinds of page, where the parts
// of a page lie, the row slots of a data page, and the count of pages of the
// open file. Every other part of the reader takes these from here.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace vorbaxen {

// The kind of a page, its first byte.
constexpr std::uint8_t kDataPage = 0x01;
constexpr std::uint8_t kTableDefinitionPage = 0x02;
constexpr std::uint8_t kIndexNodePage = 0x03;
constexpr std::uint8_t kIndexLeafPage = 0x04;
constexpr std::uint8_t kUsageMapPage = 0x05;

// Four bytes at this offset: on a data or index page the first page of its
// table's definition ("LVAL" instead on a page of long values), on a page of
// a table definition the next page of that definition.
constexpr std::size_t kPageOwnerOffset = 4;

// Whether the page is a data page of the table whose definition starts at
// table_page.
bool IsDataPageOf(const std::uint8_t* page, std::uint32_t table_page);

// Where the parts of index and data pages lie. Jet 3 has pages of half the
// size, a header four bytes shorter and a prefix length of one byte.
struct PageLayout {
  std::size_t PageSize;
  std::size_t Previous;
  std::size_t Next;
  std::size_t Tail;
  std::size_t PrefixLength;
  std::size_t PrefixLengthBytes;
  // One bit per byte of the entry area; a set bit marks where an entry ends
  // and the next begins. The first entry starts at the entry area implicitly.
  std::size_t EntryBitmap;
  std::size_t EntryArea;
  // Data pages: the row count, then one 16-bit slot per row.
  std::size_t DataRowCount;
};

// The largest page, Jet 4's.
constexpr std::size_t kLargestPageSize = 4096;
constexpr PageLayout kJet4Layout{4096, 12, 16, 20, 24, 2, 0x1b, 0x1e0, 12};
constexpr PageLayout kJet3Layout{2048, 8, 12, 16, 20, 1, 0x16, 0xf8, 8};

// Where a row lives in the file: its data page and its number on that page.
struct RowPointer {
  std::uint32_t Page = 0;
  std::uint16_t Row = 0;
  friend auto operator<=>(const RowPointer&, const RowPointer&) = default;
};

// A row pointer as a data page, a table definition or a memo stores it in
// four little-endian bytes: the row in the lowest byte, the page in the
// upper three.
constexpr RowPointer DecodeRowPointer(std::uint32_t stored) {
  return RowPointer{stored >> 8, static_cast<std::uint16_t>(stored & 0xFFu)};
}

// The slot of a row on a data page: 16 bits, the row's offset on the page in
// the lower 13, two flags above. The files show what the flags mean: a slot
// with kRowSlotPointsToNewPlace holds no row but a pointer to the row's new
// place (Access moves a row when an edit makes it too long for its page); a
// slot with kRowSlotSkippedByScan holds a row a scan passes over (a deleted
// row, which carries both flags, or the new place of a moved row, which is
// read through its old slot).
constexpr std::uint16_t kRowSlotOffsetMask = 0x1FFF;
constexpr std::uint16_t kRowSlotPointsToNewPlace = 0x4000;
constexpr std::uint16_t kRowSlotSkippedByScan = 0x8000;

// A row's slot read, with where its bytes lie: from Start to End, the start
// of the row before it (row 0 ends at the end of the page). The slots follow
// the row count, so a row's bytes lie at or after SlotsEnd.
struct RowSlot {
  std::uint16_t Flags = 0;  // the two flags of the slot
  std::size_t Start = 0;
  std::size_t End = 0;
  std::size_t SlotsEnd = 0;
  bool PointsToNewPlace() const { return (Flags & kRowSlotPointsToNewPlace) != 0; }
  bool SkippedByScan() const { return (Flags & kRowSlotSkippedByScan) != 0; }
  // Whether the row's bytes lie within the page, in the order of the slots.
  bool LiesInPage(std::size_t page_size) const { return Start <= End && End <= page_size; }
};

// The row count of a data page, at row_count_offset; nothing when the page
// is too short to hold it.
std::optional<std::uint16_t> ReadRowCount(std::span<const std::uint8_t> page, std::size_t row_count_offset);

// The slot of the row on the data page whose row count lies at
// row_count_offset. Nothing when the page has no such row, or its slots do
// not fit in the page.
std::optional<RowSlot> ReadRowSlot(std::span<const std::uint8_t> page, std::size_t row_count_offset, std::size_t row);

// What a length that is not a whole number of pages is: damage, or a last
// page cut short that is left out of the count.
enum class PartialPage { Damage, LeftOut };

// The count of whole pages in a file of file_size bytes. Row pointers hold
// page numbers of three bytes, so the count stops at 2^24. A last page cut
// short raises RunFailure ("... is not a whole number of N-byte pages") when
// partial is PartialPage::Damage.
std::uint32_t WholePages(std::uint64_t file_size, std::uint32_t page_size, PartialPage partial);

// Raises RunFailure "<referrer> refers to page N, beyond the end of the file
// (M whole pages): the file is damaged" unless 0 < page < file_pages.
void RequirePageInFile(std::uint64_t page, std::uint32_t file_pages, const char* referrer);

}  // namespace vorbaxen
