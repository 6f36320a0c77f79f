#include "lookup/mdb/jet_text.h"

#include <vector>

#include "core/utf8.h"

namespace vorbaxen {

namespace {

constexpr char32_t kReplacement = U'\uFFFD';

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Appends UTF-16 code units as UTF-8, pairing surrogates; a lone one becomes
// U+FFFD. Text is appended as it is decoded: no buffer of units per value.
class Utf16ToUtf8 {
 public:
  explicit Utf16ToUtf8(std::string& text) : text_(text) {}
  ~Utf16ToUtf8() { Flush(); }
  Utf16ToUtf8(const Utf16ToUtf8&) = delete;
  Utf16ToUtf8& operator=(const Utf16ToUtf8&) = delete;

  void Add(char16_t unit) {
    // Most of a table's text is ASCII, which is its own UTF-8.
    if (unit < 0x80 && high_ == 0) {
      text_ += static_cast<char>(unit);
      return;
    }
    if (high_ != 0) {
      if (IsLowSurrogate(unit)) {
        AppendUtf8(text_, 0x10000 + ((static_cast<char32_t>(high_) - 0xD800) << 10) +
                              (static_cast<char32_t>(unit) - 0xDC00));
        high_ = 0;
        return;
      }
      Flush();
    }
    if (IsHighSurrogate(unit)) {
      high_ = unit;
    } else if (IsLowSurrogate(unit)) {
      AppendUtf8(text_, kReplacement);
    } else {
      AppendUtf8(text_, unit);
    }
  }

  // ASCII bytes appended as they are; false when a high surrogate waits for
  // its low one, so that they must go through Add.
  bool AddAscii(const std::uint8_t* bytes, std::size_t count) {
    if (high_ != 0) return false;
    text_.append(reinterpret_cast<const char*>(bytes), count);
    return true;
  }

  // A high surrogate left without its low one.
  void Flush() {
    if (high_ != 0) AppendUtf8(text_, kReplacement);
    high_ = 0;
  }

 private:
  std::string& text_;
  char16_t high_ = 0;
};

}  // namespace

std::string DecodeJet4Text(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve(bytes.size());
  bool odd_byte_left = false;
  {
    Utf16ToUtf8 units(text);
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
      bool compressed = true;
      std::size_t i = 2;
      while (i < bytes.size()) {
        if (bytes[i] == 0x00) {
          compressed = !compressed;
          ++i;
        } else if (compressed) {
          // A run of ASCII, the common case, goes in at once.
          std::size_t end = i;
          while (end < bytes.size() && bytes[end] != 0x00 && bytes[end] < 0x80) ++end;
          if (end > i && units.AddAscii(bytes.data() + i, end - i)) {
            i = end;
          } else {
            units.Add(bytes[i]);
            ++i;
          }
        } else if (i + 1 < bytes.size()) {
          units.Add(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
          i += 2;
        } else {
          odd_byte_left = true;
          break;
        }
      }
    } else {
      for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        units.Add(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
      }
      odd_byte_left = bytes.size() % 2 != 0;
    }
  }
  if (odd_byte_left) AppendUtf8(text, kReplacement);
  return text;
}

std::string DecodeJet3Text(std::span<const std::uint8_t> bytes) {
  // Windows-1252 at 0x80..0x9F; the five bytes it leaves undefined map to
  // the C1 controls, as the system's own conversion does.
  static constexpr char16_t kHigh[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string text;
  text.reserve(bytes.size());
  for (std::uint8_t byte : bytes) {
    if (byte >= 0x80 && byte <= 0x9F) {
      AppendUtf8(text, kHigh[byte - 0x80]);
    } else {
      AppendUtf8(text, byte);
    }
  }
  return text;
}

}  // namespace vorbaxen
