#include "core/terminal_text.h"

namespace vorbaxen {

namespace {

// The length of the UTF-8 character that starts at text[i], or 0 when the
// octets there are not one.
std::size_t CharacterLength(std::string_view text, std::size_t i) {
  auto octet = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = octet(i);
  std::size_t length = lead < 0x80 ? 1 : (lead >= 0xC2 && lead <= 0xDF) ? 2 : (lead >= 0xE0 && lead <= 0xEF) ? 3
                                     : (lead >= 0xF0 && lead <= 0xF4) ? 4 : 0;
  if (length == 0 || text.size() - i < length) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((octet(i + k) & 0xC0) != 0x80) return 0;
  }
  // Overlong forms, the surrogates and values beyond U+10FFFF.
  unsigned char second = length > 1 ? octet(i + 1) : 0;
  if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0) || (lead == 0xF0 && second < 0x90) ||
      (lead == 0xF4 && second >= 0x90)) {
    return 0;
  }
  return length;
}

void AppendEscapedOctets(std::string& text, std::string_view octets) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (char character : octets) {
    auto octet = static_cast<unsigned char>(character);
    text += "\\x";
    text += kDigits[octet >> 4];
    text += kDigits[octet & 0x0F];
  }
}

}  // namespace

std::string EscapeText(std::string_view text, Quoting quoting) {
  const bool quoted = quoting == Quoting::Double;
  std::string escaped;
  escaped.reserve(text.size() + 2);
  if (quoted) escaped += '"';
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = CharacterLength(text, i);
    if (length == 0) {
      // Not UTF-8: a bare octet, among them the C1 controls as single octets.
      AppendEscapedOctets(escaped, text.substr(i, 1));
      ++i;
      continue;
    }
    std::string_view character = text.substr(i, length);
    auto lead = static_cast<unsigned char>(character[0]);
    if (length == 1) {
      switch (lead) {
        case '\t': escaped += "\\t"; break;
        case '\n': escaped += "\\n"; break;
        case '\r': escaped += "\\r"; break;
        case '"':
        case '\\':
          if (quoted) escaped += '\\';
          escaped += character;
          break;
        default:
          if (lead < 0x20 || lead == 0x7F) {
            AppendEscapedOctets(escaped, character);
          } else {
            escaped += character;
          }
      }
    } else if (lead == 0xC2 && static_cast<unsigned char>(character[1]) < 0xA0) {
      // The C1 controls, which some terminals obey as commands (U+009B is
      // the one-character form of the sequence introducer).
      AppendEscapedOctets(escaped, character);
    } else {
      escaped += character;
    }
    i += length;
  }
  if (quoted) escaped += '"';
  return escaped;
}

}  // namespace vorbaxen
