/*
 * Rehearses a run up to the encoded datagram and reports what it found. ShowTrap binds the
 * arguments, looks the interface up through a wrapper that records what passes through it, then
 * composes and encodes the trap and decodes those bytes again for FormatTrap, so the report
 * describes the datagram and not the intention. RunStep is moved on before each stage, because the
 * single handler derives both the exit status and the failure lines from it. The findings are
 * shared between wrapper and caller, so they outlive the reader.
 */
#include "run/dry_run.h"

#include <memory>
#include <variant>

#include "args/command_line.h"
#include "diag/debug_log.h"
#include "lookup/column_conversion.h"
#include "lookup/lookup_interface.h"
#include "platform/platform.h"
#include "core/run_context.h"
#include "core/run_failure.h"
#include "core/terminal_text.h"
#include "run/run_sequence.h"
#include "trap/snmp_agent.h"

namespace vorbaxen {

namespace {

// The reader of the run, watched: every column value the lookup reads is kept
// as it came, and so is whether there was a row at all.
class WatchedDatabase final : public ReportDatabase {
 public:
  WatchedDatabase(std::unique_ptr<ReportDatabase> reader, std::shared_ptr<ShowFindings> findings)
      : reader_(std::move(reader)), findings_(std::move(findings)) {}

  void SetConnectionString(const std::string& connection_text, const std::string& database_file) override {
    // The file name is caught in passing here, because FormatRow needs it for the first line of
    // the row block.
    findings_->DatabaseFile = database_file;
    reader_->SetConnectionString(connection_text, database_file);
  }
  void Open() override { reader_->Open(); }
  void Execute(const std::string& sql_text, const VlanKey& key) override { reader_->Execute(sql_text, key); }
  bool EndOfResult() override {
    bool end = reader_->EndOfResult();
    // Each call overwrites the flag, so the last answer counts; it stays false if a failure comes
    // before the first call.
    findings_->RowFound = !end;
    return end;
  }
  ColumnValue Field(const std::string& column_name) override {
    ColumnValue value = reader_->Field(column_name);
    // Recorded only after the reader has returned: a column whose read throws leaves no entry, and
    // one read twice is listed twice.
    findings_->Columns.emplace_back(column_name, value);
    return value;
  }
  void CloseResult() override { reader_->CloseResult(); }
  void CloseConnection() override { reader_->CloseConnection(); }

