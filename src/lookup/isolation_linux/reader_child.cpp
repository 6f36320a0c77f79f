// The child half of the isolated reader: it serves the parent's requests
// with JetReader, one reply for each, until its channel closes. It runs in
// the child process that the parent half starts (see
// isolated_report_database.cpp), so nothing it does reaches the program.

#include "lookup/isolation_linux/reader_child.h"

#include <algorithm>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "core/run_failure.h"
#include "core/text.h"
#include "lookup/isolation_linux/reader_protocol.h"
#include "lookup/mdb/jet_reader.h"

namespace vorbaxen {

namespace {

using namespace reader_protocol;

std::string Serve(JetReader& reader, std::string_view body, std::string& file,
                  const std::function<void()>& misbehave) {
  MessageReader request(body);
  auto operation = static_cast<Operation>(request.U8());
  MessageWriter reply;
  reply.U8(static_cast<std::uint8_t>(Status::Done));
  switch (operation) {
    case Operation::SetConnectionString:
      request.Text();  // the connection text: only the file it names matters here
      file = request.Text();
      request.ExpectEnd();
      break;
    case Operation::Open:
      request.ExpectEnd();
      // The reader has the file open, its header read and its length
      // measured; what it parses from here on may be damage, so the child
      // gives up every right first.
      reader.Open(file, [&] {
        platform::ConfineToOpenFiles();
        if (misbehave) misbehave();
      });
      break;
    case Operation::Execute: {
      request.Text();  // the query text; the key beside it is what selects
      VlanKey key;
      key.RecNo = request.I32();
      key.IfIndex = request.I32();
      request.ExpectEnd();
      reader.Execute(key);
      break;
    }
    case Operation::EndOfResult:
      request.ExpectEnd();
      reply.U8(reader.EndOfResult() ? 1 : 0);
      break;
    case Operation::Row: {
      std::int32_t count = request.I32();
      if (count < 0 || count > kLargestRowRequest) throw GarbledMessage("a request for " + std::to_string(count) + " columns");
      std::vector<std::string> names;
      for (std::int32_t i = 0; i < count; ++i) names.push_back(request.Text());
      request.ExpectEnd();
      if (reader.EndOfResult()) throw RunFailure("the result has no current row");
      reply.I32(count);
      for (const std::string& name : names) {
        try {
          ColumnValue value = reader.Field(name);
          reply.U8(static_cast<std::uint8_t>(Status::Done));
          reply.Value(value);
        } catch (const RunFailure& failure) {
          reply.U8(static_cast<std::uint8_t>(Status::Failed));
          reply.Text(BoundDescription(failure.what()));
        }
      }
      break;
    }
    case Operation::CloseResult:
      request.ExpectEnd();
      reader.CloseResult();
      break;
    case Operation::CloseConnection:
      request.ExpectEnd();
      reader.CloseConnection();
      break;
    default:
      throw GarbledMessage("unknown operation");
  }
  return reply.Framed();
}

// The parent is gone: nothing more can be told.
struct ChannelClosed {};

// Sends the rows of a table read in messages of a few hundred rows each, so
// that neither side ever holds more than that of the table.
class RowSender final : public TableVisitor {
 public:
  explicit RowSender(const platform::Descriptor& channel) : channel_(channel) {}

  void Columns(std::span<const std::string>) override {}

  bool Row(const RowPointer&, std::span<const TableValue> values) override {
    for (const TableValue& value : values) WriteColumn(rows_, value.Value, value.Failure);
    ++count_;
    // A row holds at most eight values of a datagram's length each, so a
    // message stays well within what the parent reads.
    if (count_ >= kRowsPerMessage || rows_.Size() >= kBytesPerMessage) Send(true);
    return true;
  }

  // The last message, which says that no more follow, and carries why the
  // rows sent cannot be the whole table (empty when they are).
  void Finish(const std::optional<std::string>& shortfall) {
    rows_.Text(shortfall ? BoundDescription(*shortfall) : std::string());
    Send(false);
  }

 private:
  static constexpr std::int32_t kRowsPerMessage = 256;
  static constexpr std::size_t kBytesPerMessage = std::size_t{64} << 10;

