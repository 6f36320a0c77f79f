#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/run_arguments.h"

namespace vorbaxen {

// The splitter counts its text in UTF-16 code units with 16-bit positions, so
// the longest text it splits is one unit short of the 16-bit maximum.
inline constexpr std::size_t kMaxArgumentUnits = 32766;

// Cuts the UTF-8 argument text into exactly four slots. Quote characters are
// U+0022 and the code page's two (see platform::CodePageQuotes); any of them
// opens or closes a quoted stretch and is dropped. Outside quotes a blank or a
// tab moves on to the next slot; slot 4 takes the rest of the text, separators
// included. Lengths count UTF-16 code units: a character beyond U+FFFF counts
// two, and each byte that is not part of valid UTF-8 counts one and is copied
// into its slot unchanged. Raises RunFailure on a text of more than
// kMaxArgumentUnits code units, and on a text whose bytes that are not UTF-8
// would close up over a dropped quote character into a character of their own.
ArgumentSlots SplitArguments(std::string_view argument_text);
ArgumentSlots SplitArguments(std::string_view argument_text, std::array<char32_t, 2> code_page_quotes);

// PathOrv from the text of slot 1: one trailing backslash removed, if any.
std::string PathOrvFromSlot(std::string slot);

// Tests the four slots in order and binds them. Raises RunFailure at the first
// empty slot and at a slot 3 or 4 that does not convert.
RunArguments BindArguments(const ArgumentSlots& slots);

// The command line's text-to-integer conversion, the same in every locale:
//  - blanks and tabs before and after the number are ignored;
//  - decimal: one leading "+" or "-", digits, and an optional fraction after a
//    point ("5." and ".5" are numbers), rounded to the nearest integer with an
//    exact half going to the even neighbour, decided on the digits themselves;
//  - "&H" or "&h" with hexadecimal digits, "&O" or "&o" with octal digits,
//    without a sign and without a fraction; a value above 2147483647 fails
//    rather than wrapping to a negative number;
//  - the result must lie in the 32-bit signed range.
// Anything else gives nothing: no digits, a blank inside the number, letters
// after it, group separators, exponents, currency signs, parentheses.
std::optional<std::int32_t> TextToInt32(std::string_view text);

}  // namespace vorbaxen
