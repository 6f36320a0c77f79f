#pragma once

#include <cstdint>

namespace vorbaxen {

// Unsigned integers stored least significant byte first, as the database file
// and the reader's messages keep them; the bytes need no alignment.
inline std::uint16_t ReadLittle16(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

inline std::uint32_t ReadLittle32(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
         (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

inline std::uint64_t ReadLittle64(const std::uint8_t* bytes) {
  return static_cast<std::uint64_t>(ReadLittle32(bytes)) | (static_cast<std::uint64_t>(ReadLittle32(bytes + 4)) << 32);
}

}  // namespace vorbaxen
