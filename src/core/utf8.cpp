/*
 * Converts between UTF-8 bytes and code points, one character per call and without kept state.
 * DecodeUtf8Step picks length and second-byte range from the lead byte, checks the bytes that
 * follow, and only then joins their bits; on malformed input it returns a default Utf8Step.
 * AppendUtf8 goes the other way.
 */
#include "core/utf8.h"

namespace vorbaxen {

namespace {

constexpr char32_t kReplacement = U'\uFFFD';

bool IsContinuation(unsigned char octet, unsigned char low = 0x80, unsigned char high = 0xBF) {
  return octet >= low && octet <= high;
}

}  // namespace

Utf8Step DecodeUtf8Step(std::string_view text, std::size_t position) {
  auto octet = [&](std::size_t offset) -> unsigned char {
    std::size_t index = position + offset;
    // Past the end this gives 0, which is no continuation byte, so a character cut short by the
    // end of the text fails the checks below.
    return index < text.size() ? static_cast<unsigned char>(text[index]) : 0;
  };
  unsigned char lead = octet(0);
  if (lead < 0x80) return {1, lead, true};

  std::size_t length = 0;
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
  char32_t value = 0;
  // C0 and C1 could only start overlong forms of ASCII, so they are refused along with stray
  // continuation bytes.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0Fu;
    if (lead == 0xE0) second_low = 0xA0;   // overlong below
    if (lead == 0xED) second_high = 0x9F;  // the surrogates above
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07u;
    if (lead == 0xF0) second_low = 0x90;   // overlong below
    if (lead == 0xF4) second_high = 0x8F;  // beyond U+10FFFF above
  } else {
    return {};
  }
  // ED A0 80 would give the surrogate U+D800; it stops here because A0 lies above 9F.
  if (!IsContinuation(octet(1), second_low, second_high)) return {};
  for (std::size_t offset = 2; offset < length; ++offset) {
    if (!IsContinuation(octet(offset))) return {};
  }
  // Six bits per byte: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
  for (std::size_t offset = 1; offset < length; ++offset) value = (value << 6) | (octet(offset) & 0x3Fu);
  return {length, value, true};
}

void AppendUtf8(std::string& text, char32_t code_point) {
  // Replaced before the length is chosen, so surrogates and values out of range come out as EF BF
  // BD.
  if (code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) code_point = kReplacement;
  if (code_point < 0x80) {
    text += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    text += static_cast<char>(0xC0 | (code_point >> 6));
    text += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    text += static_cast<char>(0xE0 | (code_point >> 12));
    text += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | (code_point >> 18));
    text += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

}  // namespace vorbaxen
