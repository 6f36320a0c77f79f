// --check DIRECTORY: the monitor's view of the report database. Every row of
// table VLAN goes through the conversions and the composing of a run with its
// key; what a run could never reach is told apart from what it would fail on.

#include "run/database_check.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <optional>
#include <vector>

#include "args/argument_words.h"
#include "args/command_line.h"
#include "core/run_context.h"
#include "core/run_failure.h"
#include "core/terminal_text.h"
#include "core/text.h"
#include "diag/debug_log.h"
#include "lookup/column_conversion.h"
#include "lookup/lookup_interface.h"
#include "run/dry_run.h"
#include "run/key_table.h"
#include "trap/link_trap.h"
#include "trap/snmp_agent.h"

namespace vorbaxen {

namespace {

using Clock = std::chrono::steady_clock;

// A key value as the report names it: the number a command line gives for
// it, or the value with its kind where no command line gives one.
std::string KeyText(const RowColumn& column, const std::optional<std::int32_t>& number) {
  if (number) return std::to_string(*number);
  if (column.Failure) return "(unreadable)";
  return ColumnValueText(column.Value);
}

// The number a command line must give to reach the row by this key column.
std::optional<std::int32_t> KeyOf(const RowColumn& column) {
  if (column.Failure) return std::nullopt;
  return KeyNumber(column.Value);
}

// Where the rows hold the named column (letter case aside); nothing when
// they lack it.
std::optional<std::size_t> PlaceOf(std::span<const std::string> column_names, std::string_view name) {
  auto found = std::find_if(column_names.begin(), column_names.end(),
                            [&](const std::string& column) { return EqualsIgnoringCase(column, name); });
  if (found == column_names.end()) return std::nullopt;
  return static_cast<std::size_t>(found - column_names.begin());
}

// The row's column at the place; nothing where it has none there.
const RowColumn* ColumnAt(std::span<const RowColumn> row, std::optional<std::size_t> place) {
  return place && *place < row.size() ? &row[*place] : nullptr;
}

// The time-stamp of the most octets: a trap that fits with it fits at any
// moment of a run.
constexpr std::uint32_t kLongestTimeStamp = UINT32_MAX;

class RowChecker final : public VlanRowVisitor {
 public:
  explicit RowChecker(const std::string& path_orv) {
    context_.Arguments.PathOrv = path_orv;
    context_.Arguments.TrapType = "linkDown";
  }

  void Start(std::uint32_t claimed_rows, std::span<const std::string> column_names) override {
    keys_.Expect(claimed_rows);
    for (std::size_t i = 0; i < kInterfaceColumns.size(); ++i) {
      places_[i] = PlaceOf(column_names, kInterfaceColumns[i]);
      if (!places_[i]) missing_.emplace_back(kInterfaceColumns[i]);
    }
    rec_no_place_ = PlaceOf(column_names, kRecNoColumn);
    if_index_place_ = PlaceOf(column_names, kIfIndexColumn);
  }

  void Row(std::span<const RowColumn> row) override {
    ++rows_;
    const RowColumn* rec_no = ColumnAt(row, rec_no_place_);
    const RowColumn* if_index = ColumnAt(row, if_index_place_);
    if (rec_no == nullptr || if_index == nullptr) throw RunFailure("the reader gave a row without its key");
    std::optional<std::int32_t> rec_no_number = KeyOf(*rec_no);
    std::optional<std::int32_t> if_index_number = KeyOf(*if_index);
    // Made only for a row that is named: most rows are not.
    auto name = [&] {
      return "row " + std::to_string(rows_) + " (RecNo " + KeyText(*rec_no, rec_no_number) + ", IfIndex " +
             KeyText(*if_index, if_index_number) + ")";
    };

    if (!rec_no_number || !if_index_number) {
      const std::string which(!rec_no_number ? kRecNoColumn : kIfIndexColumn);
      Unreachable(name() + ": never reached: its " + which +
                  " is not a whole number within 32 bits, which no command line can give");
      return;
    }
    const std::int32_t rec_no_key = rec_no_number.value();
    const std::int32_t if_index_key = if_index_number.value();
    std::uint64_t key = (std::uint64_t{static_cast<std::uint32_t>(rec_no_key)} << 32) |
                        static_cast<std::uint32_t>(if_index_key);
    if (std::optional<std::uint32_t> first = keys_.FirstOrEnter(key, rows_)) {
      Unreachable(name() + ": never reached: row " + std::to_string(*first) +
                  " has the same key and comes first, and a run takes that one");
      return;
    }
    if (std::optional<std::string> failure = RunFailureFor(row, rec_no_key, if_index_key)) {
      ++failing_;
      if (failing_lines_.size() < kCheckDetailLines) failing_lines_.push_back(name() + ": " + *failure);
    }
  }

  // The reader's rows cannot be the whole table: no verdict on the rows
  // read may stand for the table.
  void Damaged(const std::string& why) override { damage_ = why; }
  const std::optional<std::string>& Damage() const { return damage_; }

  std::uint32_t Rows() const { return rows_; }
  std::uint32_t Failing() const { return failing_; }
  std::uint32_t Unreachable() const { return unreachable_; }
  const std::vector<std::string>& Missing() const { return missing_; }

