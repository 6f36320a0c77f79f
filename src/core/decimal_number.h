#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vorbaxen {

// A number kept as exact decimal digits, for the stored kinds whose value is
// decimal by nature (Decimal, Currency) and for a Single, whose value is taken
// as the shortest digits that read back as the same Single. A double would
// lose digits beyond the fifteenth and turn 0.1 stored as Single into
// 0.100000001490116.
//
// Always in its shortest form: Digits has no leading zero (zero is "0"), the
// fraction no trailing zero, and zero is never negative; so two equal values
// compare equal. The value is Digits times ten to the power of minus Scale.
struct DecimalNumber {
  bool Negative = false;
  std::string Digits = "0";
  int Scale = 0;

  friend bool operator==(const DecimalNumber&, const DecimalNumber&) = default;
};

// The number that the digits, shifted right by scale places, write; brought
// into the shortest form. digits holds '0' to '9' alone and is not empty.
DecimalNumber MakeDecimal(bool negative, std::string digits, int scale);

// A magnitude of 32-bit words, the most significant first, shifted right by
// scale places: the form in which Decimal values are stored.
DecimalNumber DecimalFromWords(bool negative, std::span<const std::uint32_t> words, int scale);

// A signed count of units of ten to the power of minus scale (Currency is a
// count of ten-thousandths).
DecimalNumber DecimalFromScaledInteger(std::int64_t units, int scale);

// The shortest decimal digits that read back as the same Single; nothing for
// not-a-number and the infinities, which have no digits.
std::optional<DecimalNumber> DecimalFromSingle(float value);

// Plain decimal text, never with an exponent: "-" when negative, the point
// only when there is a fraction ("2.5", "0", "100000000", "0.001").
std::string DecimalText(const DecimalNumber& number);

bool IsZero(const DecimalNumber& number);

// A number as it is written in decimal, kept as its digits so that no binary
// fraction decides a half: its value is 0.Digits times ten to the power of
// Point. Digits holds the significant digits, without leading or trailing
// zeros; it is empty for zero.
struct WrittenNumber {
  bool Negative = false;
  std::string Digits;
  std::int64_t Point = 0;
};

// Whether a written number may end in a decimal exponent ("25e-1").
enum class Exponent { Refused, Allowed };

// The number that text writes: an optional sign ("+" or "-"), then decimal
// digits with at most one decimal point and a digit on at least one side of
// it, then, when the exponent is allowed, optionally "e" or "E" and a decimal
// exponent with an optional sign. Nothing for any other text, blanks
// included: the caller decides which blanks and prefixes its grammar allows.
std::optional<WrittenNumber> ReadWrittenNumber(std::string_view text, Exponent exponent_form);

// The nearest integer to the number, a tie to the even neighbour, decided on
// the digits; nothing when its magnitude exceeds limit.
std::optional<std::int64_t> RoundHalfToEven(const WrittenNumber& number, std::uint64_t limit);

}  // namespace vorbaxen
