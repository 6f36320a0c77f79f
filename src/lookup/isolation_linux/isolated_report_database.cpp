// The parent half of the isolated reader of the report database.
//
// The reader parses untrusted bytes, so the lookup never runs it in the
// program's own process: each call of the seam becomes one request to a
// child process that runs JetReader (reader_child.cpp), confined and bounded
// in time and memory. Whatever becomes of the child, the lookup gets an
// answer or a failure that says what happened.

#include "lookup/isolation_linux/isolated_report_database.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/run_failure.h"
#include "core/text.h"
#include "lookup/isolation_linux/reader_channel.h"
#include "lookup/isolation_linux/reader_protocol.h"
#include "lookup/mdb/database_file.h"
#include "lookup/table_rows.h"
#include "platform/linux/reader_process.h"

namespace vorbaxen {

namespace {

using namespace reader_protocol;

// The seam's calls as requests to the reader, and its replies as the seam's
// answers; the channel carries them and bounds them in time.
class IsolatedReportDatabase final : public ReportDatabase {
 public:
  IsolatedReportDatabase(platform::ChildProcess child, const ReaderOptions& options)
      : channel_(std::move(child), options) {}

  IsolatedReportDatabase(const IsolatedReportDatabase&) = delete;
  IsolatedReportDatabase& operator=(const IsolatedReportDatabase&) = delete;

  // Requests whose replies nobody waits for at once (setting the connection
  // text, running the query, closing the result) go out with the next one
  // that is waited for, and their replies are read first, in order: each
  // exchange with the reader costs a round of scheduling, and a lookup needs
  // only four of them.
  void SetConnectionString(const std::string& connection_text, const std::string& database_file) override {
    SetConnectionString(connection_text, database_file, database_file);
  }

  // As above, with the reader handed the file under the name a lookup of
  // database_file found it by, so that the reader need not search its
  // directory again; failures still name the file as given.
  void SetConnectionString(const std::string& connection_text, const std::string& database_file,
                           const std::string& found_file) {
    file_ = database_file;
    MessageWriter request = Request(Operation::SetConnectionString);
    request.Text(connection_text);
    request.Text(found_file);
    channel_.Queue(request, "while taking the connection text");
  }

  void Open() override {
    const std::string activity = "while opening " + file_;
    channel_.RequireBareReply(channel_.Call(Request(Operation::Open), activity), activity);
  }

  void Execute(const std::string& sql_text, const VlanKey& key) override {
    MessageWriter request = Request(Operation::Execute);
    request.Text(sql_text);
    request.I32(key.RecNo);
    request.I32(key.IfIndex);
    row_.reset();
    channel_.Queue(request, "while reading table VLAN");
  }

  bool EndOfResult() override {
    const std::string activity = "while reading table VLAN";
    std::string reply = channel_.Call(Request(Operation::EndOfResult), activity);
    return channel_.Parse(reply, activity, [](MessageReader& reader) {
      std::uint8_t at_end = reader.U8();
      if (at_end > 1) throw GarbledMessage("an end-of-result flag of " + std::to_string(at_end));
      return at_end == 1;
    });
  }

  ColumnValue Field(const std::string& column_name) override {
    if (!row_) ReadRow(column_name);
    for (const RowColumn& column : *row_) {
      if (!EqualsIgnoringCase(column.Name, column_name)) continue;
      if (column.Failure) throw RunFailure(FromReader(*column.Failure));
      return column.Value;
    }
    // Not one of the columns read with the row: asked for alone.
    ReadRow(column_name);
    const RowColumn& column = row_->back();
    if (column.Failure) throw RunFailure(FromReader(*column.Failure));
    return column.Value;
  }

