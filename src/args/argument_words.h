#pragma once

#include <span>
#include <string>

#include "platform/platform.h"

namespace vorbaxen {

// Rebuilds one argument text from words that were split already: joined by one
// blank, and a word that is empty or holds a blank or a tab wrapped in U+0022.
std::string JoinArgumentWords(std::span<const std::string> words);

// The argument text of the command line: everything after the program's own
// name, as one UTF-8 text. Where the system handed over words (the caller's
// shell has split them already), the text is rebuilt from them.
std::string ArgumentText(const platform::CommandLineArguments& arguments);

}  // namespace vorbaxen
