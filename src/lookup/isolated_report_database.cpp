// The reader of the report database, run in a child process of its own.
//
// libmdb crashes and loops on damaged files, prints to stderr, and takes
// settings from its environment. So the lookup never calls it in the
// program's own process: each call of the seam becomes one request to a
// forked child that runs MdbReader, bounded in time and memory, with its
// stderr caught in a pipe. Whatever becomes of the child, the lookup gets an
// answer or a failure that says what happened.

#include "lookup/isolated_report_database.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "lookup/mdb_reader.h"
#include "lookup/reader_protocol.h"
#include "core/run_failure.h"

namespace vorbaxen {

namespace {

using namespace reader_protocol;
using Clock = std::chrono::steady_clock;

// libmdb's own settings: a search path for relative file names (an empty
// part of it makes opening a missing file loop forever), debug switches
// that print, and the character sets it converts texts with.
constexpr const char* kLibmdbEnvironment[] = {"MDBPATH", "MDBOPTS", "MDBICONV", "MDB_JET3_CHARSET"};

constexpr int kChannelDescriptor = 3;
// Enough of the child's stderr to tell what it said; the rest is dropped.
constexpr std::size_t kErrorTextLimit = 16 * 1024;

std::string MebiBytes(std::size_t bytes) {
  if (bytes % (std::size_t{1} << 20) != 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes >> 20) + " MiB";
}

std::string Seconds(std::chrono::milliseconds duration) {
  auto count = duration.count();
  if (count % 1000 == 0) return std::to_string(count / 1000) + " s";
  return std::to_string(count) + " ms";
}

// ---- The child ----------------------------------------------------------

bool ReadExactly(int descriptor, char* buffer, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    ssize_t got = read(descriptor, buffer + done, count - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

bool WriteAll(int descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = send(descriptor, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

std::string Serve(MdbReader& reader, std::string_view body, std::string& file) {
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
      reader.Open(file);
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
    case Operation::Field: {
      std::string name = request.Text();
      request.ExpectEnd();
      reply.Value(reader.Field(name));
      break;
    }
    case Operation::Row: {
      request.ExpectEnd();
      if (reader.EndOfResult()) throw RunFailure("the result has no current row");
      std::vector<std::string> names = reader.ColumnNames();
      reply.I32(static_cast<std::int32_t>(names.size()));
      for (const std::string& name : names) {
        reply.Text(name);
        try {
          ColumnValue value = reader.Field(name);
          reply.U8(static_cast<std::uint8_t>(Status::Done));
          reply.Value(value);
        } catch (const RunFailure& failure) {
          reply.U8(static_cast<std::uint8_t>(Status::Failed));
          reply.Text(failure.what());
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

void ServeRequests(const ReaderOptions& options) {
  MdbReader reader(options.row_search);
  std::string file;
  for (;;) {
    unsigned char header[4];
    if (!ReadExactly(kChannelDescriptor, reinterpret_cast<char*>(header), sizeof header)) return;
    std::uint32_t length = BodyLength(header);
    if (length > kMessageLimit) return;
    std::string body(length, '\0');
    if (!ReadExactly(kChannelDescriptor, body.data(), body.size())) return;
    std::string reply;
    auto failed = [&](const std::string& description) {
      MessageWriter message;
      message.U8(static_cast<std::uint8_t>(Status::Failed));
      message.Text(description);
      reply = message.Framed();
    };
    try {
      reply = Serve(reader, body, file);
    } catch (const RunFailure& failure) {
      failed(failure.what());
    } catch (const std::bad_alloc&) {
      failed("the database reader ran out of memory (its limit is " + MebiBytes(options.memory_limit_bytes) + ")");
    } catch (const std::exception& failure) {
      failed(std::string("the database reader failed: ") + failure.what());
    }
    if (!WriteAll(kChannelDescriptor, reply)) return;
  }
}

std::size_t CurrentAddressSpace() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  if (!(statm >> pages)) return std::size_t{1} << 30;
  return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

[[noreturn]] void RunReaderChild(int channel, int errors, pid_t parent, rlim_t address_space,
                                 const ReaderOptions& options) {
  // The child never outlives the lookup: it dies with the parent, and it
  // ends when its channel closes.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(0);

  int high_channel = fcntl(channel, F_DUPFD, 10);
  int high_errors = fcntl(errors, F_DUPFD, 10);
  int null_device = open("/dev/null", O_RDWR);
  if (high_channel < 0 || high_errors < 0 || null_device < 0) _exit(71);
  dup2(null_device, 0);
  dup2(null_device, 1);  // nothing libmdb prints may reach the program's output
  dup2(high_errors, 2);
  dup2(high_channel, kChannelDescriptor);
  if (close_range(kChannelDescriptor + 1, ~0U, 0) != 0) {
    for (int descriptor = kChannelDescriptor + 1; descriptor < 1024; ++descriptor) close(descriptor);
  }

  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (signal_number != SIGKILL && signal_number != SIGSTOP) signal(signal_number, SIG_DFL);
  }
  signal(SIGPIPE, SIG_IGN);

  auto limit = [](int resource, rlim_t soft, rlim_t hard) {
    rlimit bounds{soft, hard};
    setrlimit(resource, &bounds);
  };
  limit(RLIMIT_AS, address_space, address_space);
  // A crash leaves no core file behind, and the child writes no file at all.
  limit(RLIMIT_CORE, 0, 0);
  limit(RLIMIT_FSIZE, 0, 0);
  // Processor time backs the parent's clock up, should the parent be held.
  auto cpu_seconds = static_cast<rlim_t>(options.total_time_limit.count() / 1000 + 2);
  limit(RLIMIT_CPU, cpu_seconds, cpu_seconds + 1);

  for (const char* name : kLibmdbEnvironment) unsetenv(name);

  try {
    ServeRequests(options);
  } catch (...) {
    _exit(70);
  }
  _exit(0);
}

// ---- The parent ---------------------------------------------------------

class IsolatedReportDatabase final : public ReportDatabase {
 public:
  IsolatedReportDatabase(pid_t child, int channel, int errors, const ReaderOptions& options)
      : child_(child), channel_(channel), errors_(errors), options_(options) {}

  ~IsolatedReportDatabase() override {
    if (channel_ >= 0) close(channel_);
    if (errors_ >= 0) close(errors_);
    if (running_) {
      kill(child_, SIGKILL);
      WaitForChild(nullptr);
    }
  }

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
    Done(Call(Request(Operation::Open), activity), activity);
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
    if (!row_) ReadRow();
    for (const RowColumn& column : *row_) {
      if (!SameColumnName(column.name, column_name)) continue;
      if (column.failure) throw RunFailure(*column.failure);
      return column.value;
    }
    throw RunFailure("the result has no column " + column_name);
  }

  void CloseResult() override {
    row_.reset();
    Queue(Request(Operation::CloseResult), "while closing the result");
  }

  void CloseConnection() override {
    const std::string activity = "while closing the database";
    Done(Call(Request(Operation::CloseConnection), activity), activity);
    // The reader has nothing left to do; it ends once its channel closes.
    close(channel_);
    channel_ = -1;
    Reap(std::chrono::milliseconds(1000));
  }

 private:
  struct RowColumn {
    std::string name;
    ColumnValue value;
    std::optional<std::string> failure;
  };

  struct QueuedRequest {
    std::string frame;
    std::string activity;
  };

  static bool SameColumnName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
  }

  void Queue(const MessageWriter& request, const std::string& activity) {
    queued_.push_back(QueuedRequest{request.Framed(), activity});
  }

  void ReadRow() {
    const std::string activity = "while reading the row of table VLAN";
    std::string reply = Call(Request(Operation::Row), activity);
    row_ = Parse(reply, activity, [](MessageReader& reader) {
      std::int32_t count = reader.I32();
      if (count < 0 || count > 4096) throw GarbledMessage("a row of " + std::to_string(count) + " columns");
      std::vector<RowColumn> columns;
      for (std::int32_t i = 0; i < count; ++i) {
        RowColumn column;
        column.name = reader.Text();
        std::uint8_t status = reader.U8();
        if (status == static_cast<std::uint8_t>(Status::Done)) {
          column.value = reader.Value();
        } else if (status == static_cast<std::uint8_t>(Status::Failed)) {
          column.failure = reader.Text();
        } else {
          throw GarbledMessage("a column of unknown status " + std::to_string(status));
        }
        columns.push_back(std::move(column));
      }
      return columns;
    });
  }

  static MessageWriter Request(Operation operation) {
    MessageWriter request;
    request.U8(static_cast<std::uint8_t>(operation));
    return request;
  }

  // A reply that carries nothing beyond its status.
  void Done(const std::string& body, const std::string& activity) {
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
      Garbled(garbled.what(), activity);
    }
  }

  // Sends one request and gives the reply's body after a done status, or
  // raises the reader's failure or what became of the reader.
  std::string Call(const MessageWriter& request, const std::string& activity) {
    if (!running_ || channel_ < 0) throw RunFailure("the database reader is no longer running");
    Clock::time_point now = Clock::now();
    if (!started_) {
      started_ = true;
      total_deadline_ = now + options_.total_time_limit;
    }
    Clock::time_point call_deadline = now + options_.call_time_limit;
    bool bounded_by_total = total_deadline_ < call_deadline;
    Clock::time_point deadline = bounded_by_total ? total_deadline_ : call_deadline;

    std::vector<QueuedRequest> batch = std::move(queued_);
    queued_.clear();
    batch.push_back(QueuedRequest{request.Framed(), activity});
    std::string frames;
    for (const QueuedRequest& queued : batch) frames += queued.frame;
    if (!WriteAll(channel_, frames)) Ended(batch.front().activity);

    // The replies come in the order of the requests; the first failure ends
    // the call, as it would have ended the caller had each been waited for.
    // What libmdb prints belongs to the whole batch: the reader may already
    // be at a later request of it when an earlier reply is read.
    error_text_.clear();
    std::string body;
    for (std::size_t i = 0; i < batch.size(); ++i) {
      bool last = i + 1 == batch.size();
      body = ReceiveReply(batch[i].activity, deadline, bounded_by_total, last);
    }
    return body;
  }

  // Reads one reply and gives its body after a done status, or raises the
  // reader's failure or what became of the reader.
  std::string ReceiveReply(const std::string& activity, Clock::time_point deadline, bool bounded_by_total,
                           bool last_of_batch) {
    std::string message;
    std::size_t wanted = 4;
    bool have_length = false;
    while (message.size() < wanted) {
      auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (remaining <= 0) TimedOut(activity, bounded_by_total);
      pollfd watch[2] = {{channel_, POLLIN, 0}, {errors_, POLLIN, 0}};
      int ready = poll(watch, errors_ >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(remaining, 1000)));
      if (ready < 0 && errno != EINTR) Ended(activity);
      if (ready <= 0) continue;
      if (errors_ >= 0 && (watch[1].revents & (POLLIN | POLLHUP | POLLERR))) DrainErrors();
      if (watch[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        char buffer[65536];
        std::size_t room = std::min(sizeof buffer, wanted - message.size());
        ssize_t got = recv(channel_, buffer, room, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) Ended(activity);
        message.append(buffer, static_cast<std::size_t>(got));
        if (!have_length && message.size() == 4) {
          std::uint32_t length = BodyLength(reinterpret_cast<const unsigned char*>(message.data()));
          if (length > kMessageLimit) Garbled("a message of " + std::to_string(length) + " bytes", activity);
          if (length == 0) Garbled("an empty message", activity);
          wanted = 4 + length;
          have_length = true;
        }
      }
    }
    DrainErrors();

    std::string body = message.substr(4);
    std::uint8_t status = static_cast<std::uint8_t>(body[0]);
    if (status == static_cast<std::uint8_t>(Status::Done)) {
      // libmdb has no other way to tell of damage than to print it, and it
      // prints nothing while it reads a sound file: whatever it says means
      // that what it gave back cannot be trusted.
      if (last_of_batch && !ReaderNote().empty()) throw RunFailure("the database file is damaged: it could not be read cleanly " + activity + ReaderNote());
      return body.substr(1);
    }
    if (status != static_cast<std::uint8_t>(Status::Failed)) {
      Garbled("a reply of unknown status " + std::to_string(status), activity);
    }
    std::string description;
    try {
      MessageReader reader(std::string_view(body).substr(1));
      description = reader.Text();
      reader.ExpectEnd();
    } catch (const GarbledMessage& garbled) {
      Garbled(garbled.what(), activity);
    }
    throw RunFailure(description + ReaderNote());
  }

  void DrainErrors() {
    if (errors_ < 0) return;
    char buffer[4096];
    for (;;) {
      ssize_t got = read(errors_, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return;  // nothing more for now
      if (got == 0) {
        close(errors_);
        errors_ = -1;
        return;
      }
      std::size_t room = kErrorTextLimit - std::min(kErrorTextLimit, error_text_.size());
      error_text_.append(buffer, std::min(room, static_cast<std::size_t>(got)));
    }
  }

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
    if (note.size() > 300) note = note.substr(0, 297) + "...";
    return "; libmdb reported: " + note;
  }

  // Waits a while for the child to end by itself, then ends it. The wait
  // wakes the moment the child ends (its pidfd turns readable), so that
  // reaping a reader that is just closing costs no sleep.
  int Reap(std::chrono::milliseconds grace) {
    int status = 0;
    Clock::time_point until = Clock::now() + grace;
    const int child_end = static_cast<int>(syscall(SYS_pidfd_open, child_, 0));
    for (;;) {
      pid_t done = waitpid(child_, &status, WNOHANG);
      if (done == child_ || (done < 0 && errno != EINTR)) break;
      Clock::time_point now = Clock::now();
      if (now >= until) {
        kill(child_, SIGKILL);
        WaitForChild(&status);
        break;
      }
      if (child_end >= 0) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
        pollfd wait_for_end{child_end, POLLIN, 0};
        poll(&wait_for_end, 1, static_cast<int>(left));
      } else {
        usleep(2000);
      }
    }
    if (child_end >= 0) close(child_end);
    running_ = false;
    return status;
  }

  void Stop() {
    kill(child_, SIGKILL);
    WaitForChild(nullptr);
    running_ = false;
  }

  // A signal that interrupts the wait must not leave the child unreaped.
  void WaitForChild(int* status) const {
    while (waitpid(child_, status, 0) < 0 && errno == EINTR) {
    }
  }

  [[noreturn]] void Ended(const std::string& activity) {
    int status = Reap(std::chrono::milliseconds(2000));
    DrainErrors();
    std::string description;
    bool out_of_memory = error_text_.find("failed to allocate") != std::string::npos ||
                         error_text_.find("out of memory") != std::string::npos;
    if (WIFSIGNALED(status)) {
      int signal_number = WTERMSIG(status);
      std::string signal_text = "signal " + std::to_string(signal_number) + " (" + strsignal(signal_number) + ")";
      if (out_of_memory) {
        description = "the database reader ran out of memory (its limit is " + MebiBytes(options_.memory_limit_bytes) +
                      ") and was ended by " + signal_text + " " + activity;
      } else if (signal_number == SIGXCPU) {
        description = "the database reader reached its processor-time limit and was ended by " + signal_text + " " + activity;
      } else {
        description = "the database reader was killed by " + signal_text + " " + activity;
      }
    } else if (WIFEXITED(status)) {
      description = "the database reader ended unexpectedly with status " + std::to_string(WEXITSTATUS(status)) + " " + activity;
    } else {
      description = "the database reader ended unexpectedly " + activity;
    }
    throw RunFailure(description + ReaderNote());
  }

  [[noreturn]] void TimedOut(const std::string& activity, bool bounded_by_total) {
    Stop();
    DrainErrors();
    std::string description =
        bounded_by_total
            ? "the database reader went beyond its overall time limit of " + Seconds(options_.total_time_limit)
            : "the database reader did not answer within " + Seconds(options_.call_time_limit);
    throw RunFailure(description + " " + activity + " and was stopped" + ReaderNote());
  }

  [[noreturn]] void Garbled(const std::string& what, const std::string& activity) {
    Stop();
    throw RunFailure("the database reader gave a garbled answer " + activity + ": " + what);
  }

  pid_t child_;
  int channel_;
  int errors_;
  ReaderOptions options_;
  bool running_ = true;
  bool started_ = false;
  Clock::time_point total_deadline_{};
  std::string file_;
  std::vector<QueuedRequest> queued_;
  std::optional<std::vector<RowColumn>> row_;
  std::string error_text_;
};

}  // namespace

std::unique_ptr<ReportDatabase> CreateIsolatedReportDatabase(const ReaderOptions& options) {
  int channel[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) {
    throw RunFailure(std::string("the database reader cannot be started: socketpair: ") + std::strerror(errno));
  }
  int errors[2];
  if (pipe2(errors, O_CLOEXEC) != 0) {
    int error = errno;
    close(channel[0]);
    close(channel[1]);
    throw RunFailure(std::string("the database reader cannot be started: pipe2: ") + std::strerror(error));
  }
  auto address_space = static_cast<rlim_t>(CurrentAddressSpace() + options.memory_limit_bytes);
  pid_t parent = getpid();
  pid_t child = fork();
  if (child < 0) {
    int error = errno;
    for (int descriptor : {channel[0], channel[1], errors[0], errors[1]}) close(descriptor);
    throw RunFailure(std::string("the database reader cannot be started: fork: ") + std::strerror(error));
  }
  if (child == 0) {
    close(channel[0]);
    close(errors[0]);
    RunReaderChild(channel[1], errors[1], parent, address_space, options);
  }
  close(channel[1]);
  close(errors[1]);
  fcntl(errors[0], F_SETFL, fcntl(errors[0], F_GETFL) | O_NONBLOCK);
  return std::make_unique<IsolatedReportDatabase>(child, channel[0], errors[0], options);
}

std::unique_ptr<ReportDatabase> CreateReportDatabase() { return CreateIsolatedReportDatabase(ReaderOptions{}); }

}  // namespace vorbaxen
