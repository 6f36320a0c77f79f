#include "core/terminal_text.h"

#include <cstdint>

#include "core/text.h"
#include "core/utf8.h"

namespace vorbaxen {

namespace {

void AppendEscapedOctets(std::string& text, std::string_view octets) {
  for (char character : octets) {
    text += "\\x";
    AppendHexOctet(text, static_cast<std::uint8_t>(character));
  }
}

}  // namespace

std::string EscapeText(std::string_view text, Quoting quoting) {
  const bool quoted = quoting == Quoting::Double;
  std::string escaped;
  escaped.reserve(text.size() + 2);
  if (quoted) escaped += '"';
  for (std::size_t i = 0; i < text.size();) {
    Utf8Step step = DecodeUtf8Step(text, i);
    if (!step.WellFormed) {
      // Not UTF-8: a bare octet, among them the C1 controls as single octets.
      AppendEscapedOctets(escaped, text.substr(i, 1));
      ++i;
      continue;
    }
    std::size_t length = step.Bytes;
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
    } else if (step.CodePoint >= 0x80 && step.CodePoint <= 0x9F) {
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
