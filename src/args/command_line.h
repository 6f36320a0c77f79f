#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "args/run_arguments.h"

namespace vorbaxen {

// Cuts the argument text into exactly four slots. Quote characters are U+0022
// and the code page's two (see platform::CodePageQuotes). Raises RunFailure on
// a text of 32767 or more UTF-16 code units.
ArgumentSlots SplitArguments(std::string_view argument_text);
ArgumentSlots SplitArguments(std::string_view argument_text, std::array<char32_t, 2> code_page_quotes);

// Tests the four slots in order and binds them. Raises RunFailure at the first
// empty slot and at a slot 3 or 4 that does not convert.
RunArguments BindArguments(const ArgumentSlots& slots);

// The command line's text-to-integer conversion: blanks around, one sign,
// decimal digits with an optional fraction rounded half to even, &H and &O.
std::optional<std::int32_t> TextToInt32(std::string_view text);

}  // namespace vorbaxen
