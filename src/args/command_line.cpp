#include "args/command_line.h"

#include <string>
#include <vector>

#include "core/decimal_number.h"
#include "core/run_failure.h"
#include "core/utf8.h"
#include "platform/platform.h"

namespace vorbaxen {

namespace {

// UTF-16 code units of one step. A byte that is not UTF-8 stands for one unit,
// as it would after the system turned it into one character of its own.
std::size_t CodeUnits(const Utf8Step& step) {
  return step.WellFormed && step.CodePoint > 0xFFFF ? 2 : 1;
}

// Quote characters and separators are single code units: neither half of a
// character beyond U+FFFF is one, and neither is a byte that is not UTF-8.
bool IsQuote(const Utf8Step& step, const std::array<char32_t, 2>& code_page_quotes) {
  if (!step.WellFormed || step.CodePoint > 0xFFFF) return false;
  return step.CodePoint == U'"' || step.CodePoint == code_page_quotes[0] || step.CodePoint == code_page_quotes[1];
}

bool IsSeparator(const Utf8Step& step) {
  return step.WellFormed && (step.CodePoint == U' ' || step.CodePoint == U'\t');
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::optional<unsigned> DigitValue(char c, unsigned base) {
  unsigned value = 0;
  if (c >= '0' && c <= '9') {
    value = static_cast<unsigned>(c - '0');
  } else if (c >= 'a' && c <= 'f') {
    value = static_cast<unsigned>(c - 'a') + 10;
  } else if (c >= 'A' && c <= 'F') {
    value = static_cast<unsigned>(c - 'A') + 10;
  } else {
    return std::nullopt;
  }
  if (value >= base) return std::nullopt;
  return value;
}

constexpr std::uint64_t kMaxPositive = 2147483647;
constexpr std::uint64_t kMaxNegativeMagnitude = 2147483648;

// "&H1F", "&o17": digits of the base only, the value read as a non-negative
// number. A value that would set the top bit fails instead of turning negative.
std::optional<std::int32_t> PrefixedToInt32(std::string_view number) {
  unsigned base = 0;
  if (number[1] == 'H' || number[1] == 'h') {
    base = 16;
  } else if (number[1] == 'O' || number[1] == 'o') {
    base = 8;
  } else {
    return std::nullopt;
  }
  std::string_view digits = number.substr(2);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    auto digit = DigitValue(c, base);
    if (!digit) return std::nullopt;
    value = value * base + *digit;
    if (value > kMaxPositive) return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

}  // namespace

ArgumentSlots SplitArguments(std::string_view argument_text) {
  return SplitArguments(argument_text, platform::CodePageQuotes());
}

ArgumentSlots SplitArguments(std::string_view argument_text, std::array<char32_t, 2> code_page_quotes) {
  ArgumentSlots slots;
  // Where a slot's text closes over a dropped quote character.
  std::array<std::vector<std::size_t>, 4> joins;
  bool dropped = false;
  std::size_t slot = 0;
  bool quoted = false;
  std::size_t units = 0;
  for (std::size_t position = 0; position < argument_text.size();) {
    Utf8Step step = DecodeUtf8Step(argument_text, position);
    units += CodeUnits(step);
    if (units > kMaxArgumentUnits) {
      throw RunFailure("the argument text is longer than " + std::to_string(kMaxArgumentUnits) +
                       " UTF-16 code units");
    }
    if (IsQuote(step, code_page_quotes)) {
      quoted = !quoted;
      dropped = true;
    } else if (!quoted && IsSeparator(step) && slot < 3) {
      ++slot;
      dropped = false;
    } else {
      if (dropped && !slots[slot].empty()) joins[slot].push_back(slots[slot].size());
      dropped = false;
      slots[slot].append(argument_text.substr(position, step.Bytes));
    }
    position += step.Bytes;
  }
  // Bytes that are not UTF-8 on both sides of a dropped quote character can
  // close up into a character that the text never held, a quote character
  // among them ("\xE2\x80\"\x9C" would leave U+201C). Such a slot cannot be
  // given as the text meant it, so the text is refused.
  for (std::size_t index = 0; index < slots.size(); ++index) {
    if (joins[index].empty()) continue;
    const std::string& text = slots[index];
    std::size_t next_join = 0;
    for (std::size_t position = 0; position < text.size();) {
      Utf8Step step = DecodeUtf8Step(text, position);
      while (next_join < joins[index].size() && joins[index][next_join] <= position) ++next_join;
      if (next_join < joins[index].size() && joins[index][next_join] < position + step.Bytes) {
        throw RunFailure("argument " + std::to_string(index + 1) +
                         " holds bytes that are not UTF-8 on both sides of a quote character");
      }
      position += step.Bytes;
    }
  }
  return slots;
}

std::string PathOrvFromSlot(std::string slot) {
  if (!slot.empty() && slot.back() == '\\') slot.pop_back();
  return slot;
}

RunArguments BindArguments(const ArgumentSlots& slots) {
  auto require = [&](std::size_t index) -> const std::string& {
    if (slots[index].empty()) throw RunFailure("argument " + std::to_string(index + 1) + " is missing");
    return slots[index];
  };
  auto require_number = [&](std::size_t index) {
    auto value = TextToInt32(require(index));
    if (!value) throw RunFailure("argument " + std::to_string(index + 1) + " is not a 32-bit integer");
    return *value;
  };

  RunArguments arguments;
  arguments.PathOrv = PathOrvFromSlot(require(0));
  arguments.TrapType = require(1);
  arguments.RecNo = require_number(2);
  arguments.IfIndex = require_number(3);
  return arguments;
}

std::optional<std::int32_t> TextToInt32(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  std::string_view number = text.substr(begin, end - begin);

  if (number.size() >= 2 && number[0] == '&') return PrefixedToInt32(number);

  // Decimal digits with an optional point, no exponent; rounded on the
  // digits themselves, so that no binary fraction decides a half.
  std::optional<WrittenNumber> written = ReadWrittenNumber(number, false);
  if (!written) return std::nullopt;
  std::optional<std::int64_t> rounded =
      RoundHalfToEven(*written, written->Negative ? kMaxNegativeMagnitude : kMaxPositive);
  if (!rounded) return std::nullopt;
  return static_cast<std::int32_t>(*rounded);
}

}  // namespace vorbaxen
