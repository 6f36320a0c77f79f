#include "lookup/mdb/jet_report_database.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "core/run_failure.h"
#include "core/terminal_text.h"
#include "core/text.h"
#include "lookup/mdb/database_file.h"
#include "lookup/mdb/jet_reader.h"

namespace vorbaxen {

namespace {

// A text longer than one datagram can carry is handed over as its start, cut
// where a character ends, with the length it had (a CutText), as the reader
// child hands it to the Linux program: no trap could carry more of it, and
// the lookup, --show and --check then say the same of it on both systems.
constexpr std::size_t kLongestText = 65507;

ColumnValue HandedOver(ColumnValue value) {
  if (const auto* text = std::get_if<std::string>(&value); text != nullptr && text->size() > kLongestText) {
    return CutText{text->substr(0, CharacterBoundary(*text, kLongestText)), text->size()};
  }
  return value;
}

// The reader's words as the Linux program passes on those of its reader
// child: they name the file and what was read of it, so a line break or
// another control character in them is written as a visible escape (it could
// otherwise forge whole blocks of the log), and their length is bounded.
std::string AsTheReaderSaysIt(std::string_view description) {
  return BoundDescription(EscapeText(BoundDescription(description)));
}

// Runs a call of the reader, its failure raised again in the reader's words
// as they are passed on.
template <typename Call>
auto Reading(const Call& call) -> decltype(call()) {
  try {
    return call();
  } catch (const RunFailure& failure) {
    throw RunFailure(AsTheReaderSaysIt(failure.what()));
  }
}

class JetReportDatabase final : public ReportDatabase {
 public:
  explicit JetReportDatabase(RowSearch row_search) : reader_(row_search) {}

  // The connection text names the provider that the ADO build hands it to;
  // this reader needs only the file.
  void SetConnectionString(const std::string&, const std::string& database_file) override { file_ = database_file; }
  void Open() override {
    Reading([&] { reader_.Open(file_); });
  }
  // The query's condition is the key beside it.
  void Execute(const std::string&, const VlanKey& key) override {
    Reading([&] { reader_.Execute(key); });
  }
  bool EndOfResult() override { return reader_.EndOfResult(); }
  ColumnValue Field(const std::string& column_name) override {
    return Reading([&] { return HandedOver(reader_.Field(column_name)); });
  }
  void CloseResult() override { reader_.CloseResult(); }
  void CloseConnection() override { reader_.CloseConnection(); }

 private:
  JetReader reader_;
  std::string file_;
};

// The rows of JetReader's scan as the check's visitor takes them, held to
// the count of the table's definition: a row beyond it ends the read.
class RowsToVisitor final : public TableVisitor {
 public:
  RowsToVisitor(VlanRowVisitor& visitor, RowCountProof& proof) : visitor_(visitor), proof_(proof) {}

  void Columns(std::span<const std::string> names) override {
    row_.assign(names.size(), RowColumn{});
    for (std::size_t i = 0; i < names.size(); ++i) row_[i].Name = names[i];
  }

  bool Row(const RowPointer&, std::span<const TableValue> values) override {
    if (!proof_.CountRow()) {
      beyond_ = true;
      return false;
    }
    for (std::size_t i = 0; i < values.size() && i < row_.size(); ++i) {
      row_[i].Value = HandedOver(values[i].Value);
      row_[i].Failure.reset();
      if (values[i].Failure) row_[i].Failure = AsTheReaderSaysIt(*values[i].Failure);
    }
    // What the visitor raises is its own, not the reader's: it is kept and
    // raised once the reader has stopped, unchanged.
    try {
      visitor_.Row(row_);
    } catch (...) {
      visitor_failure_ = std::current_exception();
      return false;
    }
    return true;
  }

  void RaiseVisitorFailure() const {
    if (visitor_failure_) std::rethrow_exception(visitor_failure_);
  }

  bool Beyond() const { return beyond_; }

 private:
  VlanRowVisitor& visitor_;
  RowCountProof& proof_;
  std::vector<RowColumn> row_;
  bool beyond_ = false;
  std::exception_ptr visitor_failure_;
};

}  // namespace

std::unique_ptr<ReportDatabase> CreateJetReportDatabase(RowSearch row_search) {
  return std::make_unique<JetReportDatabase>(row_search);
}

void ReadEveryVlanRowInProcess(const std::string& database_file, VlanRowVisitor& visitor) {
  // The size bounds the count the table's definition may claim; where no
  // regular file is found, the reader's open says what is wrong with it.
  std::uint64_t file_size = 0;
  JetReader reader;
  std::uint32_t claimed_rows = 0;
  std::vector<std::string> names;
  Reading([&] {
    FoundFile found = FindFileIgnoringCase(database_file);
    if (found.Status.Kind == platform::FileKind::Regular) file_size = found.Status.Size;
    reader.Open(database_file);
    reader.PrepareVlanTable();
    claimed_rows = reader.TableRowCount();
    for (const std::string& name : reader.ColumnNames()) {
      if (IsKeyOrInterfaceColumn(name)) names.push_back(name);
    }
    reader.CloseResult();
  });

  RowCountProof proof(claimed_rows, file_size);
  if (std::optional<std::string> why = proof.ClaimBeyondFile()) {
    visitor.Damaged(*why);
    return;
  }
  visitor.Start(claimed_rows, names);
  RowsToVisitor rows(visitor, proof);
  std::optional<std::string> shortfall = Reading([&] { return reader.ReadTable("VLAN", names, rows); });
  rows.RaiseVisitorFailure();
  if (shortfall) shortfall = AsTheReaderSaysIt(*shortfall);
  if (rows.Beyond()) {
    visitor.Damaged(proof.RowsBeyondClaim());
  } else if (std::optional<std::string> why = proof.AtEnd(shortfall)) {
    visitor.Damaged(*why);
  }
  reader.CloseConnection();
}

}  // namespace vorbaxen
