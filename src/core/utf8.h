#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorbaxen {

// One step through a text read as UTF-8: a well-formed character, or a
// single octet that does not start one.
struct Utf8Step {
  std::size_t Bytes = 1;
  char32_t CodePoint = 0;
  bool WellFormed = false;
};

// The step that starts at text[position], by the well-formed byte sequences
// of UTF-8: no overlong forms, no surrogates, nothing beyond U+10FFFF, and no
// sequence cut short by the end of the text. An octet that does not start a
// complete sequence is a step of one octet, not well formed, so that stepping
// through any octets at all reaches their end. position is below text.size().
Utf8Step DecodeUtf8Step(std::string_view text, std::size_t position);

// Appends the UTF-8 form of a code point; anything that is no Unicode scalar
// value (a surrogate, or beyond U+10FFFF) becomes U+FFFD.
void AppendUtf8(std::string& text, char32_t code_point);

}  // namespace vorbaxen