  // The writers and the frame keep their room from message to message.
  void Send(bool more) {
    message_.Clear();
    message_.U8(static_cast<std::uint8_t>(Status::Done));
    message_.U8(more ? 1 : 0);
    message_.I32(count_);
    message_.Append(rows_);
    message_.FrameInto(frame_);
    if (!channel_.SendAll(frame_)) throw ChannelClosed();
    rows_.Clear();
    count_ = 0;
  }

  const platform::Descriptor& channel_;
  MessageWriter rows_;
  MessageWriter message_;
  std::string frame_;
  std::int32_t count_ = 0;
};

// The replies to TableRows, in order: first one with the number of rows the
// table claims and the names of the columns every row then carries (the keys
// and the six a run reads, those the table has, in table order); then the
// rows, in messages that each say whether more follow; the last one ends
// with why the rows cannot be the whole table, or an empty text when the
// scan met as many as the table's definition counts. A failure ends the
// replies. The table and its keys are checked as a run's query checks them.
void StreamTableRows(JetReader& reader, const platform::Descriptor& channel) {
  reader.PrepareVlanTable();
  std::uint32_t claimed_rows = reader.TableRowCount();
  std::vector<std::string> names;
  for (const std::string& name : reader.ColumnNames()) {
    if (IsKeyOrInterfaceColumn(name)) names.push_back(name);
  }
  reader.CloseResult();

  MessageWriter head;
  head.U8(static_cast<std::uint8_t>(Status::Done));
  head.I32(static_cast<std::int32_t>(claimed_rows));
  head.I32(static_cast<std::int32_t>(names.size()));
  for (const std::string& name : names) head.Text(name);
  if (!channel.SendAll(head.Framed())) throw ChannelClosed();

  RowSender sender(channel);
  std::optional<std::string> shortfall = reader.ReadTable("VLAN", names, sender);
  sender.Finish(shortfall);
}

// A size as the failure texts give it: in MiB when it is a whole number of
// them, else in KiB.
std::string MemorySizeText(std::size_t bytes) {
  if (bytes % (std::size_t{1} << 20) != 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes >> 20) + " MiB";
}

// The serve loop of both, the program's and the tests'.
void ServeUntilClosed(const platform::Descriptor& channel, const ReaderOptions& options,
                      const std::function<void()>& misbehave) {
  JetReader reader(options.Search);
  std::string file;
  for (;;) {
    unsigned char header[4];
    if (!channel.ReadExactly(reinterpret_cast<char*>(header), sizeof header)) return;
    std::uint32_t length = BodyLength(header);
    if (length > kMessageLimit) return;
    std::string body(length, '\0');
    if (!channel.ReadExactly(body.data(), body.size())) return;
    std::string reply;
    auto failed = [&](const std::string& description) {
      MessageWriter message;
      message.U8(static_cast<std::uint8_t>(Status::Failed));
      message.Text(BoundDescription(description));
      reply = message.Framed();
    };
    try {
      if (!body.empty() && static_cast<Operation>(body[0]) == Operation::TableRows) {
        MessageReader request(body);
        request.U8();
        request.ExpectEnd();
        StreamTableRows(reader, channel);
        continue;
      }
      reply = Serve(reader, body, file, misbehave);
    } catch (const ChannelClosed&) {
      return;
    } catch (const RunFailure& failure) {
      failed(failure.what());
    } catch (const std::bad_alloc&) {
      failed("the database reader ran out of memory (its limit is " + MemorySizeText(options.MemoryLimitBytes) + ")");
    } catch (const std::exception& failure) {
      failed(std::string("the database reader failed: ") + failure.what());
    }
    if (!channel.SendAll(reply)) return;
  }
}

}  // namespace

void ServeReaderRequests(const platform::Descriptor& channel, const ReaderOptions& options) {
  ServeUntilClosed(channel, options, {});
}

void TEST_ServeReaderRequestsMisbehavingWhenConfined(const platform::Descriptor& channel,
                                                     const ReaderOptions& options,
                                                     const std::function<void()>& misbehave) {
  ServeUntilClosed(channel, options, misbehave);
}

void RunReaderChild(const platform::Descriptor& channel, const ReaderOptions& options) {
  ServeReaderRequests(channel, options);
}

}  // namespace vorbaxen
