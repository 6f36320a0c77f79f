#include "run/production_run.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "args/argument_words.h"
#include "diag/debug_log.h"
#include "lookup/lookup_interface.h"
#include "platform/platform.h"
#include "run/console_request.h"
#include "run/pause.h"
#include "run/run_sequence.h"
#include "trap/link_trap.h"

namespace vorbaxen {

namespace {

class ProductionOperations final : public RunOperations {
 public:
  std::optional<std::string> ProgramDirectory() override { return platform::ProgramDirectory(); }
  std::string ArgumentText() override { return vorbaxen::ArgumentText(platform::ReadCommandLineArguments()); }

  void WriteStartupDump(const std::string& app_path, const std::string& command_line,
                        const RunArguments& arguments) override {
    vorbaxen::WriteStartupDump(app_path, command_line, arguments);
  }

  InterfaceRecord LookupInterface(const RunArguments& arguments, RunContext& context) override {
    return vorbaxen::LookupInterface(arguments, context, CreateReportDatabase);
  }

  void OpenAgent() override { vorbaxen::OpenAgent(agent_); }
  void ComposeTrap(const RunArguments& arguments, const InterfaceRecord& record) override {
    vorbaxen::ComposeTrap(agent_, arguments, record);
  }
  void SendTrap() override { vorbaxen::SendTrap(agent_); }
  void CloseAgent() override { vorbaxen::CloseAgent(agent_); }

  // Every pause looks at the trap's delivery after each dispatch; only the
  // one between sending and closing finds anything to look at.
  void Pause(std::int16_t milliseconds) override {
    vorbaxen::Pause(milliseconds, PlatformSlices(), [this] { vorbaxen::CheckDelivery(agent_); });
  }

  void WriteFailure(StageNumber run_step, const RunContext& context, const std::string& description) override {
    vorbaxen::WriteFailure(run_step, context, description);
  }

 private:
  // One agent serves the whole run. What it holds open when a failure ends
  // the run is released by the end of the process, not by us.
  SnmpAgent agent_;
};

}  // namespace

void RunProgram(int argc, char** argv) {
  // A request made on a terminal (--help, --version, --show) is answered
  // before anything of a run starts, and then the process ends.
  if (std::optional<std::vector<std::string>> words = platform::ConsoleWords(argc, argv)) {
    if (std::optional<int> status = AnswerConsoleRequest(*words)) platform::EndProcess(*status);
  }
  platform::StartProcess(argc, argv);
  // Deliberately never destroyed: the process ends with whatever the stages
  // left open, and nothing of ours runs on the way out.
  auto* operations = new ProductionOperations();
  auto* context = new RunContext();
  platform::EndProcess(RunSequence(*operations, *context));
}

}  // namespace vorbaxen
