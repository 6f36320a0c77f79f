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

std::optional<WrittenNumber> ReadWrittenNumber(std::string_view text, Exponent exponent_form) {
  WrittenNumber number;
  std::size_t position = 0;
  if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
    number.Negative = text[position] == '-';
    ++position;
  }
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  std::string digits;
  std::int64_t whole_digits = 0;
  bool point = false;
  bool any_digit = false;
  for (; position < text.size(); ++position) {
    char c = text[position];
    if (is_digit(c)) {
      any_digit = true;
      // Leading zeros carry nothing; they are not kept, so that a text of
      // many zeros costs no memory.
      if (digits.empty() && c == '0') {
        if (point) --whole_digits;
        continue;
      }
      digits += c;
      if (!point) ++whole_digits;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (!any_digit) return std::nullopt;
  std::int64_t exponent = 0;
  if (position < text.size() && exponent_form == Exponent::Allowed && (text[position] == 'e' || text[position] == 'E')) {
    ++position;
    bool negative_exponent = false;
    if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
      negative_exponent = text[position] == '-';
      ++position;
    }
    if (position == text.size()) return std::nullopt;
    for (; position < text.size() && is_digit(text[position]); ++position) {
      // Beyond a billion the number is zero or beyond every limit either way.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[position] - '0');
    }
    if (negative_exponent) exponent = -exponent;
  }
  if (position != text.size()) return std::nullopt;
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  if (digits.empty()) return WrittenNumber{number.Negative, "", 0};
  number.Digits = std::move(digits);
  number.Point = whole_digits + exponent;
  return number;
}

std::optional<std::int64_t> RoundHalfToEven(const WrittenNumber& number, std::uint64_t limit) {
  if (number.Digits.empty()) return 0;
  // More whole digits than any 64-bit limit has.
  if (number.Point > 20) return std::nullopt;
  std::uint64_t magnitude = 0;
  for (std::int64_t i = 0; i < number.Point; ++i) {
    auto index = static_cast<std::size_t>(i);
    char digit = index < number.Digits.size() ? number.Digits[index] : '0';
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(digit - '0');
    if (magnitude > limit) return std::nullopt;
  }
  // The first digit of the fraction, and whether any other follows it (the
  // digits have no trailing zero, so any later digit is not zero).
  char first = '0';
  bool beyond = false;
  if (number.Point >= 0) {
    auto whole = static_cast<std::size_t>(number.Point);
    if (whole < number.Digits.size()) {
      first = number.Digits[whole];
      beyond = whole + 1 < number.Digits.size();
    }
  } else {
    beyond = true;  // zeros, then the digits: below a half, and not zero
  }
  if (first > '5' || (first == '5' && (beyond || magnitude % 2 == 1))) ++magnitude;
  if (magnitude > limit) return std::nullopt;
  auto value = static_cast<std::int64_t>(magnitude);
  return number.Negative ? -value : value;
}

}  // namespace vorbaxen
