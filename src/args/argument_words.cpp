/*
 * Passes on the system's own argument text where there is one, even if empty, and falls back to
 * joining the words otherwise.
 */
#include "args/argument_words.h"

namespace vorbaxen {

std::string JoinArgumentWords(std::span<const std::string> words) {
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) text += ' ';
    const std::string& word = words[i];
    // Unquoted, an empty word would vanish between two blanks: a, nothing, b c becomes a "" "b c".
    bool needs_quotes = word.empty() || word.find_first_of(" \t") != std::string::npos;
    if (needs_quotes) text += '"';
    text += word;
    if (needs_quotes) text += '"';
  }
  return text;
}

std::string ArgumentText(const platform::CommandLineArguments& arguments) {
  if (arguments.Text) return *arguments.Text;
  return JoinArgumentWords(arguments.Words);
}

}  // namespace vorbaxen
