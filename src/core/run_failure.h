#pragma once

#include <stdexcept>
#include <string>

namespace vorbaxen {

// The one kind of failure inside a run. It carries a description text from
// wherever it was raised up to the single handler in RunSequence; nothing else
// catches it, neither to retry nor to hide it.
class RunFailure : public std::runtime_error {
 public:
  // What the debug log keeps of a failure in the agent's stages, whose blocks
  // name the stage alone: the component's own words stay out of the log, but
  // a trap that the system reported lost is told in words of the run's own.
  enum class Logged { StageOnly, WithDescription };

  explicit RunFailure(const std::string& description, Logged logged = Logged::StageOnly)
      : std::runtime_error(description), logged_(logged) {}

  Logged LoggedAs() const { return logged_; }

 private:
  Logged logged_;
};

}  // namespace vorbaxen
