// The child process behind the isolated reader: how its end is told, its
// channel, its standard streams, and that a child left running is ended and
// reaped.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/linux/reader_process.h"
#include "support/sanitizers.h"

namespace vorbaxen::platform {

// Every allocation through operator new fails in a child forked while this
// is set, as memory running out would make it fail there.
bool g_fail_allocations_in_children = false;
bool g_failing_allocations = false;

}  // namespace vorbaxen::platform

void* operator new(std::size_t size) {
  if (vorbaxen::platform::g_failing_allocations) throw std::bad_alloc();
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace vorbaxen::platform {
namespace {

using namespace std::chrono_literals;

ChildLimits Limits() {
  ChildLimits limits;
  limits.AddedAddressSpace = std::size_t{256} << 20;
  limits.ProcessorSeconds = 1;
  return limits;
}

struct EndCase {
  const char* title;
  ChildProcess::Body body;
  bool exited;
  int exit_status;
  int signal_number;
  bool out_of_processor_time;
};

TEST(ChildProcess, TellsHowTheChildEnded) {
  const EndCase cases[] = {
      {"the body returns", [](const Descriptor&) {}, true, 0, 0, false},
      {"the body raises", [](const Descriptor&) { throw std::runtime_error("no"); }, true, 70, 0, false},
      {"the body crashes", [](const Descriptor&) { raise(SIGSEGV); }, false, 0, SIGSEGV, false},
      {"the body spins beyond its processor time",
       [](const Descriptor&) {
         volatile unsigned long spins = 0;  // kept, so the loop is not optimized away
         for (;;) spins = spins + 1;
       },
       false, 0, SIGXCPU, true},
      // Confined, the child may neither write to its stderr nor open a file.
      // The sanitizer build lets the sanitizers' reports out to stderr.
      {"the confined body writes to its stderr",
       [](const Descriptor&) {
         ConfineToOpenFiles();
         std::fputs("said while confined\n", stderr);
         std::fflush(stderr);
       },
       testing::kBuiltWithSanitizers, 0, testing::kBuiltWithSanitizers ? 0 : SIGSYS, false},
      {"the confined body opens a file",
       [](const Descriptor&) {
         ConfineToOpenFiles();
         openat(AT_FDCWD, "/dev/null", O_RDONLY);
       },
       false, 0, SIGSYS, false},
  };
  for (const EndCase& row : cases) {
    SCOPED_TRACE(row.title);
    ChildProcess child = ChildProcess::Start("the helper", Limits(), row.body);
    ChildEnd end = child.Reap(10s);
    EXPECT_FALSE(child.IsRunning());
    EXPECT_EQ(end.Exited, row.exited);
    EXPECT_EQ(end.ExitStatus, row.exit_status);
    EXPECT_EQ(end.Killed, row.signal_number != 0);
    EXPECT_EQ(end.SignalNumber, row.signal_number);
    EXPECT_EQ(end.OutOfProcessorTime, row.out_of_processor_time);
    EXPECT_EQ(end.RefusedByConfinement, row.signal_number == SIGSYS);
    if (row.signal_number == SIGSEGV) {
      EXPECT_EQ(end.SignalText(), "signal 11 (Segmentation fault)");
    }
  }
}

// Reads the child's channel until the reply holds a whole answer.
void ReadReply(ChildProcess& child, std::string& reply, const std::function<bool(const std::string&)>& whole) {
  while (!whole(reply)) {
    ChildOutput ready = child.WaitForOutput(5000ms);
    ASSERT_FALSE(ready.Failed);
    if (!ready.Channel) continue;
    char buffer[16];
    long got = child.Channel().ReceiveSome(buffer, sizeof buffer);
    ASSERT_GT(got, 0);
    reply.append(buffer, static_cast<std::size_t>(got));
  }
}

// The parent's stderr and stdout, pointed at a file for as long as this
// lives, so that what reaches them can be read back.
class StandardStreamsToFile {
 public:
  StandardStreamsToFile() : file_(std::tmpfile()) {
    std::fflush(stdout);
    std::fflush(stderr);
    saved_out_ = dup(STDOUT_FILENO);
    saved_errors_ = dup(STDERR_FILENO);
    dup2(fileno(file_), STDOUT_FILENO);
    dup2(fileno(file_), STDERR_FILENO);
  }
  ~StandardStreamsToFile() {
    Restore();
    std::fclose(file_);
  }
  StandardStreamsToFile(const StandardStreamsToFile&) = delete;
  StandardStreamsToFile& operator=(const StandardStreamsToFile&) = delete;

  // Gives the streams back, and what reached them.
  std::string Restore() {
    if (saved_out_ >= 0) {
      dup2(saved_out_, STDOUT_FILENO);
      dup2(saved_errors_, STDERR_FILENO);
      close(saved_out_);
      close(saved_errors_);
      saved_out_ = saved_errors_ = -1;
    }
    std::string text;
    std::rewind(file_);
    char buffer[256];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) text.append(buffer, got);
    return text;
  }

 private:
  std::FILE* file_;
  int saved_out_ = -1;
  int saved_errors_ = -1;
};

TEST(ChildProcess, AnswersOverItsChannelAndWhatItPrintsGoesNowhere) {
  StandardStreamsToFile parent_streams;
  ChildProcess child = ChildProcess::Start("the helper", Limits(), [](const Descriptor& channel) {
    std::fputs("said on stderr\n", stderr);
    std::fflush(stderr);
    std::puts("said on stdout");
    std::fflush(stdout);
    char request[4];
    if (!channel.ReadExactly(request, sizeof request)) return;
    channel.SendAll(std::string("got ") + std::string(request, sizeof request));
  });
  ASSERT_TRUE(child.Channel().SendAll("ping"));
  std::string reply;
  ASSERT_NO_FATAL_FAILURE(ReadReply(child, reply, [](const std::string& read) { return read.size() >= 8; }));
  EXPECT_EQ(reply, "got ping");
  // The child ends once its channel closes.
  child.CloseChannel();
  ChildEnd end = child.Reap(5s);
  EXPECT_TRUE(end.Exited);
  EXPECT_EQ(end.ExitStatus, 0);
  EXPECT_EQ(parent_streams.Restore(), "");
}

// A reply that a child sent just before it ended: the last request goes out
// with the end of the channel, the parent waits only for the child's end, and
// the reply is read afterwards, from what the child left in the channel.
TEST(ChildProcess, AReplySentBeforeTheEndIsReadAfterIt) {
  ChildProcess child = ChildProcess::Start("the helper", Limits(), [](const Descriptor& channel) {
    char request[4];
    while (channel.ReadExactly(request, sizeof request)) channel.SendAll(std::string(request, sizeof request) + "!");
  });
  ASSERT_TRUE(child.Channel().SendAll("lastbye"));  // one whole request and part of another
  ASSERT_TRUE(child.Channel().EndSending());
  std::optional<ChildEnd> end = child.WaitForEnd(5000ms);
  ASSERT_TRUE(end.has_value());
  EXPECT_FALSE(child.IsRunning());
  EXPECT_TRUE(end->Exited);
  EXPECT_EQ(end->ExitStatus, 0);
  std::string reply;
  for (;;) {
    char buffer[16];
    long got = child.Channel().ReceiveSome(buffer, sizeof buffer);
    if (got <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(got));
  }
  EXPECT_EQ(reply, "last!");
}

// The close of the isolated reader as it is: the child gives its last
// reply, and is then left to end by itself. It is not
// waited for, and once it has ended it is reaped by the next start: no
// zombie is left behind.
TEST(ChildProcess, AChildLeftToEndIsReapedOnceItHasEnded) {
  ChildProcess child = ChildProcess::Start("the helper", Limits(), [](const Descriptor& channel) {
    channel.SendAll(std::to_string(getpid()) + "\n");
    char byte;
    channel.ReadExactly(&byte, 1);  // until the parent closes the channel
  });
  std::string reply;
  ASSERT_NO_FATAL_FAILURE(
      ReadReply(child, reply, [](const std::string& read) { return read.find('\n') != std::string::npos; }));

  child.LeaveToEnd();
  EXPECT_FALSE(child.IsRunning());
  child.CloseChannel();
  const std::string stat_path = "/proc/" + std::to_string(std::atoi(reply.c_str())) + "/stat";
  bool ended = false;
  for (int attempt = 0; attempt < 500 && !ended; ++attempt) {
    std::FILE* stat = std::fopen(stat_path.c_str(), "r");
    ASSERT_NE(stat, nullptr) << "the child was reaped by no one";
    char text[256] = {};
    std::size_t got = std::fread(text, 1, sizeof text - 1, stat);
    std::fclose(stat);
    ended = std::string(text, got).find(") Z") != std::string::npos;
    if (!ended) usleep(10000);
  }
  ASSERT_TRUE(ended) << "the child left to end did not end";

  ChildProcess next = ChildProcess::Start("the helper", Limits(), [](const Descriptor&) { pause(); });
  next.Stop();
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(ChildProcess, WaitingForTheEndOfAChildStillRunningLeavesItRunning) {
  ChildProcess child = ChildProcess::Start("the helper", Limits(), [](const Descriptor&) { pause(); });
  EXPECT_FALSE(child.WaitForEnd(50ms).has_value());
  EXPECT_TRUE(child.IsRunning());
  ChildEnd end = child.Reap(0ms);
  EXPECT_TRUE(end.Killed);
  EXPECT_EQ(end.SignalNumber, SIGKILL);
}

TEST(ChildProcess, AChildLeftRunningIsEndedAndReaped) {
  {
    ChildProcess child = ChildProcess::Start("the helper", Limits(), [](const Descriptor&) { pause(); });
    ASSERT_TRUE(child.IsRunning());
  }
  // The child was this process's only one; the destructor ended and reaped
  // it, so nothing is left to wait for, not even a zombie.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// Nothing raised in the child may unwind out of Start into the caller's code,
// which would then go on in the child as if it were the parent. With every
// allocation failing in the child, its preparation fails as it would for want
// of memory; the child still ends by itself, and the caller never sees it
// return.
TEST(ChildProcess, NothingRaisedInTheChildReturnsIntoTheCaller) {
  constexpr int kReturnedIntoTheCaller = 99;
  pid_t test_process = getpid();
  pthread_atfork(nullptr, nullptr, [] { g_failing_allocations = g_fail_allocations_in_children; });
  g_fail_allocations_in_children = true;
  try {
    ChildProcess child = ChildProcess::Start("the helper", Limits(), [](const Descriptor& channel) {
      channel.SendAll("served");
    });
    g_fail_allocations_in_children = false;
    char reply[6] = {};
    EXPECT_TRUE(child.Channel().ReadExactly(reply, sizeof reply));
    EXPECT_EQ(std::string(reply, sizeof reply), "served");
    ChildEnd end = child.Reap(5s);
    EXPECT_TRUE(end.Exited);
    EXPECT_EQ(end.ExitStatus, 0);
    EXPECT_NE(end.ExitStatus, kReturnedIntoTheCaller);
  } catch (...) {
    if (getpid() != test_process) _exit(kReturnedIntoTheCaller);
    g_fail_allocations_in_children = false;
    throw;
  }
}

// A caller that ignores SIGCHLD has the kernel reap the child unseen: its end
// is then unknown, never an exit with status 0.
TEST(ChildProcess, AnEndThatCannotBeToldIsUnknown) {
  signal(SIGCHLD, SIG_IGN);
  for (bool by_reap : {false, true}) {
    SCOPED_TRACE(by_reap ? "Reap" : "WaitForEnd");
    ChildProcess child = ChildProcess::Start("the helper", Limits(), [](const Descriptor&) { raise(SIGKILL); });
    ChildEnd end = by_reap ? child.Reap(5s) : child.WaitForEnd(5s).value_or(ChildEnd{});
    EXPECT_FALSE(child.IsRunning());
    EXPECT_FALSE(end.Exited);
    EXPECT_FALSE(end.Killed);
    EXPECT_EQ(end.WaitError, ECHILD);
    EXPECT_EQ(end.WaitFailureText(), "waitpid: No child processes");
  }
}

TEST(Descriptor, ClosesItselfAndMovesItsOwnership) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  {
    Descriptor reading(ends[0]);
    Descriptor moved(std::move(reading));
    EXPECT_FALSE(reading.IsOpen());
    EXPECT_TRUE(moved.IsOpen());
  }
  // The reading end is closed: writing to the pipe now fails.
  signal(SIGPIPE, SIG_IGN);
  EXPECT_EQ(write(ends[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  close(ends[1]);
}

}  // namespace
}  // namespace vorbaxen::platform
