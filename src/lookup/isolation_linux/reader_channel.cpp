// The parent's channel to the reader child (see reader_channel.h). Each
// exchange is bounded by two deadlines, the call's and the whole reader's;
// whatever becomes of the child, the caller gets a reply or a failure that
// says what happened.

#include "lookup/isolation_linux/reader_channel.h"

#include <algorithm>
#include <utility>

#include "core/run_failure.h"
#include "core/terminal_text.h"
#include "core/text.h"

namespace vorbaxen {

namespace {

using namespace reader_protocol;
using Clock = ReaderChannel::Clock;

// "N s" for whole seconds, else "N ms".
std::string DurationText(std::chrono::milliseconds duration) {
  auto count = duration.count();
  if (count % 1000 == 0) return std::to_string(count / 1000) + " s";
  return std::to_string(count) + " ms";
}

}  // namespace

// Text that came from the reader, as the log and the failure path may take
// it: the reader is the untrusted side, so a line break or another control
// character in it is written as a visible escape (it could otherwise forge
// whole blocks of the log), and its length is bounded. The escaper is the one
// that --show writes with.
std::string FromReader(std::string_view text) {
  std::string escaped = EscapeText(text.substr(0, CharacterBoundary(text, kLongestDescription)));
  return BoundDescription(escaped, text.size() > kLongestDescription ? text.size() : 0);
}

ReaderChannel::ReaderChannel(platform::ChildProcess child, const ReaderOptions& options)
    : child_(std::move(child)), options_(options) {}

void ReaderChannel::Queue(const MessageWriter& request, const std::string& activity) {
  queued_.push_back(QueuedRequest{request.Framed(), activity});
}

std::string ReaderChannel::Call(const MessageWriter& request, const std::string& activity) {
  return Receive(Send(request, activity));
}

ReaderChannel::Exchange ReaderChannel::Send(const MessageWriter& request, const std::string& activity) {
  if (!child_.IsRunning() || !child_.Channel().IsOpen()) throw RunFailure("the database reader is no longer running");
  Clock::time_point now = Clock::now();
  if (!total_deadline_) total_deadline_ = now + options_.TotalTimeLimit;
  Exchange exchange;
  Clock::time_point call_deadline = now + options_.CallTimeLimit;
  exchange.Bound = *total_deadline_ < call_deadline ? TimeLimit::Total : TimeLimit::Call;
  exchange.Deadline = exchange.Bound == TimeLimit::Total ? *total_deadline_ : call_deadline;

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
std::string ReaderChannel::Receive(const Exchange& exchange) {
  std::string body;
  for (const QueuedRequest& request : exchange.Batch) body.assign(ReceiveReply(exchange, request.Activity));
  return body;
}

std::string_view ReaderChannel::ReceiveReply(const Exchange& exchange, const std::string& activity) {
  std::string& message = reply_;
  message.clear();
  std::size_t wanted = 4;
  bool have_length = false;
  while (message.size() < wanted) {
    // What has come is read before the deadline is judged: a parent that
    // was stopped (a job stopped, a debugger) finds an answer waiting that
    // came in time, and the reader did answer. But past the deadline no
    // more than one message's worth is read: a reader that keeps sending
    // would otherwise keep the parent going for as long as it likes.
    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(exchange.Deadline - Clock::now()).count();
    if (remaining <= 0 && late_bytes_ > kMessageLimit) RaiseTimedOut(activity, exchange.Bound);
    platform::ChildOutput ready =
        child_.WaitForOutput(std::chrono::milliseconds(std::clamp<long long>(remaining, 0, 1000)));
    if (ready.Failed) RaiseReaderEnded(activity);
    if (!ready.Channel) {
      if (remaining <= 0) RaiseTimedOut(activity, exchange.Bound);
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
    if (remaining <= 0) late_bytes_ += static_cast<std::size_t>(got);
    if (!have_length && message.size() == 4) {
      std::uint32_t length = BodyLength(reinterpret_cast<const unsigned char*>(message.data()));
      if (length > kMessageLimit) RaiseGarbledAnswer("a message of " + std::to_string(length) + " bytes", activity);
      if (length == 0) RaiseGarbledAnswer("an empty message", activity);
      wanted = 4 + length;
      have_length = true;
    }
  }

  std::string_view body = std::string_view(message).substr(4);
  std::uint8_t status = static_cast<std::uint8_t>(body[0]);
  if (status == static_cast<std::uint8_t>(Status::Done)) return body.substr(1);
  if (status != static_cast<std::uint8_t>(Status::Failed)) {
    RaiseGarbledAnswer("a reply of unknown status " + std::to_string(status), activity);
  }
  std::string description;
  try {
    MessageReader reader(body.substr(1));
    description = reader.Text();
    reader.ExpectEnd();
  } catch (const GarbledMessage& garbled) {
    RaiseGarbledAnswer(garbled.what(), activity);
  }
  throw RunFailure(FromReader(description));
}

void ReaderChannel::End(const MessageWriter& request, const std::string& activity) {
  // The last requests go out with the end of the channel. Once their reply
  // is read the reader has nothing more to say, and it is left to end by
  // itself: its end, the release of its memory and its empty root, is not
  // paid before the run goes on.
  Exchange exchange = Send(request, activity);
  if (!child_.Channel().EndSending()) RaiseReaderEnded(exchange.Batch.front().Activity);
  RequireBareReply(Receive(exchange), activity);
  child_.LeaveToEnd();
  child_.CloseChannel();
}

void ReaderChannel::RequireBareReply(std::string_view body, const std::string& activity) {
  Parse(body, activity, [](MessageReader&) { return 0; });
}

void ReaderChannel::RaiseReaderEnded(const std::string& activity) {
  platform::ChildEnd end = child_.Reap(std::chrono::milliseconds(2000));
  std::string description;
  if (end.Killed) {
    std::string signal_text = end.SignalText();
    if (end.RefusedByConfinement) {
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
  throw RunFailure(description);
}

void ReaderChannel::RaiseTimedOut(const std::string& activity, TimeLimit bound) {
  child_.Stop();
  std::string description =
      bound == TimeLimit::Total
          ? "the database reader went beyond its overall time limit of " + DurationText(options_.TotalTimeLimit)
          : "the database reader did not answer within " + DurationText(options_.CallTimeLimit);
  throw RunFailure(description + " " + activity + " and was stopped");
}

void ReaderChannel::RaiseGarbledAnswer(const std::string& what, const std::string& activity) {
  child_.Stop();
  throw RunFailure("the database reader gave a garbled answer " + activity + ": " + what);
}

}  // namespace vorbaxen
