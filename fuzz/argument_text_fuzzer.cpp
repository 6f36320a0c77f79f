// Arbitrary bytes as the argument text, through SplitArguments and then
// BindArguments, as stage 1 of a run does it.
//
// What must hold for every input:
//  - nothing but RunFailure leaves either call, and SplitArguments raises it
//    exactly when the text is longer than kMaxArgumentUnits UTF-16 units or
//    when bytes that are not UTF-8 would close up over a dropped quote
//    character; otherwise it gives the slots that the splitting rules, run
//    here on the harness's own reading of the text, give;
//  - no slot holds a quote character (U+0022, U+201C, U+201D);
//  - the four slots, in order, are a subsequence of the text's bytes, and
//    every character (or stray byte) of a slot is one the text held: the
//    splitter only drops quote characters and the separators that move on
//    to the next slot, it never makes a character out of what it keeps;
//  - BindArguments refuses exactly an empty slot or a slot 3 or 4 that is no
//    number, and keeps slots 1 and 2 as they are.
//
// The text is decoded here by a UTF-8 reader of the harness's own, so that a
// fault in the splitter's decoder does not hide itself.
//
// An input that starts with kLongMark is a long text: the byte after the mark
// shifts the length, and the rest, repeated to about the longest text the
// splitter takes, fills it, so that the limit itself is fuzzed as well.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "args/command_line.h"
#include "core/run_failure.h"

namespace {

using vorbaxen::ArgumentSlots;
using vorbaxen::RunArguments;
using vorbaxen::RunFailure;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "argument_text_fuzzer: %s\n", what);
  std::abort();
}

void Check(bool condition, const char* what) {
  if (!condition) Fail(what);
}

// One step of a text: a well-formed UTF-8 character, or one byte that is not
// part of one. Ordered, so that a multiset of them can be counted.
struct Step {
  bool well_formed = false;
  char32_t value = 0;  // the character, or the stray byte
  std::size_t bytes = 1;
  friend auto operator<=>(const Step&, const Step&) = default;
};

// Reads the character's length from its lead byte first and judges the whole
// sequence afterwards (overlong, surrogate, beyond U+10FFFF): a different
// route from the splitter's table of byte ranges, to the same Unicode rule.
Step ReadStep(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  const Step stray{false, lead, 1};
  if (lead < 0x80) return {true, lead, 1};
  std::size_t length = 0;
  char32_t value = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
  } else {
    return stray;
  }
  if (at + length > text.size()) return stray;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return stray;
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kSmallest[length]) return stray;
  if (value >= 0xD800 && value <= 0xDFFF) return stray;
  if (value > 0x10FFFF) return stray;
  return {true, value, length};
}

std::vector<Step> Steps(std::string_view text) {
  std::vector<Step> steps;
  for (std::size_t at = 0; at < text.size();) {
    steps.push_back(ReadStep(text, at));
    at += steps.back().bytes;
  }
  return steps;
}

bool IsQuote(const Step& step) {
  return step.well_formed && (step.value == U'"' || step.value == U'\u201C' || step.value == U'\u201D');
}

std::size_t Utf16Units(const std::vector<Step>& steps) {
  std::size_t units = 0;
  for (const Step& step : steps) units += step.well_formed && step.value > 0xFFFF ? 2 : 1;
  return units;
}

bool IsSubsequence(std::string_view part, std::string_view whole) {
  std::size_t at = 0;
  for (char c : part) {
    at = whole.find(c, at);
    if (at == std::string_view::npos) return false;
    ++at;
  }
  return true;
}

// A plain decimal number of at most 18 digits, blanks around it: the one form
// whose value the harness can tell without the project's converter.
std::optional<long long> PlainDecimal(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || digits.size() > 18) return std::nullopt;
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  return std::strtoll(std::string(text).c_str(), nullptr, 10);
}

// The splitting rules, step by step, on the harness's own reading of the
// text: each slot's bytes, and the steps of the text it was given.
struct ReferenceSlots {
  ArgumentSlots bytes;
  std::array<std::vector<Step>, 4> steps;
};

ReferenceSlots ReferenceSplit(std::string_view text) {
  ReferenceSlots slots;
  std::size_t slot = 0;
  bool quoted = false;
  for (std::size_t at = 0; at < text.size();) {
    const Step step = ReadStep(text, at);
    const bool separator = step.well_formed && (step.value == U' ' || step.value == U'\t');
    if (IsQuote(step)) {
      quoted = !quoted;
    } else if (!quoted && separator && slot < 3) {
      ++slot;
    } else {
      slots.bytes[slot].append(text.substr(at, step.bytes));
      slots.steps[slot].push_back(step);
    }
    at += step.bytes;
  }
  return slots;
}

// Whether some slot's bytes read as other steps than the ones it was given:
// stray bytes that closed up over a dropped quote character.
bool ClosesUp(const ReferenceSlots& slots) {
  for (std::size_t index = 0; index < slots.bytes.size(); ++index) {
    if (Steps(slots.bytes[index]) != slots.steps[index]) return true;
  }
  return false;
}

