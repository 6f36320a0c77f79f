// The parent half of the isolated reader of the report database.
//
// libmdb crashes and loops on damaged files, prints to stderr, and takes
// settings from its environment. So the lookup never calls it in the
// program's own process: each call of the seam becomes one request to a
// child process that runs MdbReader (reader_child.cpp), bounded in time and
// memory, with its stderr caught. Whatever becomes of the child, the lookup
// gets an answer or a failure that says what happened.

#include "lookup/isolation/isolated_report_database.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/run_failure.h"
#include "core/terminal_text.h"
#include "core/text.h"
#include "lookup/isolation/reader_child.h"
#include "lookup/isolation/reader_protocol.h"
#include "lookup/table_rows.h"
#include "platform/linux/reader_process.h"

namespace vorbaxen {

namespace {

using namespace reader_protocol;
using Clock = std::chrono::steady_clock;

// libmdb's own settings: a search path for relative file names (an empty
// part of it makes opening a missing file loop forever), debug switches
// that print, and the character sets it converts texts with.
constexpr const char* kLibmdbEnvironment[] = {"MDBPATH", "MDBOPTS", "MDBICONV", "MDB_JET3_CHARSET"};

// Enough of the child's stderr to tell what it said; the rest is dropped.
constexpr std::size_t kErrorTextLimit = 16 * 1024;

// Text that came from the reader, as the log and the failure path may take
// it: the reader is the untrusted side, so a line break or another control
// character in it is written as a visible escape (it could otherwise forge
// whole blocks of the log), and its length is bounded. The escaper is the one
// that --show writes with.
std::string FromReader(std::string_view text) {
  std::string escaped = EscapeText(text.substr(0, CharacterBoundary(text, kLongestDescription)));
  return BoundDescription(escaped, text.size() > kLongestDescription ? text.size() : 0);
}

// Which of the reader's two time limits a deadline comes from.
enum class TimeLimit { Call, Total };

// Whether a reply is the last one of the requests sent together.
enum class BatchPlace { Earlier, Last };

// "N s" for whole seconds, else "N ms".
std::string DurationText(std::chrono::milliseconds duration) {
  auto count = duration.count();
  if (count % 1000 == 0) return std::to_string(count / 1000) + " s";
  return std::to_string(count) + " ms";
}

class IsolatedReportDatabase final : public ReportDatabase {
 public:
  IsolatedReportDatabase(platform::ChildProcess child, const ReaderOptions& options)
      : child_(std::move(child)), options_(options) {}

  IsolatedReportDatabase(const IsolatedReportDatabase&) = delete;
  IsolatedReportDatabase& operator=(const IsolatedReportDatabase&) = delete;

  // Requests whose replies nobody waits for at once (setting the connection
  // text, running the query, closing the result) go out with the next one
  // that is waited for, and their replies are read first, in order: each
  // exchange with the reader costs a round of scheduling, and a lookup needs
  // only four of them.
  void SetConnectionString(const std::string& connection_text, const std::string& database_file) override {
    file_ = database_file;
    MessageWriter request = Request(Operation::SetConnectionString);
    request.Text(connection_text);
    request.Text(database_file);
    Queue(request, "while taking the connection text");
  }

  void Open() override {
    const std::string activity = "while opening " + file_;
    RequireBareReply(Call(Request(Operation::Open), activity), activity);
  }

  void Execute(const std::string& sql_text, const VlanKey& key) override {
    MessageWriter request = Request(Operation::Execute);
    request.Text(sql_text);
    request.I32(key.RecNo);
    request.I32(key.IfIndex);
    row_.reset();
    Queue(request, "while reading table VLAN");
  }