 private:
  std::unique_ptr<ReportDatabase> reader_;
  std::shared_ptr<ShowFindings> findings_;
};

// The lines that the debug log would have received for the failure, without
// their time stamps; for composing and sending also the refusal itself, which
// the log leaves out, and so for a log that cannot be appended to, whose
// block the run could not write at all.
std::string FailureText(const RunContext& context, const std::string& description, bool log_refused) {
  std::string text;
  for (const LogLine& line : FailureLines(context.RunStep, context, description)) {
    // A stamped line loses its first character along with its stamp, so its text must hold at
    // least one character or substr throws.
    text += EscapeText(line.Stamped ? line.Text.substr(1) : line.Text) + "\n";
  }
  // A bad argument gives the log lines alone, but a refused log in that same stage adds the
  // description, which is why the flag is tested apart from the stage.
  if (log_refused || (context.RunStep != StepArguments && context.RunStep != StepDatabase)) {
    text += EscapeText(description) + "\n";
  }
  return text;
}

// Leaves at least one space even when the text fills the width: at width 11, "IfDescr" gets four
// spaces and a name of 11 or more characters gets one.
std::string Padded(const std::string& text, std::size_t width) {
  return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

const char* GenericTrapName(std::int64_t code) {
  static constexpr const char* kNames[] = {"coldStart",          "warmStart",       "linkDown",          "linkUp",
                                           "authenticationFailure", "egpNeighborLoss", "enterpriseSpecific"};
  // The range is tested before the index is used, since the code comes from decoded bytes; 6 is
  // the last index of the table.
  return code >= 0 && code <= 6 ? kNames[code] : "unknown";
}

}  // namespace

std::string ColumnValueText(const ColumnValue& value) {
  struct Describe {
    std::string operator()(NullValue) const { return "Null"; }
    // The kind and the quotes keep a text "20" apart from the number 20 in the report.
    std::string operator()(const std::string& text) const { return "text " + EscapeText(text, Quoting::Double); }
    std::string operator()(std::int64_t number) const { return "number " + std::to_string(number); }
    std::string operator()(double number) const { return "number " + DoubleText(number); }
    std::string operator()(const DecimalNumber& number) const { return "number " + DecimalText(number); }
    std::string operator()(bool truth) const { return std::string("truth value ") + (truth ? "True" : "False"); }
    std::string operator()(const DateTime& date) const { return "date " + DateText(date); }
    std::string operator()(const CutText& text) const {
      return "text " + EscapeText(text.Start, Quoting::Double) + ", the start of one of " +
             std::to_string(text.WholeSize) + " bytes";
    }
  };
  return std::visit(Describe{}, value);
}

std::string FormatRow(const ShowFindings& findings) {
  const RunArguments& arguments = findings.Arguments;
  std::string where = EscapeText(findings.DatabaseFile) + " for RecNo " + std::to_string(arguments.RecNo) +
                      " and IfIndex " + std::to_string(arguments.IfIndex);
  std::string text;
  if (findings.RowFound) {
    text = "row: found in " + where + "\n";
    // These are the values before conversion, so a difference from the trap block below shows what
    // the conversion changed.
    for (const auto& [name, value] : findings.Columns) text += "  " + Padded(name, 11) + ColumnValueText(value) + "\n";
    return text;
  }
  const InterfaceRecord& record = findings.Interface;
  text = "row: none in " + where + "; these values stand in\n";
  // Without a row there are no recorded columns, so the values come from the converted record. The
  // std::int64_t braces name the integer alternative of ColumnValue outright instead of leaving
  // the choice to overload resolution.
  const std::pair<const char*, ColumnValue> stand_ins[] = {
      {"IpAddr", record.IpAddr},
      {"IfDescr", record.IfDescr},
      {"IfAlias", record.IfAlias},
      {"IfSpeed", record.IfSpeed},
      {"VlanID", std::int64_t{record.VlanID}},
      {"TrunkCode", std::int64_t{record.TrunkCode}},
  };
  for (const auto& [name, value] : stand_ins) text += "  " + Padded(name, 11) + ColumnValueText(value) + "\n";
  return text;
}

std::string FormatTrap(const TrapDescription& trap, std::span<const std::uint8_t> datagram,
                       CommunitySource community_source) {
  // The destination is fixed text, taken neither from the agent nor from the datagram, so it has
  // to be kept in step with where a run sends.
  std::string text = "trap: SNMPv1, to 127.0.0.1:162 in a run (not sent now)\n";
  text += "  enterprise     " + trap.Enterprise + "\n";
  text += "  agent address  " + trap.AgentAddress + "\n";
  text += "  generic trap   " + std::to_string(trap.GenericTrap) + " (" + GenericTrapName(trap.GenericTrap) + ")\n";
  text += "  specific trap  " + std::to_string(trap.SpecificTrap) + "\n";
  text += "  time-stamp     " + TimeTicksText(trap.TimeStamp) + "\n";
  for (const TrapBindingDescription& binding : trap.Bindings) {
    text += "  " + binding.Oid + " = " + binding.Value + "\n";
  }
  // Only the source of the community is named; its value stays out of the report, which is also
  // why the hex below goes through MaskedHex.
  text += community_source == CommunitySource::Environment ? "community: (from VORBAXEN_TRAP_COMMUNITY)\n"
                                                           : "community: (default)\n";
  text += "datagram: " + MaskedHex(datagram, trap) + "\n";
  return text;
}

ShowOutcome ShowTrap(const std::string& argument_text, const ReportDatabaseFactory& create_database,
                     const UptimeClock& uptime) {
  ShowOutcome outcome;
  RunContext context;
  bool log_refused = false;
  try {
    // This comes before RunStep is first set, so a failure here counts as one before the stages
    // and gives status 70.
    context.AppPath = RequireProgramDirectory(platform::ProgramDirectory());

    context.RunStep = StepArguments;
    context.CommandLine = argument_text;
    context.Arguments = BindArguments(SplitArguments(context.CommandLine));
    // A run would write its start-up block here: one that could not, stops
    // it in this stage, and a dry run must not say otherwise.
    log_refused = true;
    CheckStartupDump(context.AppPath);
    // Cleared only after the check has returned: if it throws, the flag is still true in the
    // handler and the reason for the refusal is printed.
    log_refused = false;

    context.RunStep = StepDatabase;
    auto findings = std::make_shared<ShowFindings>();
    findings->Arguments = context.Arguments;
    // The factory is captured by reference and so is valid only during this call; the findings are
    // captured by value, which gives each wrapper its own share.
    ReportDatabaseFactory watched = [&create_database, findings]() -> std::unique_ptr<ReportDatabase> {
      std::unique_ptr<ReportDatabase> reader = create_database();
      // A null reader is passed on as null, so the lookup meets what it would meet in a run;
      // wrapped, it would be dereferenced at the first forwarded call.
      if (!reader) return nullptr;
      return std::make_unique<WatchedDatabase>(std::move(reader), findings);
    };
    context.Interface = LookupInterface(context.Arguments, context, watched);
    findings->Interface = context.Interface;
    // Stored now and not at the end, so a failure while composing or encoding still leaves the row
    // block in Out beside the failure lines in Err.
    outcome.Out = FormatRow(*findings);

    // No agent is opened: composing needs none, and the datagram is encoded
    // by the agent's own code without a socket.
    context.RunStep = StepComposeTrap;
    SnmpAgent agent;
    ComposeTrap(agent, context.Arguments, context.Interface);

    // Set before encoding, so a datagram that cannot be encoded or read back is reported as a
    // failure of the sending stage.
    context.RunStep = StepSendTrap;
    // The uptime of this moment, as a run reads it when it sends.
    std::vector<std::uint8_t> datagram = agent.Datagram(uptime());
    std::optional<TrapDescription> trap = DescribeTrap(datagram);
    if (!trap) throw RunFailure("the encoded trap cannot be read back");
    outcome.Out += FormatTrap(*trap, datagram, TrapCommunitySource());
    outcome.ExitStatus = kExitSuccess;
  } catch (const std::exception& failure) {
    outcome.ExitStatus = ExitStatusFor(context.RunStep);
    outcome.Err = FailureText(context, failure.what(), log_refused);
  }
  return outcome;
}

}  // namespace vorbaxen
