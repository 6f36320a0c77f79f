#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vorbaxen {

// The text of a Jet 4 value as UTF-8. Jet 4 keeps text as UTF-16LE, or, when
// the bytes begin with FF FE, in its compressed form: runs of one byte per
// character (the high byte zero) and runs of UTF-16LE, each 00 byte switching
// between the two. A surrogate pair becomes its one character; a surrogate
// without its partner, or an odd byte left over, becomes U+FFFD.
std::string DecodeJet4Text(std::span<const std::uint8_t> bytes);

// The text of a Jet 3 value as UTF-8: one byte per character in the Western
// code page (Windows-1252), the one that files of that age were written in.
std::string DecodeJet3Text(std::span<const std::uint8_t> bytes);

}  // namespace vorbaxen
