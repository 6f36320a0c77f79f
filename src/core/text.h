#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorbaxen {

// Whether two texts are equal when the ASCII letters A to Z are taken for
// their small forms; every other byte must be the same. Column and table
// names match this way, as the database engine matches them.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

// A text of decimal digits alone (no sign, no blank, not empty) as the number
// it writes, or nothing when it is anything else or beyond 32 bits.
std::optional<std::uint32_t> ParseDigits(std::string_view text);

// The letters a hexadecimal digit above 9 is written with.
enum class HexLetters { Small, Capital };

// Appends the lowest `digits` hexadecimal digits of the value (at most 16),
// the most significant first and zeros in front:
// AppendHex(text, 0x2A, 4, HexLetters::Capital) appends "002A".
void AppendHex(std::string& text, std::uint64_t value, int digits, HexLetters letters);

// Appends the octet as two hexadecimal digits, small letters: "0a", "ff".
void AppendHexOctet(std::string& text, std::uint8_t octet);

// The longest failure description that reaches the debug log from outside the
// program's own words; a longer one is cut with a visible mark.
inline constexpr std::size_t kLongestDescription = 4096;

// The length of the longest start of the text that has at most limit bytes
// and does not end inside a UTF-8 character.
std::size_t CharacterBoundary(std::string_view text, std::size_t limit);

// " [... cut: N bytes in all]": the mark of a text cut from N bytes.
std::string CutMark(std::size_t whole_size);

// The text unchanged when it has at most limit bytes; else its start, cut
// where a character ends, and " [... cut: N bytes in all]", the two together
// within limit. whole_size is the length the text had before an earlier cut
// (0: its own length), which the mark then gives.
std::string BoundDescription(std::string_view text, std::size_t whole_size = 0,
                             std::size_t limit = kLongestDescription);

}  // namespace vorbaxen
