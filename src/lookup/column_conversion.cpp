#include "lookup/column_conversion.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <string_view>

#include "core/run_failure.h"
#include "core/terminal_text.h"
#include "core/text.h"

namespace vorbaxen {

namespace {

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

std::string_view TrimBlanks(std::string_view text) {
  constexpr std::string_view kBlanks = " \t";
  std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  std::size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

// A text that holds a number: an optional sign, digits with an optional
// decimal point and an optional exponent, blanks around it allowed. Nothing
// for anything else, including "inf" and "nan". Kept as its digits: a
// double would decide "2.50000000000000001" as a tie.
std::optional<WrittenNumber> NumberInText(std::string_view text) {
  return ReadWrittenNumber(TrimBlanks(text), Exponent::Allowed);
}

// Built by appending: GCC 12 warns (-Wrestrict, wrongly) about "\"" + string
// when optimising.
// A stored text as a failure description shows it. It comes from the
// database, which others write: a line break in it must not start a line of
// the log, and a text of megabytes must not become a block of megabytes.
std::string Quoted(std::string_view text) {
  constexpr std::size_t kShown = 256;
  std::string quoted = EscapeText(text.substr(0, CharacterBoundary(text, kShown)), Quoting::Double);
  if (text.size() <= kShown) return quoted;
  return quoted + CutMark(text.size());
}

std::int16_t VlanFromWritten(const WrittenNumber& number, const std::string& shown) {
  std::optional<std::int64_t> rounded = RoundHalfToEven(number, std::uint64_t{1} << 62);
  if (!rounded || *rounded < -32768 || *rounded > 32767) {
    std::string message = "VlanID value " + shown;
    bool has_fraction = static_cast<std::int64_t>(number.Digits.size()) > number.Point;
    if (rounded && has_fraction) message += " rounds to " + std::to_string(*rounded) + ", which";
    throw RunFailure(message + " is outside the range -32768 to 32767 (overflow)");
  }
  return static_cast<std::int16_t>(*rounded);
}

// The nearest integer, a tie to the even neighbour, worked on the digits so
// that no digit is lost; nothing when it lies far beyond any 16-bit value.
std::optional<std::int64_t> RoundedDecimal(const DecimalNumber& number) {
  WrittenNumber written;
  written.Negative = number.Negative;
  written.Digits = IsZero(number) ? "" : number.Digits;
  written.Point = static_cast<std::int64_t>(written.Digits.size()) - number.Scale;
  while (!written.Digits.empty() && written.Digits.back() == '0') written.Digits.pop_back();
  return RoundHalfToEven(written, 999999);
}

// A double rounds on the digits of its shortest plain text. They lie on the
// same side of every half as the double itself: a half below 2^52 is a
// double of its own, which no other double's shortest text can reach, and
// from 2^52 on every double is whole.
std::int16_t VlanFromDouble(double value) {
  std::string shown = DoubleText(value);
  if (!std::isfinite(value)) throw RunFailure("VlanID value " + shown + " is not a finite number");
  std::optional<WrittenNumber> number = ReadWrittenNumber(shown, Exponent::Refused);
  if (!number) throw RunFailure("VlanID value " + shown + " is not a number");  // not reached: the text is plain
  return VlanFromWritten(*number, shown);
}

std::int16_t VlanFromDecimal(const DecimalNumber& number) {
  std::optional<std::int64_t> rounded = RoundedDecimal(number);
  if (!rounded || *rounded < -32768 || *rounded > 32767) {
    std::string message = "VlanID value " + DecimalText(number);
    if (rounded && number.Scale > 0) message += " rounds to " + std::to_string(*rounded) + ", which";
    throw RunFailure(message + " is outside the range -32768 to 32767 (overflow)");
  }
  return static_cast<std::int16_t>(*rounded);
}

}  // namespace

std::optional<std::int32_t> KeyNumber(const ColumnValue& value) {
  constexpr auto kLowest = static_cast<double>(std::numeric_limits<std::int32_t>::min());
  constexpr auto kHighest = static_cast<double>(std::numeric_limits<std::int32_t>::max());
  if (const auto* number = std::get_if<std::int64_t>(&value)) {
    if (*number < std::numeric_limits<std::int32_t>::min() || *number > std::numeric_limits<std::int32_t>::max()) {
      return std::nullopt;
    }
    return static_cast<std::int32_t>(*number);
  }
  if (const auto* number = std::get_if<double>(&value)) {
    // NaN fails both comparisons, and so it equals no number.
    if (!(*number >= kLowest && *number <= kHighest) || std::trunc(*number) != *number) return std::nullopt;
    return static_cast<std::int32_t>(*number);
  }
  if (const auto* number = std::get_if<DecimalNumber>(&value)) {
    // A whole Decimal's text is its digits alone; the number equals the one
    // whose plain decimal text is the same.
    std::string text = DecimalText(*number);
    std::int32_t whole = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), whole);
    if (error != std::errc() || end != text.data() + text.size() || std::to_string(whole) != text) return std::nullopt;
    return whole;
  }
  if (const auto* truth = std::get_if<bool>(&value)) return *truth ? -1 : 0;
  return std::nullopt;
}