  // Every row of table VLAN, as the reader streams them (see StreamTableRows
  // in reader_child.cpp). The whole stream is one call: it must be over
  // within the call's time limit. The reader's claims are held to what a
  // file of file_size bytes can hold: the rows it claims, and then the rows
  // it sends. False when the stream was cut off for that, with the visitor
  // told Damaged: the reader is then stopped rather than closed.
  bool ReadTableRows(VlanRowVisitor& visitor, std::uint64_t file_size) {
    const std::string activity = "while reading table VLAN";
    ReaderChannel::Exchange exchange = channel_.Send(Request(Operation::TableRows), activity);
    auto next = [&] { return channel_.ReceiveReply(exchange, activity); };
    std::vector<RowColumn> row;
    std::uint32_t claimed_rows = 0;
    channel_.Parse(next(), activity, [&](MessageReader& reader) {
      claimed_rows = static_cast<std::uint32_t>(reader.I32());
      std::int32_t count = reader.I32();
      if (count < 0 || count > kLargestRowRequest) throw GarbledMessage("a row of " + std::to_string(count) + " columns");
      std::vector<std::string> names;
      for (std::int32_t i = 0; i < count; ++i) names.push_back(reader.Text());
      row.resize(names.size());
      for (std::size_t i = 0; i < names.size(); ++i) row[i].Name = names[i];
      if (claimed_rows <= MostRowsInFile(file_size)) visitor.Start(claimed_rows, names);
      return 0;
    });
    RowCountProof proof(claimed_rows, file_size);
    if (std::optional<std::string> why = proof.ClaimBeyondFile()) {
      visitor.Damaged(*why);
      return false;
    }
    std::string shortfall;
    for (bool more = true; more;) {
      bool beyond = false;
      channel_.Parse(next(), activity, [&](MessageReader& reader) {
        std::uint8_t follows = reader.U8();
        if (follows > 1) throw GarbledMessage("a more-rows flag of " + std::to_string(follows));
        more = follows == 1;
        std::int32_t rows = reader.I32();
        if (rows < 0) throw GarbledMessage("a message of " + std::to_string(rows) + " rows");
        for (std::int32_t i = 0; i < rows; ++i) {
          for (RowColumn& column : row) {
            ReadColumn(reader, column);
            // As Field gives a failure: the reader's text escaped.
            if (column.Failure) column.Failure = FromReader(*column.Failure);
          }
          // A row beyond the count is read off the message, and no further.
          if (!proof.CountRow()) {
            beyond = true;
            reader.Skip();
            return 0;
          }
          visitor.Row(row);
        }
        if (!more) shortfall = reader.Text();
        return 0;
      });
      if (beyond) {
        visitor.Damaged(proof.RowsBeyondClaim());
        return false;
      }
    }
    // The rows are the whole table when the reader met as many as the
    // definition counts, and says so.
    if (std::optional<std::string> why =
            proof.AtEnd(shortfall.empty() ? std::nullopt : std::optional<std::string>(FromReader(shortfall)))) {
      visitor.Damaged(*why);
    }
    return true;
  }

  void CloseResult() override {
    row_.reset();
    channel_.Queue(Request(Operation::CloseResult), "while closing the result");
  }

  void CloseConnection() override {
    channel_.End(Request(Operation::CloseConnection), "while closing the database");
  }

