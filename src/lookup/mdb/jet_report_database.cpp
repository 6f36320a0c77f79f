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
  RowsToVisitor(VlanRowVisitor& visitor, std::uint32_t claimed_rows) : visitor_(visitor), claimed_rows_(claimed_rows) {}

  void Columns(std::span<const std::string> names) override {
    row_.assign(names.size(), RowColumn{});
    for (std::size_t i = 0; i < names.size(); ++i) row_[i].Name = names[i];
  }

  bool Row(const RowPointer&, std::span<const TableValue> values) override {
    if (++rows_read_ > claimed_rows_) {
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

  std::uint64_t RowsRead() const { return rows_read_; }
  bool Beyond() const { return beyond_; }

 private:
  VlanRowVisitor& visitor_;
  std::uint32_t claimed_rows_;
  std::vector<RowColumn> row_;
  std::uint64_t rows_read_ = 0;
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

  const std::string counted = "its definition counts " + std::to_string(claimed_rows) + " rows";
  if (claimed_rows > MostRowsInFile(file_size)) {
    visitor.Damaged(counted + ", more than the " + std::to_string(MostRowsInFile(file_size)) +
                    " that a file of " + std::to_string(file_size) + " bytes can hold");
    return;
  }
  visitor.Start(claimed_rows, names);
  RowsToVisitor rows(visitor, claimed_rows);
  std::optional<std::string> shortfall = Reading([&] { return reader.ReadTable("VLAN", names, rows); });
  rows.RaiseVisitorFailure();
  if (rows.Beyond()) {
    visitor.Damaged(counted + ", and the reader gave more");
  } else if (shortfall) {
    visitor.Damaged("its definition " + AsTheReaderSaysIt(*shortfall));
  } else if (rows.RowsRead() != claimed_rows) {
    visitor.Damaged(counted + ", the reader gave " + std::to_string(rows.RowsRead()));
  }
  reader.CloseConnection();
}

}  // namespace vorbaxen
