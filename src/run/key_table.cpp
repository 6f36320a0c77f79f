/*
 * Finds the first row holding a repeated key. Rising keys are merely appended to a list; the first
 * key equal to or below the last one moves the list into a hash table with linear probing, which
 * serves every later key. Moving and growing both re-enter entries through FirstOrEnter.
 */
#include "run/key_table.h"

#include <algorithm>

namespace vorbaxen {

void KeyTable::Expect(std::size_t rows) {
  // A damaged file may claim any number of rows; the table grows anyway.
  constexpr std::size_t kLargestHint = std::size_t{1} << 21;
  // A claim of 1000 rows gives 1564 slots, about two thirds full.
  expected_slots_ = std::min(rows, kLargestHint) * 3 / 2 + 64;
  rising_.reserve(std::min(rows, kLargestHint));
}

std::optional<std::uint32_t> KeyTable::FirstOrEnter(std::uint64_t key, std::uint32_t row) {
  const auto high = static_cast<std::uint32_t>(key >> 32);
  const auto low = static_cast<std::uint32_t>(key);
  if (rising_order_) {
    if (rising_.empty() || key > KeyIn(rising_.back())) {
      rising_.push_back({high, low, row});
      return std::nullopt;
    }
    EnterRisingKeys();
  }
  // At most four fifths of the slots fill, so the probe below meets a free slot and ends.
  if ((used_ + 1) * 5 > slots_.size() * 4) Resize(slots_.size() * 2 + 64);
  std::size_t slot = Slot(key);
  while (slots_[slot].Row != 0) {
    if (slots_[slot].KeyLow == low && slots_[slot].KeyHigh == high) return slots_[slot].Row;
    slot = slot + 1 == slots_.size() ? 0 : slot + 1;
  }
  slots_[slot] = {high, low, row};
  ++used_;
  return std::nullopt;
}

void KeyTable::EnterRisingKeys() {
  // Cleared first, or FirstOrEnter below would call back here without end.
  rising_order_ = false;
  Resize(std::max(expected_slots_, rising_.size() * 3 / 2 + 64));
  for (const Entry& entry : rising_) FirstOrEnter(KeyIn(entry), entry.Row);
  std::vector<Entry>().swap(rising_);
}

std::size_t KeyTable::Slot(std::uint64_t key) const {
  std::uint64_t mixed = key * 0x9E3779B97F4A7C15u;
  mixed ^= mixed >> 29;
  return static_cast<std::size_t>(mixed % slots_.size());
}

void KeyTable::Resize(std::size_t slots) {
  if (slots <= slots_.size()) return;
  std::vector<Entry> entries = std::move(slots_);
  slots_.assign(slots, Entry{});
  used_ = 0;
  for (const Entry& entry : entries) {
    if (entry.Row != 0) FirstOrEnter(KeyIn(entry), entry.Row);
  }
}

}  // namespace vorbaxen
