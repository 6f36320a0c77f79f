#pragma once

// The requests made on a terminal instead of a run: the usage (--help, -h),
// the version (--version), and the hand-over to the dry run (--show) and to
// the plugin (--check).

#include <optional>
#include <string>
#include <vector>

namespace vorbaxen {

// Answers the request that the words make, on standard output and standard
// error, and gives the exit status; nothing, having done nothing, for words
// that are a normal run. Only a command line of exactly one word --help, -h
// or --version, or one whose first word is --show or --check, is a request.
std::optional<int> AnswerConsoleRequest(const std::vector<std::string>& words);

// The usage, naming the debug log as given.
std::string UsageText(const std::string& log_location);

// "vorbaxen 1.1.0" and a line end.
std::string VersionText();

}  // namespace vorbaxen
