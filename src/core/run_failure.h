#pragma once

#include <stdexcept>
#include <string>

namespace vorbaxen {

// The one kind of failure inside a run. It carries a description text from
// wherever it was raised up to the single handler in RunSequence; nothing else
// catches it, neither to retry nor to hide it.
class RunFailure : public std::runtime_error {
 public:
  explicit RunFailure(const std::string& description) : std::runtime_error(description) {}
};

}  // namespace vorbaxen
