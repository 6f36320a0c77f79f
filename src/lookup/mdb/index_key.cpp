/*
 * Converts a Long Integer to the bytes an index entry sorts by and back, undoing on reading the
 * same sign flip and inversion it applies on writing.
 */
#include "lookup/mdb/index_key.h"

namespace vorbaxen {

std::uint32_t Big24(const std::uint8_t* bytes) {
  return (static_cast<std::uint32_t>(bytes[0]) << 16) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
         static_cast<std::uint32_t>(bytes[2]);
}

std::uint32_t Big32(const std::uint8_t* bytes) {
  return (static_cast<std::uint32_t>(bytes[0]) << 24) | Big24(bytes + 1);
}

void AppendLongKey(std::vector<std::uint8_t>& key, std::int32_t value, bool descending) {
  // With the sign bit flipped, -1 becomes 7fffffff and 0 becomes 80000000, so negatives sort first
  // as unsigned bytes.
  auto bits = static_cast<std::uint32_t>(value) ^ 0x80000000u;
  const std::uint8_t invert = descending ? 0xff : 0x00;
  key.push_back(kAscendingValueFlag ^ invert);
  key.push_back(static_cast<std::uint8_t>(bits >> 24) ^ invert);
  key.push_back(static_cast<std::uint8_t>(bits >> 16) ^ invert);
  key.push_back(static_cast<std::uint8_t>(bits >> 8) ^ invert);
  key.push_back(static_cast<std::uint8_t>(bits) ^ invert);
}

std::optional<std::int32_t> LongFromKey(std::span<const std::uint8_t> stored, std::size_t& position, bool descending) {
  // A Null occupies its flag byte alone, so the position moves by one; any other flag is taken as
  // a value's.
  if (stored[position] == (descending ? kDescendingNullFlag : kAscendingNullFlag)) {
    position += 1;
    return std::nullopt;
  }
  std::uint32_t bits = Big32(stored.data() + position + 1) ^ (descending ? 0xffffffffu : 0u) ^ 0x80000000u;
  position += kLongKeyBytes;
  return static_cast<std::int32_t>(bits);
}

}  // namespace vorbaxen