  // The lines that name problem rows: the failing ones first, then those no
  // run reaches, at most kCheckDetailLines of them and a count of the rest.
  std::string DetailLines() const {
    std::string text;
    std::size_t shown = 0;
    for (const auto* lines : {&failing_lines_, &unreachable_lines_}) {
      for (const std::string& line : *lines) {
        if (shown == kCheckDetailLines) break;
        text += EscapeText(line) + "\n";
        ++shown;
      }
    }
    std::uint64_t all = std::uint64_t{failing_} + unreachable_;
    if (all > shown) text += "... and " + std::to_string(all - shown) + " more\n";
    return text;
  }

 private:
  void Unreachable(const std::string& line) {
    ++unreachable_;
    if (unreachable_lines_.size() < kCheckDetailLines) unreachable_lines_.push_back(line);
  }

  // What a run with this row's key would log for its failure, with the stage;
  // nothing when the run would send its trap. The record is read from the
  // row, converted and composed as a run does it; linkDown and linkUp differ
  // only in the status binding, so one of them stands for both.
  std::optional<std::string> RunFailureFor(std::span<const RowColumn> row, std::int32_t rec_no,
                                           std::int32_t if_index) {
    RunContext& context = context_;
    context.Arguments.RecNo = rec_no;
    context.Arguments.IfIndex = if_index;
    // The row's columns by the places the reader named them at; a column
    // the table lacks fails as the lookup's read of it fails.
    auto read_column = [&](std::size_t place, const std::string& column) -> const ColumnValue& {
      if (const RowColumn* found = ColumnAt(row, places_[place])) return ValueOf(*found);
      return FieldOfRow(row, column);
    };
    try {
      context.RunStep = StepDatabase;
      // Into the record of the row before, whose texts keep their room.
      RecordFromRow(read_column, context.Interface);
      context.RunStep = StepComposeTrap;
      // The trap a run would compose, measured rather than made: what
      // composing it refuses is refused here, and its size is exact.
      std::size_t size = trap_.MessageSize(context.Arguments, context.Interface, kLongestTimeStamp);
      context.RunStep = StepSendTrap;
      RequireOneDatagram(size);
      return std::nullopt;
    } catch (const std::exception& failure) {
      // The first line the log would get, without its time stamp; for
      // composing and sending also the refusal, which the log leaves out.
      std::vector<LogLine> lines = FailureLines(context.RunStep, context, failure.what());
      std::string text = "stage " + std::to_string(context.RunStep) + ",";
      text += lines.empty() ? "" : lines.front().Text;
      if (context.RunStep != StepDatabase) text += ": " + std::string(failure.what());
      return text;
    }
  }

  // The run of the row at hand: only the key changes from row to row.
  RunContext context_;
  // What every row's trap shares, the community among it, taken once.
  LinkTrap trap_;
  // Where the row holds each of kInterfaceColumns; nothing for a missing one.
  std::array<std::optional<std::size_t>, kInterfaceColumns.size()> places_{};
  // Where the rows hold the two keys.
  std::optional<std::size_t> rec_no_place_;
  std::optional<std::size_t> if_index_place_;
  KeyTable keys_;
  std::vector<std::string> missing_;
  std::uint32_t rows_ = 0;
  std::uint32_t failing_ = 0;
  std::uint32_t unreachable_ = 0;
  std::vector<std::string> failing_lines_;
  std::vector<std::string> unreachable_lines_;
  std::optional<std::string> damage_;
};

std::string SecondsText(Clock::duration elapsed) {
  auto hundredths = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() / 10;
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%02lld", static_cast<long long>(hundredths / 100),
                static_cast<long long>(hundredths % 100));
  return text;
}

// One value of the performance data as the plugin guidelines write it,
// label=value[unit];warn;crit;min: an empty threshold where the check has
// none, and min 0, since every value is a count, a time or the receiver's 0
// or 1.
std::string PerformanceValue(const char* label, const std::string& value, const char* unit, const char* warning,
                             const char* critical) {
  return std::string(label) + "=" + value + unit + ";" + warning + ";" + critical + ";0";
}

// The receiver's line of the report, and its word in the performance data.
struct ReceiverReport {
  std::string Line;
  std::string Perfdata;
};

ReceiverReport ReportReceiver(const platform::UdpPortFinding& finding) {
  switch (finding.Binding) {
    case platform::UdpPortBinding::Loopback:
      return {"receiver: a UDP socket is bound to 127.0.0.1:162", "1"};
    case platform::UdpPortBinding::EveryAddress:
      return {"receiver: a UDP socket is bound to port 162 on every address: it relays any host's trap "
              "with the community",
              "1"};
    case platform::UdpPortBinding::Nothing:
      return {"receiver: no UDP socket is bound to port 162 on 127.0.0.1 or on every address", "0"};
    case platform::UdpPortBinding::Unknown:
      break;
  }
  // "U" is the performance data's own word for a value that could not be had.
  return {"receiver: unknown (" + finding.Reason + ")", "U"};
}

// The receiver's finding folded into the rows' verdict. Without a receiver
// every trap is lost, whatever the rows say, and the rows' own finding
// follows; one on every address is a warning at least.
void FoldInReceiver(platform::UdpPortBinding binding, int& exit_status, std::string& status) {
  // The status line is "VORBAXEN <STATUS> - <finding>".
  const std::string rows_finding = status.substr(status.find(" - ") + 3);
  if (binding == platform::UdpPortBinding::Nothing) {
    status = "VORBAXEN CRITICAL - nothing receives traps on 127.0.0.1:162: every trap would be lost";
    if (exit_status != kCheckOk) status += "; " + rows_finding;
    exit_status = kCheckCritical;
  } else if (binding == platform::UdpPortBinding::EveryAddress) {
    const std::string receiver_finding = "the trap receiver is bound to every address";
    if (exit_status == kCheckOk) {
      status = "VORBAXEN WARNING - " + rows_finding + ", but " + receiver_finding;
      exit_status = kCheckWarning;
    } else {
      status += "; " + receiver_finding;
    }
  }
}

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

}  // namespace

