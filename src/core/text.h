#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vorbaxen {

// Whether two texts are equal when the ASCII letters A to Z are taken for
// their small forms; every other byte must be the same. Column and table
// names match this way, as the database engine matches them.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

// A text of decimal digits alone (no sign, no blank, not empty) as the number
// it writes, or nothing when it is anything else or beyond 32 bits.
std::optional<std::uint32_t> ParseDigits(std::string_view text);

}  // namespace vorbaxen
