#pragma once

// The parent's channel to the reader child: the requests it sends, the time
// they must be answered in, the replies it reads, and how the child ended
// when it did not answer. It knows the framing
// and the status of a reply; what a request or a reply body holds is the
// business of its caller (isolated_report_database.cpp).

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "lookup/isolation_linux/isolated_report_database.h"
#include "lookup/isolation_linux/reader_protocol.h"
#include "platform/linux/reader_process.h"

namespace vorbaxen {

// Text that came from the reader, as the log and the failure path may take
// it: escaped and bounded in length.
std::string FromReader(std::string_view text);

// Which of the reader's two time limits a deadline comes from.
enum class TimeLimit { Call, Total };

class ReaderChannel {
 public:
  using Clock = std::chrono::steady_clock;

  struct QueuedRequest {
    std::string Frame;
    std::string Activity;
  };

  // Requests sent together, and the time their replies must come by.
  struct Exchange {
    std::vector<QueuedRequest> Batch;
    Clock::time_point Deadline;
    // Which of the two limits the deadline is.
    TimeLimit Bound = TimeLimit::Call;
  };

  ReaderChannel(platform::ChildProcess child, const ReaderOptions& options);

  ReaderChannel(const ReaderChannel&) = delete;
  ReaderChannel& operator=(const ReaderChannel&) = delete;

  // A request whose reply nobody waits for at once: it goes out with the
  // next one that is waited for.
  void Queue(const reader_protocol::MessageWriter& request, const std::string& activity);

  // Sends one request and gives the reply's body after a done status, or
  // raises the reader's failure or what became of the reader.
  std::string Call(const reader_protocol::MessageWriter& request, const std::string& activity);

  // Sends the queued requests and this one.
  Exchange Send(const reader_protocol::MessageWriter& request, const std::string& activity);

  // Reads one reply before the exchange's deadline and gives its body after
  // a done status, or raises the reader's failure or what became of the
  // reader. The body lies in the channel's one buffer for replies, and is
  // valid until the next reply is read.
  std::string_view ReceiveReply(const Exchange& exchange, const std::string& activity);

  // The last request, sent with the end of the channel; its reply must carry
  // nothing beyond its status. The reader is then left to end by itself.
  void End(const reader_protocol::MessageWriter& request, const std::string& activity);

  // A reply that carries nothing beyond its status.
  void RequireBareReply(std::string_view body, const std::string& activity);

  // The body read by read, which must take all of it; a body that does not
  // keep to the protocol stops the reader and raises.
  template <class Read>
  std::invoke_result_t<Read, reader_protocol::MessageReader&> Parse(std::string_view body, const std::string& activity,
                                                                    Read read) {
    try {
      reader_protocol::MessageReader reader(body);
      auto result = read(reader);
      reader.ExpectEnd();
      return result;
    } catch (const reader_protocol::GarbledMessage& garbled) {
      RaiseGarbledAnswer(garbled.what(), activity);
    }
  }

 private:
  // The replies to the requests of an exchange, in order; the body of the
  // last.
  std::string Receive(const Exchange& exchange);
  [[noreturn]] void RaiseReaderEnded(const std::string& activity);
  [[noreturn]] void RaiseTimedOut(const std::string& activity, TimeLimit bound);
  [[noreturn]] void RaiseGarbledAnswer(const std::string& what, const std::string& activity);

  platform::ChildProcess child_;
  ReaderOptions options_;
  // Set by the first request.
  std::optional<Clock::time_point> total_deadline_;
  std::vector<QueuedRequest> queued_;
  // The reply being read, framing included: one buffer that keeps its room,
  // since a table's rows come in a reply for every few hundred of them.
  std::string reply_;
  // The bytes received after the deadline of their exchange had passed.
  std::size_t late_bytes_ = 0;
};

}  // namespace vorbaxen