std::string LongText(std::string_view pattern, unsigned char shift) {
  if (pattern.empty()) pattern = "a";
  const std::size_t pattern_units = Utf16Units(Steps(pattern));
  const std::size_t target = vorbaxen::kMaxArgumentUnits - 8 + shift % 16;
  std::string text;
  for (std::size_t units = 0; units + pattern_units <= target; units += pattern_units) text.append(pattern);
  text.append(pattern.substr(0, std::min<std::size_t>(pattern.size(), shift % 8)));
  return text;
}

void CheckSlots(std::string_view text, const std::vector<Step>& text_steps, const ArgumentSlots& slots) {
  std::map<Step, std::size_t> available;
  std::size_t quote_bytes = 0;
  for (const Step& step : text_steps) {
    if (IsQuote(step)) {
      quote_bytes += step.bytes;
    } else {
      ++available[step];
    }
  }

  std::string joined;
  for (const std::string& slot : slots) {
    joined += slot;
    for (const Step& step : Steps(slot)) {
      Check(!IsQuote(step), "a quote character landed in a slot");
      auto found = available.find(step);
      Check(found != available.end() && found->second > 0, "a slot holds a character that the text did not hold");
      --found->second;
    }
  }
  Check(IsSubsequence(joined, text), "the slots are not a subsequence of the text");
  // Besides the quote characters only the up to three separators that moved
  // on to the next slot are dropped.
  Check(joined.size() + quote_bytes <= text.size(), "the slots hold more than the text less its quotes");
  Check(text.size() - quote_bytes - joined.size() <= 3, "more than three separators were dropped");

  if (std::none_of(text_steps.begin(), text_steps.end(), IsQuote) &&
      text.find_first_of(" \t") == std::string_view::npos) {
    Check(slots[0] == text, "a text without quotes and separators is not slot 1 whole");
  }
}

void CheckBinding(const ArgumentSlots& slots) {
  const bool any_empty = std::any_of(slots.begin(), slots.end(), [](const std::string& s) { return s.empty(); });
  std::optional<RunArguments> arguments;
  try {
    arguments = vorbaxen::BindArguments(slots);
  } catch (const RunFailure&) {
  }
  if (any_empty) {
    Check(!arguments, "BindArguments took an empty slot");
    return;
  }
  const auto rec_no = vorbaxen::TextToInt32(slots[2]);
  const auto if_index = vorbaxen::TextToInt32(slots[3]);
  Check(arguments.has_value() == (rec_no && if_index), "BindArguments disagrees with the conversion");
  for (std::size_t index : {std::size_t{2}, std::size_t{3}}) {
    auto plain = PlainDecimal(slots[index]);
    if (!plain) continue;
    const auto converted = vorbaxen::TextToInt32(slots[index]);
    const bool in_range = *plain >= INT32_MIN && *plain <= INT32_MAX;
    Check(converted.has_value() == in_range, "a plain decimal number converted against its range");
    if (converted) Check(*converted == *plain, "a plain decimal number converted to another value");
  }
  if (!arguments) return;
  std::string_view path = slots[0];
  if (path.back() == '\\') path.remove_suffix(1);
  Check(arguments->PathOrv == path, "PathOrv is not slot 1 less one trailing backslash");
  Check(arguments->TrapType == slots[1], "TrapType is not slot 2");
  Check(arguments->RecNo == *rec_no && arguments->IfIndex == *if_index, "the bound numbers are not the slots'");
}

// Long texts cost a hundred times a short one, so only inputs that carry this
// mark (from the seed corpus, where one does) are made into one.
constexpr std::string_view kLongMark("\0LONG", 5);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string text;
  const bool long_text = input.size() >= kLongMark.size() + 1 && input.starts_with(kLongMark);
  if (long_text) {
    text = LongText(input.substr(kLongMark.size() + 1), data[kLongMark.size()]);
  } else {
    text = std::string(input);
  }

  const std::vector<Step> text_steps = Steps(text);
  const bool too_long = Utf16Units(text_steps) > vorbaxen::kMaxArgumentUnits;
  const ReferenceSlots reference = ReferenceSplit(text);
  const bool refusable = too_long || ClosesUp(reference);
  ArgumentSlots slots;
  try {
    slots = vorbaxen::SplitArguments(text);
  } catch (const RunFailure&) {
    Check(refusable, "SplitArguments refused a text it can split");
    return 0;
  }
  Check(!refusable, "SplitArguments took a text beyond the limit or one whose bytes close up");
  Check(slots == reference.bytes, "SplitArguments gave other slots than the splitting rules");
  // The long texts are there for the limit; the properties are checked on the
  // short ones, where they cost a hundredth.
  if (!long_text) CheckSlots(text, text_steps, slots);
  CheckBinding(slots);
  return 0;
}
