#include "core/decimal_number.h"

#include <charconv>
#include <cmath>
#include <vector>

namespace vorbaxen {

DecimalNumber MakeDecimal(bool negative, std::string digits, int scale) {
  while (scale > 0 && digits.size() > 1 && digits.back() == '0') {
    digits.pop_back();
    --scale;
  }
  // A fraction of zeros alone, where digits is one zero.
  if (digits == "0") scale = 0;
  std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return DecimalNumber{};
  digits.erase(0, first);
  return DecimalNumber{negative, std::move(digits), scale};
}

DecimalNumber DecimalFromWords(bool negative, std::span<const std::uint32_t> words, int scale) {
  std::vector<std::uint32_t> magnitude(words.begin(), words.end());
  // Long division by 10^9, collecting nine digits at a time, least significant
  // group first.
  std::string digits;
  bool any = true;
  while (any) {
    std::uint64_t remainder = 0;
    any = false;
    for (std::uint32_t& word : magnitude) {
      std::uint64_t current = remainder << 32 | word;
      word = static_cast<std::uint32_t>(current / 1'000'000'000u);
      remainder = current % 1'000'000'000u;
      if (word != 0) any = true;
    }
    for (int i = 0; i < 9; ++i) {
      digits.insert(digits.begin(), static_cast<char>('0' + remainder % 10));
      remainder /= 10;
    }
  }
  return MakeDecimal(negative, std::move(digits), scale);
}

DecimalNumber DecimalFromScaledInteger(std::int64_t units, int scale) {
  bool negative = units < 0;
  // The magnitude in unsigned arithmetic, so that the smallest value has one.
  std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(units) : static_cast<std::uint64_t>(units);
  const std::uint32_t words[] = {static_cast<std::uint32_t>(magnitude >> 32), static_cast<std::uint32_t>(magnitude)};
  return DecimalFromWords(negative, words, scale);
}

std::optional<DecimalNumber> DecimalFromSingle(float value) {
  if (!std::isfinite(value)) return std::nullopt;
  // The shortest digits in scientific form: "-1.6777216e+07", "1e+10".
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (error != std::errc()) return std::nullopt;  // not reached: 64 holds every Single
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  std::size_t exponent_at = text.find('e');
  std::string digits;
  for (char c : text.substr(0, exponent_at)) {
    if (c != '.') digits += c;
  }
  std::string_view exponent_text = text.substr(exponent_at + 1);
  if (!exponent_text.empty() && exponent_text.front() == '+') exponent_text.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  // digits is d.ddd: its value times ten to the power of exponent.
  int shift = exponent - static_cast<int>(digits.size() - 1);
  if (shift >= 0) return MakeDecimal(negative, digits + std::string(static_cast<std::size_t>(shift), '0'), 0);
  return MakeDecimal(negative, digits, -shift);
}

std::string DecimalText(const DecimalNumber& number) {
  std::string text = number.Negative ? "-" : "";
  auto scale = static_cast<std::size_t>(number.Scale);
  if (scale == 0) return text + number.Digits;
  std::string digits = number.Digits;
  if (digits.size() <= scale) digits.insert(0, scale + 1 - digits.size(), '0');
  return text + digits.substr(0, digits.size() - scale) + "." + digits.substr(digits.size() - scale);
}

bool IsZero(const DecimalNumber& number) { return number.Digits == "0"; }

}  // namespace vorbaxen
