#pragma once

// The bytes of an index entry's key and row pointer, as Jet writes them: pure
// functions of the bytes, with no page or file behind them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vorbaxen {

// Each key column is a flag byte, then (unless the value is Null) the value.
// Ascending columns flag a value 0x7f and a Null 0x00; descending ones
// invert every byte, flag included (0x80 and 0xff), so that the entries of
// either kind sort by their bytes. Which kind a column is, the entries
// themselves tell, whatever a damaged definition claims.
inline constexpr std::uint8_t kAscendingValueFlag = 0x7f;
inline constexpr std::uint8_t kAscendingNullFlag = 0x00;
inline constexpr std::uint8_t kDescendingValueFlag = 0x80;
inline constexpr std::uint8_t kDescendingNullFlag = 0xff;
inline constexpr std::size_t kLongKeyBytes = 5;  // flag and 4 value bytes

// Big-endian numbers, as the row pointers of index entries hold them.
std::uint32_t Big24(const std::uint8_t* bytes);
std::uint32_t Big32(const std::uint8_t* bytes);

// A Long Integer as the index stores it: big-endian with the sign bit
// flipped, so that the byte order is the numeric order.
void AppendLongKey(std::vector<std::uint8_t>& key, std::int32_t value, bool descending);

// A Long Integer key column of a stored entry, from its flag and bytes, the
// position moved past it; Null for a Null flag. The caller has checked that
// the column's bytes are there.
std::optional<std::int32_t> LongFromKey(std::span<const std::uint8_t> stored, std::size_t& position, bool descending);

}  // namespace vorbaxen
