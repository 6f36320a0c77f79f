/*
 * Stateless helpers that compare, parse, print and shorten text byte by byte. Shortening takes
 * three functions: BoundDescription has CutMark build the mark, takes its length off the limit,
 * and lets CharacterBoundary move the cut back to where a character starts. Case folding touches
 * ASCII letters alone, so the bytes of longer UTF-8 characters must match exactly.
 */
#include "core/text.h"


namespace vorbaxen {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

std::optional<std::uint32_t> ParseDigits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char character : text) {
    if (character < '0' || character > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(character - '0');
    // Tested after each digit, so the 64-bit value cannot wrap however long the text is:
    // 4294967295 passes, 4294967296 gives nothing.
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

void AppendHex(std::string& text, std::uint64_t value, int digits, HexLetters letters) {
  static constexpr char kSmall[] = "0123456789abcdef";
  static constexpr char kCapital[] = "0123456789ABCDEF";
  const char* digit = letters == HexLetters::Capital ? kCapital : kSmall;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) text += digit[(value >> shift) & 0x0F];
}

void AppendHexOctet(std::string& text, std::uint8_t octet) { AppendHex(text, octet, 2, HexLetters::Small); }

std::size_t CharacterBoundary(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  // text[end] is the first byte left out. With a three-byte character at index 1 and limit 2, end
  // steps back to 1.
  std::size_t end = limit;
  // Back over the continuation bytes of a character the limit would cut.
  while (end > 0 && limit - end < 3 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return end;
}

std::string CutMark(std::size_t whole_size) { return " [... cut: " + std::to_string(whole_size) + " bytes in all]"; }

std::string BoundDescription(std::string_view text, std::size_t whole_size, std::size_t limit) {
  if (whole_size < text.size()) whole_size = text.size();
  if (whole_size <= limit) return std::string(text);
  std::string mark = CutMark(whole_size);
  // For 5000 bytes and limit 4096 the mark takes 29, leaving at most 4067 for the text.
  std::string bounded(text.substr(0, CharacterBoundary(text, limit > mark.size() ? limit - mark.size() : 0)));
  return bounded + mark;
}

}  // namespace vorbaxen