CheckOutcome CheckDatabase(std::span<const std::string> words, const VlanRowReader& read_rows,
                           const TrapReceiverFinder& find_receiver) {
  CheckOutcome outcome;
  const Clock::time_point start = Clock::now();

  // A plugin asked for its help answers with its usage and UNKNOWN, wherever
  // the word stands, so that a monitor never takes the help for a verdict.
  if (std::ranges::any_of(words, [](const std::string& word) { return word == "--help" || word == "-h"; })) {
    outcome.ExitStatus = kCheckUnknown;
    outcome.Out = std::string(kCheckUsage) + kCheckHelp;
    return outcome;
  }

  // The directory is slot 1 of its word as a run splits it; a word that a
  // run would split into more than one slot is more than the check takes.
  std::optional<ArgumentSlots> slots;
  try {
    if (words.size() == 1) slots = SplitArguments(JoinArgumentWords(words));
  } catch (const RunFailure&) {
  }
  if (!slots || (*slots)[0].empty() || !(*slots)[1].empty() || !(*slots)[2].empty() || !(*slots)[3].empty()) {
    outcome.ExitStatus = kCheckUnknown;
    outcome.Out = kCheckUsage;
    return outcome;
  }
  const std::string path_orv = PathOrvFromSlot((*slots)[0]);

  RowChecker checker(path_orv);
  try {
    read_rows(ConnectionText(path_orv), DatabaseFile(path_orv), checker);
  } catch (const std::exception& failure) {
    outcome.ExitStatus = kCheckCritical;
    outcome.Out = EscapeText(std::string("VORBAXEN CRITICAL - table VLAN cannot be read: ") + failure.what()) + "\n";
    return outcome;
  }
  if (checker.Damage()) {
    outcome.ExitStatus = kCheckCritical;
    outcome.Out = EscapeText("VORBAXEN CRITICAL - table VLAN is damaged: " + *checker.Damage()) + "\n";
    return outcome;
  }

  std::string rows = std::to_string(checker.Rows());
  std::string status;
  if (!checker.Missing().empty()) {
    outcome.ExitStatus = kCheckCritical;
    status = "VORBAXEN CRITICAL - table VLAN has no column " + Joined(checker.Missing()) + ": every row would fail";
  } else if (checker.Failing() > 0) {
    outcome.ExitStatus = kCheckCritical;
    status = "VORBAXEN CRITICAL - " + std::to_string(checker.Failing()) + " of " + rows + " rows would fail";
    if (checker.Unreachable() > 0) status += ", " + std::to_string(checker.Unreachable()) + " cannot be reached";
  } else if (checker.Unreachable() > 0) {
    outcome.ExitStatus = kCheckWarning;
    status = "VORBAXEN WARNING - " + std::to_string(checker.Unreachable()) + " of " + rows + " rows cannot be reached";
  } else {
    outcome.ExitStatus = kCheckOk;
    status = "VORBAXEN OK - " + rows + " rows, each gives a trap";
  }
  const platform::UdpPortFinding receiver = find_receiver();
  FoldInReceiver(receiver.Binding, outcome.ExitStatus, status);
  const ReceiverReport receiver_report = ReportReceiver(receiver);
  // A failing row is CRITICAL and an unreachable one WARNING: the threshold
  // "0" of each says that any count above nought raises it. The receiver's
  // "1:" says that a value below one, no receiver, is CRITICAL.
  status += " | " + PerformanceValue("rows", rows, "", "", "") + " " +
            PerformanceValue("failing", std::to_string(checker.Failing()), "", "", "0") + " " +
            PerformanceValue("unreachable", std::to_string(checker.Unreachable()), "", "0", "") + " " +
            PerformanceValue("seconds", SecondsText(Clock::now() - start), "s", "", "") + " " +
            PerformanceValue("receiver", receiver_report.Perfdata, "", "", "1:");
  outcome.Out = EscapeText(status) + "\n" + EscapeText(receiver_report.Line) + "\n" + checker.DetailLines();
  return outcome;
}

}  // namespace vorbaxen