std::string DoubleText(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
  if (value == 0) return "0";  // -0 too: a sign on zero tells the reader nothing
  char buffer[400];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (error != std::errc()) return "NaN";  // not reached: 400 holds every double in fixed form
  return std::string(buffer, end);
}

std::string DateText(const DateTime& date) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", date.Year, date.Month, date.Day,
                date.Hour, date.Minute, date.Second);
  return buffer;
}

std::string ColumnText(const ColumnValue& value, const std::string& column_name) {
  std::string text;
  AssignColumnText(value, column_name, text);
  return text;
}

void AssignColumnText(const ColumnValue& value, const std::string& column_name, std::string& text) {
  // A text is copied into the room the text has; only the other kinds make
  // a text of their own.
  if (const auto* stored = std::get_if<std::string>(&value)) {
    text.assign(*stored);
    return;
  }
  if (const auto* cut = std::get_if<CutText>(&value)) {
    text.assign(cut->Start);
    return;
  }
  text = std::visit(
      Overloaded{
          [&](NullValue) -> std::string { throw RunFailure("column " + column_name + " is Null"); },
          [](const std::string& stored) { return stored; },
          [](std::int64_t number) { return std::to_string(number); },
          [](double number) { return DoubleText(number); },
          [](const DecimalNumber& number) { return DecimalText(number); },
          [](bool truth) { return std::string(truth ? "True" : "False"); },
          [](const DateTime& date) { return DateText(date); },
          [](const CutText& cut) { return cut.Start; },
      },
      value);
}

std::uint64_t WholeTextSize(const ColumnValue& value) {
  const auto* cut = std::get_if<CutText>(&value);
  return cut == nullptr ? 0 : cut->WholeSize;
}

std::string AliasText(const ColumnValue& value) {
  std::string text;
  AssignAliasText(value, text);
  return text;
}

void AssignAliasText(const ColumnValue& value, std::string& text) {
  static const std::string column_name = "IfAlias";
  if (std::holds_alternative<NullValue>(value)) {
    text.assign("n/a");
  } else if (const auto* stored = std::get_if<std::string>(&value); stored != nullptr && stored->empty()) {
    text.assign("n/a");
  } else {
    AssignColumnText(value, column_name, text);
  }
}

std::int16_t TrunkCodeFromValue(const ColumnValue& value) {
  auto truth_of_text = [](const std::string& text) {
    std::string_view word = TrimBlanks(text);
    if (EqualsIgnoringCase(word, "true")) return true;
    if (EqualsIgnoringCase(word, "false")) return false;
    std::optional<WrittenNumber> number = NumberInText(text);
    if (!number) throw RunFailure("IsTrunk text " + Quoted(text) + " is not a truth value");
    return !number->Digits.empty();
  };
  bool is_trunk = std::visit(
      Overloaded{
          [](NullValue) { return false; },
          truth_of_text,
          [](std::int64_t number) { return number != 0; },
          [](double number) {
            if (std::isnan(number)) throw RunFailure("IsTrunk value NaN is not a truth value");
            return number != 0;
          },
          [](const DecimalNumber& number) { return !IsZero(number); },
          [](bool truth) { return truth; },
          [](const DateTime& date) -> bool {
            throw RunFailure("IsTrunk value " + DateText(date) + " is a date, not a truth value");
          },
          // Only a text's start is at hand, and its start is what it is read by.
          [&](const CutText& text) { return truth_of_text(text.Start); },
      },
      value);
  return is_trunk ? 1 : 2;
}

std::int16_t VlanIdFromValue(const ColumnValue& value) {
  auto vlan_of_text = [](const std::string& text) -> std::int16_t {
    std::optional<WrittenNumber> number = NumberInText(text);
    if (!number) throw RunFailure("VlanID text " + Quoted(text) + " is not a number");
    return VlanFromWritten(*number, Quoted(text));
  };
  return std::visit(
      Overloaded{
          [](NullValue) -> std::int16_t { throw RunFailure("column VlanID is Null"); },
          vlan_of_text,
          [](std::int64_t number) -> std::int16_t {
            if (number < -32768 || number > 32767) {
              throw RunFailure("VlanID value " + std::to_string(number) +
                               " is outside the range -32768 to 32767 (overflow)");
            }
            return static_cast<std::int16_t>(number);
          },
          [](double number) -> std::int16_t { return VlanFromDouble(number); },
          [](const DecimalNumber& number) -> std::int16_t { return VlanFromDecimal(number); },
          [](bool truth) -> std::int16_t {
            throw RunFailure(std::string("VlanID value ") + (truth ? "True" : "False") +
                             " is a truth value, not a number");
          },
          [](const DateTime& date) -> std::int16_t {
            throw RunFailure("VlanID value " + DateText(date) + " is a date, not a number");
          },
          [&](const CutText& text) { return vlan_of_text(text.Start); },
      },
      value);
}

}  // namespace vorbaxen
