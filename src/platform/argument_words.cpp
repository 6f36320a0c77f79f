// The one piece of the platform contract that is the same everywhere.

#include "platform/platform.h"

namespace vorbaxen::platform {

std::string JoinArgumentWords(std::span<const std::string> words) {
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) text += ' ';
    const std::string& word = words[i];
    bool needs_quotes = word.empty() || word.find_first_of(" \t") != std::string::npos;
    if (needs_quotes) text += '"';
    text += word;
    if (needs_quotes) text += '"';
  }
  return text;
}

}  // namespace vorbaxen::platform
