/*
 * Reads the slots that locate rows on a data page, and counts and checks the pages of a file. What
 * does not fit within a page comes back as nothing, while a bad file length or page reference
 * raises RunFailure.
 */
#include "lookup/mdb/jet_page.h"

#include <string>

#include "core/little_endian.h"
#include "core/run_failure.h"

namespace vorbaxen {

// Takes a bare pointer and checks no length: the caller must supply at least 8 bytes, the kind and
// the four-byte owner at offset 4.
bool IsDataPageOf(const std::uint8_t* page, std::uint32_t table_page) {
  return page[0] == kDataPage && ReadLittle32(page + kPageOwnerOffset) == table_page;
}

std::optional<std::uint16_t> ReadRowCount(std::span<const std::uint8_t> page, std::size_t row_count_offset) {
  if (row_count_offset + 2 > page.size()) return std::nullopt;
  return ReadLittle16(page.data() + row_count_offset);
}

std::optional<RowSlot> ReadRowSlot(std::span<const std::uint8_t> page, std::size_t row_count_offset, std::size_t row) {
  const std::optional<std::uint16_t> count = ReadRowCount(page, row_count_offset);
  if (!count) return std::nullopt;
  const std::size_t rows = *count;
  RowSlot slot;
  // With the count at offset 12 and 3 rows, the slots end at 12 + 2 + 6 = 20.
  slot.SlotsEnd = row_count_offset + 2 + 2 * rows;
  if (row >= rows || slot.SlotsEnd > page.size()) return std::nullopt;
  const std::uint16_t bits = ReadLittle16(page.data() + row_count_offset + 2 + 2 * row);
  slot.Flags = static_cast<std::uint16_t>(bits & (kRowSlotPointsToNewPlace | kRowSlotSkippedByScan));
  slot.Start = bits & kRowSlotOffsetMask;
  // Rows are laid from the end of the page downwards, so a row ends where the one before it
  // starts. For row 1 this reads the slot of row 0, masked because its flags share the 16 bits.
  // Start and End are not compared here: LiesInPage does that.
  slot.End = row == 0 ? page.size() : ReadLittle16(page.data() + row_count_offset + 2 * row) & kRowSlotOffsetMask;
  return slot;
}

std::uint32_t WholePages(std::uint64_t file_size, std::uint32_t page_size, PartialPage partial) {
  if (page_size == 0 || (partial == PartialPage::Damage && file_size % page_size != 0)) {
    throw RunFailure("the database file is damaged: its length of " + std::to_string(file_size) +
                     " bytes is not a whole number of " + std::to_string(page_size) + "-byte pages");
  }
  // At 4096 bytes a page, 10000 bytes give 2 pages when the partial one is left out. The limit is
  // applied in 64 bits, before the cast could drop high bits.
  std::uint64_t pages = file_size / page_size;
  return static_cast<std::uint32_t>(pages > 0x1000000u ? 0x1000000u : pages);
}

void RequirePageInFile(std::uint64_t page, std::uint32_t file_pages, const char* referrer) {
  if (page != 0 && page < file_pages) return;
  if (page == 0) {
    throw RunFailure(std::string(referrer) + " refers to page 0, the file's header: the file is damaged");
  }
  throw RunFailure(std::string(referrer) + " refers to page " + std::to_string(page) + ", beyond the end of the file (" +
                   std::to_string(file_pages) + (file_pages == 1 ? " whole page" : " whole pages") +
                   "): the file is damaged");
}

}  // namespace vorbaxen
