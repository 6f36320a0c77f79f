#include "args/command_line.h"

#include "platform/platform.h"
#include "run/run_failure.h"

namespace vorbaxen {

// Placeholder until the splitter lands: blanks separate, slot 4 takes the rest.
ArgumentSlots SplitArguments(std::string_view argument_text) {
  return SplitArguments(argument_text, platform::CodePageQuotes());
}

ArgumentSlots SplitArguments(std::string_view argument_text, std::array<char32_t, 2>) {
  ArgumentSlots slots;
  std::size_t slot = 0;
  for (char c : argument_text) {
    if ((c == ' ' || c == '\t') && slot < 3) {
      ++slot;
      continue;
    }
    slots[slot] += c;
  }
  return slots;
}

std::optional<std::int32_t> TextToInt32(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > 2147483647) return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

RunArguments BindArguments(const ArgumentSlots& slots) {
  for (const auto& slot : slots) {
    if (slot.empty()) throw RunFailure("an argument is missing");
  }
  RunArguments arguments;
  arguments.PathOrv = slots[0];
  if (!arguments.PathOrv.empty() && arguments.PathOrv.back() == '\\') arguments.PathOrv.pop_back();
  arguments.TrapType = slots[1];
  auto rec_no = TextToInt32(slots[2]);
  auto if_index = TextToInt32(slots[3]);
  if (!rec_no || !if_index) throw RunFailure("an argument is not a number");
  arguments.RecNo = *rec_no;
  arguments.IfIndex = *if_index;
  return arguments;
}

}  // namespace vorbaxen
