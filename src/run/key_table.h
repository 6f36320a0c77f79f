#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vorbaxen {

// The keys met so far, each with the row that holds it first: an open
// addressing table of a few bytes a row, since a table of a million rows
// must be checked in a few megabytes. While the keys come in rising order,
// as a table written in key order gives them, none can have come before, and
// they are only kept in that order, which costs no look at the table: its
// slots are scattered over megabytes, and a look misses the cache for nearly
// every row. The first key out of order moves them all into the table.
class KeyTable {
 public:
  // Sizes the table for the rows the table's definition claims.
  void Expect(std::size_t rows);

  // The row that holds the key already, or nothing, the key then entered as
  // this row's.
  std::optional<std::uint32_t> FirstOrEnter(std::uint64_t key, std::uint32_t row);

 private:
  // A key and its row side by side, so that a probe of the table, which
  // misses the cache for nearly every row, misses it once; in 32-bit halves,
  // so that a slot takes 12 bytes and no padding.
  struct Entry {
    std::uint32_t KeyHigh = 0;
    std::uint32_t KeyLow = 0;
    std::uint32_t Row = 0;  // 1 for the first row of the table; 0 marks a free slot
  };

  static std::uint64_t KeyIn(const Entry& entry) { return (std::uint64_t{entry.KeyHigh} << 32) | entry.KeyLow; }
  void EnterRisingKeys();
  std::size_t Slot(std::uint64_t key) const;
  void Resize(std::size_t slots);

  std::vector<Entry> slots_;
  std::size_t used_ = 0;
  std::size_t expected_slots_ = 64;
  bool rising_order_ = true;
  std::vector<Entry> rising_;
};

}  // namespace vorbaxen