 private:
  // Reads the lookup's columns of the current row at once, or, once they
  // are read, the one column named, which is then added at the end.
  void ReadRow(const std::string& column_name) {
    const std::string activity = "while reading the row of table VLAN";
    std::vector<std::string> names;
    if (!row_) {
      names.assign(kInterfaceColumns.begin(), kInterfaceColumns.end());
    } else {
      names.push_back(column_name);
    }
    MessageWriter request = Request(Operation::Row);
    request.I32(static_cast<std::int32_t>(names.size()));
    for (const std::string& name : names) request.Text(name);
    std::string reply = channel_.Call(request, activity);
    std::vector<RowColumn> columns = channel_.Parse(reply, activity, [&names](MessageReader& reader) {
      std::int32_t count = reader.I32();
      if (count != static_cast<std::int32_t>(names.size())) {
        throw GarbledMessage("a row of " + std::to_string(count) + " columns for " + std::to_string(names.size()) +
                             " asked for");
      }
      std::vector<RowColumn> read;
      for (const std::string& name : names) {
        RowColumn column;
        column.Name = name;
        std::uint8_t status = reader.U8();
        if (status == static_cast<std::uint8_t>(Status::Done)) {
          column.Value = reader.Value();
        } else if (status == static_cast<std::uint8_t>(Status::Failed)) {
          column.Failure = reader.Text();
        } else {
          throw GarbledMessage("a column of unknown status " + std::to_string(status));
        }
        read.push_back(std::move(column));
      }
      return read;
    });
    if (!row_) row_.emplace();
    for (RowColumn& column : columns) row_->push_back(std::move(column));
  }

  static MessageWriter Request(Operation operation) {
    MessageWriter request;
    request.U8(static_cast<std::uint8_t>(operation));
    return request;
  }

  ReaderChannel channel_;
  std::string file_;
  std::optional<std::vector<RowColumn>> row_;
};

std::unique_ptr<IsolatedReportDatabase> StartReader(const ReaderOptions& options, const ReaderBody& body) {
  platform::ChildLimits limits;
  limits.AddedAddressSpace = options.MemoryLimitBytes;
  limits.ProcessorSeconds = static_cast<long>(options.TotalTimeLimit.count() / 1000 + 2);
  platform::ChildProcess child = platform::ChildProcess::Start(
      "the database reader", limits, [&options, &body](const platform::Descriptor& channel) { body(channel, options); });
  return std::make_unique<IsolatedReportDatabase>(std::move(child), options);
}

}  // namespace


std::unique_ptr<ReportDatabase> CreateIsolatedReportDatabase(const ReaderOptions& options, ReaderBody body) {
  return StartReader(options, body);
}

std::chrono::milliseconds WholeTableTimeLimit(std::uint64_t file_size) {
  constexpr std::uint64_t kBytesPerSecond = std::uint64_t{50} << 20;
  return std::chrono::seconds(10) + std::chrono::seconds(file_size / kBytesPerSecond);
}

void ReadEveryVlanRow(const std::string& connection_text, const std::string& database_file, VlanRowVisitor& visitor) {
  ReadEveryVlanRow(connection_text, database_file, visitor, ReaderOptions{});
}

void ReadEveryVlanRow(const std::string& connection_text, const std::string& database_file, VlanRowVisitor& visitor,
                      const ReaderOptions& given, ReaderBody body) {
  // The file is looked up once, here: its size sets the time limit, and the
  // reader is handed the name it was found by, so that the reader's own look
  // at it does not search the directory a second time. Where no regular file
  // was found, the reader is handed the name as given, and finds and says
  // what is wrong with it.
  std::uint64_t file_size = 0;
  std::string found_file = database_file;
  try {
    FoundFile found = FindFileIgnoringCase(database_file);
    if (found.Status.Kind == platform::FileKind::Regular) {
      file_size = found.Status.Size;
      found_file = found.Path;
    }
  } catch (const RunFailure&) {
  }
  ReaderOptions options = given;
  options.CallTimeLimit = WholeTableTimeLimit(file_size);
  options.TotalTimeLimit = options.CallTimeLimit + ReaderOptions{}.CallTimeLimit;
  std::unique_ptr<IsolatedReportDatabase> database = StartReader(options, body);
  database->SetConnectionString(connection_text, database_file, found_file);
  database->Open();
  // A stream cut off leaves a reader that is not listening; it is ended
  // and reaped with the connection.
  if (database->ReadTableRows(visitor, file_size)) database->CloseConnection();
}

std::unique_ptr<ReportDatabase> CreateReportDatabase() { return CreateIsolatedReportDatabase(ReaderOptions{}); }

}  // namespace vorbaxen