  bool EndOfResult() override {
    const std::string activity = "while reading table VLAN";
    std::string reply = Call(Request(Operation::EndOfResult), activity);
    return Parse(reply, activity, [](MessageReader& reader) {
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
  // within the call's time limit.
  void ReadTableRows(VlanRowVisitor& visitor) {
    const std::string activity = "while reading table VLAN";
    Exchange exchange = Send(Request(Operation::TableRows), activity);
    error_text_.clear();
    auto next = [&] { return ReceiveReply(activity, exchange.Deadline, exchange.Bound, BatchPlace::Last); };
    std::vector<RowColumn> row;
    Parse(next(), activity, [&](MessageReader& reader) {
      std::int32_t claimed_rows = reader.I32();
      std::int32_t count = reader.I32();
      if (count < 0 || count > kLargestRowRequest) throw GarbledMessage("a row of " + std::to_string(count) + " columns");
      std::vector<std::string> names;
      for (std::int32_t i = 0; i < count; ++i) names.push_back(reader.Text());
      row.resize(names.size());
      for (std::size_t i = 0; i < names.size(); ++i) row[i].Name = names[i];
      visitor.Start(static_cast<std::uint32_t>(claimed_rows), names);
      return 0;
    });
    for (bool more = true; more;) {
      Parse(next(), activity, [&](MessageReader& reader) {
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
          visitor.Row(row);
        }
        return 0;
      });
    }
  }

  void CloseResult() override {
    row_.reset();
    Queue(Request(Operation::CloseResult), "while closing the result");
  }

  void CloseConnection() override {
    const std::string activity = "while closing the database";
    // The last requests go out with the end of the channel: the reader
    // answers them and ends at once, and its end is the one wake-up the close
    // waits for. The replies are read after it; they are already there.
    Exchange exchange = Send(Request(Operation::CloseConnection), activity);
    if (!child_.Channel().EndSending()) RaiseReaderEnded(exchange.Batch.front().Activity);
    auto left = std::chrono::ceil<std::chrono::milliseconds>(exchange.Deadline - Clock::now());
    std::optional<platform::ChildEnd> end = child_.WaitForEnd(std::max(left, std::chrono::milliseconds(0)));
    if (!end) RaiseTimedOut(activity, exchange.Bound);
    ended_ = end;
    RequireBareReply(Receive(exchange), activity);
    child_.CloseChannel();
  }

 private:
  struct QueuedRequest {
    std::string Frame;
    std::string Activity;
  };

  void Queue(const MessageWriter& request, const std::string& activity) {
    queued_.push_back(QueuedRequest{request.Framed(), activity});
  }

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
    std::string reply = Call(request, activity);
    std::vector<RowColumn> columns = Parse(reply, activity, [&names](MessageReader& reader) {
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

  // A reply that carries nothing beyond its status.
  void RequireBareReply(const std::string& body, const std::string& activity) {
    Parse(body, activity, [](MessageReader&) { return 0; });
  }

  template <class Read>
  std::invoke_result_t<Read, MessageReader&> Parse(const std::string& body, const std::string& activity, Read read) {
    try {
      MessageReader reader(body);
      auto result = read(reader);
      reader.ExpectEnd();
      return result;
    } catch (const GarbledMessage& garbled) {
      RaiseGarbledAnswer(garbled.what(), activity);
    }
  }

  // Requests sent together, and the time their replies must come by.
  struct Exchange {
    std::vector<QueuedRequest> Batch;
    Clock::time_point Deadline;
    // Which of the two limits the deadline is.
    TimeLimit Bound = TimeLimit::Call;
  };

  // Sends one request and gives the reply's body after a done status, or
  // raises the reader's failure or what became of the reader.
  std::string Call(const MessageWriter& request, const std::string& activity) {
    return Receive(Send(request, activity));
  }

  // Sends the queued requests and this one.
  Exchange Send(const MessageWriter& request, const std::string& activity) {
    if (!child_.IsRunning() || !child_.Channel().IsOpen()) throw RunFailure("the database reader is no longer running");
    Clock::time_point now = Clock::now();
    if (!started_) {
      started_ = true;
      total_deadline_ = now + options_.TotalTimeLimit;
    }
    Exchange exchange;
    Clock::time_point call_deadline = now + options_.CallTimeLimit;
    exchange.Bound = total_deadline_ < call_deadline ? TimeLimit::Total : TimeLimit::Call;
    exchange.Deadline = exchange.Bound == TimeLimit::Total ? total_deadline_ : call_deadline;

    exchange.Batch = std::move(queued_);
    queued_.clear();
    exchange.Batch.push_back(QueuedRequest{request.Framed(), activity});
    std::string frames;
    for (const QueuedRequest& queued : exchange.Batch) frames += queued.Frame;
    if (!child_.Channel().SendAll(frames)) RaiseReaderEnded(exchange.Batch.front().Activity);
    return exchange;
  }

  // The replies come in the order of the requests; the first failure ends
  // the call, as it would have ended the caller had each been waited for.
  // What libmdb prints belongs to the whole batch: the reader may already be
  // at a later request of it when an earlier reply is read.
  std::string Receive(const Exchange& exchange) {
    error_text_.clear();
    std::string body;
    for (std::size_t i = 0; i < exchange.Batch.size(); ++i) {
      BatchPlace place = i + 1 == exchange.Batch.size() ? BatchPlace::Last : BatchPlace::Earlier;
      body = ReceiveReply(exchange.Batch[i].Activity, exchange.Deadline, exchange.Bound, place);
    }
    return body;
  }

  // Reads one reply and gives its body after a done status, or raises the
  // reader's failure or what became of the reader.
  std::string ReceiveReply(const std::string& activity, Clock::time_point deadline, TimeLimit bound,
                           BatchPlace place) {
    std::string message;
    std::size_t wanted = 4;
    bool have_length = false;
    while (message.size() < wanted) {
      // What has come is read before the deadline is judged: a parent that
      // was stopped (a job stopped, a debugger) finds an answer waiting that
      // came in time, and the reader did answer.
      auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      platform::ChildOutput ready =
          child_.WaitForOutput(std::chrono::milliseconds(std::clamp<long long>(remaining, 0, 1000)));
      if (ready.Failed) RaiseReaderEnded(activity);
      if (ready.Errors) DrainErrors();
      if (!ready.Channel) {
        if (remaining <= 0) RaiseTimedOut(activity, bound);
        continue;
      }
      // Received straight into the message, 64 KiB at a time at most: a
      // buffer of that size on the stack would not fit a small stack limit,
      // and a length not yet sent is no reason to take the memory.
      std::size_t before = message.size();
      std::size_t room = std::min<std::size_t>(wanted - before, 64 * 1024);
      message.resize(before + room);
      long got = child_.Channel().ReceiveSome(message.data() + before, room);
      if (got <= 0) RaiseReaderEnded(activity);
      message.resize(before + static_cast<std::size_t>(got));
      if (!have_length && message.size() == 4) {
        std::uint32_t length = BodyLength(reinterpret_cast<const unsigned char*>(message.data()));
        if (length > kMessageLimit) RaiseGarbledAnswer("a message of " + std::to_string(length) + " bytes", activity);
        if (length == 0) RaiseGarbledAnswer("an empty message", activity);
        wanted = 4 + length;
        have_length = true;
      }
    }
    DrainErrors();

    std::string body = message.substr(4);
    std::uint8_t status = static_cast<std::uint8_t>(body[0]);
    if (status == static_cast<std::uint8_t>(Status::Done)) {
      // libmdb has no other way to tell of damage than to print it, and it
      // prints nothing while it reads a sound file: whatever it says means
      // that what it gave back cannot be trusted.
      if (place == BatchPlace::Last && !ReaderNote().empty()) throw RunFailure("the database file is damaged: it could not be read cleanly " + activity + ReaderNote());
      return body.substr(1);
    }
    if (status != static_cast<std::uint8_t>(Status::Failed)) {
      RaiseGarbledAnswer("a reply of unknown status " + std::to_string(status), activity);
    }
    std::string description;
    try {
      MessageReader reader(std::string_view(body).substr(1));
      description = reader.Text();
      reader.ExpectEnd();
    } catch (const GarbledMessage& garbled) {
      RaiseGarbledAnswer(garbled.what(), activity);
    }
    throw RunFailure(FromReader(description) + ReaderNote());
  }

  void DrainErrors() { child_.DrainErrors(error_text_, kErrorTextLimit); }

  // What libmdb printed during the call, in a few words.
  std::string ReaderNote() const {
    std::string note;
    std::string previous;
    int lines = 0;
    std::size_t start = 0;
    while (start < error_text_.size() && lines < 3) {
      std::size_t end = error_text_.find('\n', start);
      if (end == std::string::npos) end = error_text_.size();
      std::string line = error_text_.substr(start, end - start);
      start = end + 1;
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '.')) line.pop_back();
      if (line.empty() || line == previous) continue;
      note += (lines == 0 ? "" : " / ") + line;
      previous = line;
      ++lines;
    }
    if (note.empty()) return "";
    if (note.size() > 300) note = note.substr(0, CharacterBoundary(note, 297)) + "...";
    return "; libmdb reported: " + EscapeText(note);
  }

  [[noreturn]] void RaiseReaderEnded(const std::string& activity) {
    platform::ChildEnd end = ended_ ? *ended_ : child_.Reap(std::chrono::milliseconds(2000));
    DrainErrors();
    std::string description;
    bool out_of_memory = error_text_.find("failed to allocate") != std::string::npos ||
                         error_text_.find("out of memory") != std::string::npos;
    if (end.Killed) {
      std::string signal_text = end.SignalText();
      if (out_of_memory) {
        description = "the database reader ran out of memory (its limit is " + MemorySizeText(options_.MemoryLimitBytes) +
                      ") and was ended by " + signal_text + " " + activity;
      } else if (end.RefusedByConfinement) {
        description = "the database file is damaged: the database reader attempted a system call its confinement "
                      "forbids and was ended by " + signal_text + " " + activity;
      } else if (end.OutOfProcessorTime) {
        description = "the database reader reached its processor-time limit and was ended by " + signal_text + " " + activity;
      } else {
        description = "the database reader was killed by " + signal_text + " " + activity;
      }
    } else if (end.Exited) {
      description = "the database reader ended unexpectedly with status " + std::to_string(end.ExitStatus) + " " + activity;
    } else if (end.WaitError != 0) {
      description = "the database reader ended " + activity + ", and how it ended cannot be told (" +
                    end.WaitFailureText() + ")";
    } else {
      description = "the database reader ended unexpectedly " + activity;
    }
    throw RunFailure(description + ReaderNote());
  }

  [[noreturn]] void RaiseTimedOut(const std::string& activity, TimeLimit bound) {
    child_.Stop();
    DrainErrors();
    std::string description =
        bound == TimeLimit::Total
            ? "the database reader went beyond its overall time limit of " + DurationText(options_.TotalTimeLimit)
            : "the database reader did not answer within " + DurationText(options_.CallTimeLimit);
    throw RunFailure(description + " " + activity + " and was stopped" + ReaderNote());
  }

  [[noreturn]] void RaiseGarbledAnswer(const std::string& what, const std::string& activity) {
    child_.Stop();
    throw RunFailure("the database reader gave a garbled answer " + activity + ": " + what);
  }

  platform::ChildProcess child_;
  ReaderOptions options_;
  bool started_ = false;
  Clock::time_point total_deadline_{};
  std::string file_;
  std::vector<QueuedRequest> queued_;
  std::optional<std::vector<RowColumn>> row_;
  std::string error_text_;
  // How the reader ended, once it has been reaped.
  std::optional<platform::ChildEnd> ended_;
};

std::unique_ptr<IsolatedReportDatabase> StartReader(const ReaderOptions& options) {
  platform::ChildLimits limits;
  limits.AddedAddressSpace = options.MemoryLimitBytes;
  limits.ProcessorSeconds = static_cast<long>(options.TotalTimeLimit.count() / 1000 + 2);
  limits.ClearedEnvironment = kLibmdbEnvironment;
  platform::ChildProcess child = platform::ChildProcess::Start(
      "the database reader", limits, [&options](const platform::Descriptor& channel) { ServeReaderRequests(channel, options); });
  return std::make_unique<IsolatedReportDatabase>(std::move(child), options);
}

}  // namespace


std::unique_ptr<ReportDatabase> CreateIsolatedReportDatabase(const ReaderOptions& options) {
  return StartReader(options);
}

std::chrono::milliseconds WholeTableTimeLimit(std::uint64_t file_size) {
  constexpr std::uint64_t kBytesPerSecond = std::uint64_t{50} << 20;
  return std::chrono::seconds(10) + std::chrono::seconds(file_size / kBytesPerSecond);
}

void ReadEveryVlanRow(const std::string& connection_text, const std::string& database_file, VlanRowVisitor& visitor) {
  ReadEveryVlanRow(connection_text, database_file, visitor, ReaderOptions{});
}

void ReadEveryVlanRow(const std::string& connection_text, const std::string& database_file, VlanRowVisitor& visitor,
                      const ReaderOptions& given) {
  // The file's size is only looked at for the time limit; the reader itself
  // finds and examines the file, and says what is wrong with it.
  std::uint64_t file_size = 0;
  try {
    FoundFile found = FindFileIgnoringCase(database_file);
    if (found.Status.Kind == platform::FileKind::Regular) file_size = found.Status.Size;
  } catch (const RunFailure&) {
  }
  ReaderOptions options = given;
  options.CallTimeLimit = WholeTableTimeLimit(file_size);
  options.TotalTimeLimit = options.CallTimeLimit + ReaderOptions{}.CallTimeLimit;
  std::unique_ptr<IsolatedReportDatabase> database = StartReader(options);
  database->SetConnectionString(connection_text, database_file);
  database->Open();
  database->ReadTableRows(visitor);
  database->CloseConnection();
}

std::unique_ptr<ReportDatabase> CreateReportDatabase() { return CreateIsolatedReportDatabase(ReaderOptions{}); }

}  // namespace vorbaxen
