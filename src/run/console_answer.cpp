#include "run/console_answer.h"

#include <exception>

#include "platform/platform.h"

namespace vorbaxen {

int DeliverConsoleAnswer(const ConsoleAnswer& answer, int lost_output_status) {
  const char* stream = "standard output";
  try {
    platform::WriteStandardOutput(answer.Out);
    stream = "standard error";
    platform::WriteStandardError(answer.Err);
    return answer.ExitStatus;
  } catch (const std::exception& failure) {
    // As the standard tools do: one line, and a status that is no success.
    // Where even that line cannot be written, the status alone tells.
    try {
      platform::WriteStandardError(std::string("vorbaxen: the answer could not be written to ") + stream + ": " +
                                   failure.what() + "\n");
    } catch (const std::exception&) {
    }
    return lost_output_status;
  }
}

}  // namespace vorbaxen
