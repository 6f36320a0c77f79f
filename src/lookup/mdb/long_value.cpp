#include "lookup/mdb/long_value.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "core/little_endian.h"
#include "core/run_failure.h"
#include "lookup/mdb/jet_page.h"

namespace vorbaxen {

namespace {

constexpr std::size_t kMemoHeaderSize = 12;
// A memo longer than this is taken for damage: Access itself stops at 1 GB,
// but no interface description comes near a few megabytes.
constexpr std::size_t kMemoLimit = std::size_t{64} << 20;

}  // namespace

std::vector<std::uint8_t> LongValueRow(const LongValuePageReader& read_page, std::size_t row_count_offset,
                                       std::uint32_t pointer, const std::string& referrer) {
  const std::uint32_t page = pointer >> 8;
  const std::uint32_t row = pointer & 0xFFu;
  const std::span<const std::uint8_t> bytes = read_page(page, referrer);
  const std::size_t page_size = bytes.size();
  auto damaged = [&](const std::string& what) {
    return RunFailure(referrer + " refers to row " + std::to_string(row) + " of page " + std::to_string(page) + ", " +
                      what + ": the file is damaged");
  };
  // A zeroed or overwritten page, or an offset with flags in it, would
  // otherwise be read as memo bytes.
  if (bytes[0] != kDataPage || std::memcmp(bytes.data() + kPageOwnerOffset, "LVAL", 4) != 0) {
    throw damaged("which is no long-value page");
  }
  std::optional<RowSlot> slot = ReadRowSlot(bytes, row_count_offset, row);
  if (!slot) throw damaged("which the page does not hold");
  // A deleted or moved row holds no part of a memo.
  if (slot->Flags != 0) throw damaged("which holds no long value");
  if (slot->Start < slot->SlotsEnd || !slot->LiesInPage(page_size)) throw damaged("whose place lies outside the page");
  return std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(slot->Start),
                                   bytes.begin() + static_cast<std::ptrdiff_t>(slot->End));
}

std::vector<std::uint8_t> ReadMemoBytes(std::span<const std::uint8_t> field, const std::string& column_name,
                                        const std::string& table_name, const LongValuePageReader& read_page,
                                        std::size_t row_count_offset) {
  const std::string& name = column_name;
  std::vector<std::uint8_t> bytes;
  if (field.empty()) return bytes;
  if (field.size() < kMemoHeaderSize) throw RunFailure("the memo header of column " + name + " is damaged");
  const std::uint8_t* header = field.data();
  std::uint32_t length_and_flags = ReadLittle32(header);
  std::size_t length = length_and_flags & 0x3FFFFFFF;
  if (length > kMemoLimit) {
    throw RunFailure("the memo of column " + name + " claims " + std::to_string(length) + " bytes: the file is damaged");
  }
  auto not_its_length = [&](std::size_t found) {
    return RunFailure("the memo of column " + name + " claims " + std::to_string(length) + " bytes, but " +
                      std::to_string(found) + " are stored: the file is damaged");
  };

  if (length_and_flags & 0x80000000u) {
    // Kept inline, right after the header.
    std::size_t stored = std::min(length, field.size() - kMemoHeaderSize);
    bytes.assign(header + kMemoHeaderSize, header + kMemoHeaderSize + stored);
  } else {
    bool single_page = (length_and_flags & 0x40000000u) != 0;
    if (!single_page && (length_and_flags & 0xC0000000u) != 0) {
      throw RunFailure("the memo of column " + name + " has unknown flags: the file is damaged");
    }
    const std::string referrer = "the memo of column " + name + " of table " + table_name;
    std::uint32_t pointer = ReadLittle32(header + 4);
    if (single_page) {
      // One row holds the whole memo, and nothing else.
      bytes = LongValueRow(read_page, row_count_offset, pointer, referrer);
      if (bytes.size() != length) throw not_its_length(bytes.size());
    } else {
      bytes.reserve(length);
      // Each row of a chain holds the next row's place, then a part of the
      // memo; the parts add up to its length. Each carries at least one byte,
      // so a chain longer than its length loops.
      for (std::size_t hops = 0; bytes.size() < length; ++hops) {
        if (pointer == 0 || hops > length) break;
        std::vector<std::uint8_t> row = LongValueRow(read_page, row_count_offset, pointer, referrer);
        if (row.size() <= 4) throw RunFailure(referrer + " holds an empty part: the file is damaged");
        pointer = ReadLittle32(row.data());
        if (bytes.size() + row.size() - 4 > length) throw not_its_length(bytes.size() + row.size() - 4);
        bytes.insert(bytes.end(), row.begin() + 4, row.end());
      }
    }
  }
  if (bytes.size() < length) {
    throw RunFailure("the memo of column " + name + " is cut short: " + std::to_string(bytes.size()) + " of " +
                     std::to_string(length) + " bytes found");
  }
  return bytes;
}

}  // namespace vorbaxen
