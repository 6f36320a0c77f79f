// The child process behind the isolated reader: how its end is told, its
// channel, its stderr, and that a child left running is ended and reaped.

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
      // Confined, the child may still say what it has to on its stderr, but
      // opening any file ends it.
      {"the confined body writes to its stderr",
       [](const Descriptor&) {
         ConfineToOpenFiles();
         std::fputs("said while confined\n", stderr);
       },
       true, 0, 0, false},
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

// Reads the child's channel until the reply holds a whole answer, keeping
// what the child writes to its stderr meanwhile.
void ReadReply(ChildProcess& child, std::string& reply, std::string& errors,
               const std::function<bool(const std::string&)>& whole) {
  while (!whole(reply)) {
    ChildOutput ready = child.WaitForOutput(5000ms);
    ASSERT_FALSE(ready.Failed);
    if (ready.Errors) child.DrainErrors(errors, 1024);
    if (!ready.Channel) continue;
    char buffer[16];
    long got = child.Channel().ReceiveSome(buffer, sizeof buffer);
    ASSERT_GT(got, 0);
    reply.append(buffer, static_cast<std::size_t>(got));
  }
}

TEST(ChildProcess, AnswersOverItsChannelAndItsStderrIsCaught) {
  ChildProcess child = ChildProcess::Start("the helper", Limits(), [](const Descriptor& channel) {
    std::fputs("said on stderr\n", stderr);
    std::fflush(stderr);
    std::puts("said on stdout, which goes nowhere");
    char request[4];
    if (!channel.ReadExactly(request, sizeof request)) return;
    channel.SendAll(std::string("got ") + std::string(request, sizeof request));
  });
  ASSERT_TRUE(child.Channel().SendAll("ping"));
  std::string reply;
  std::string errors;
  ASSERT_NO_FATAL_FAILURE(ReadReply(child, reply, errors, [](const std::string& read) { return read.size() >= 8; }));
  EXPECT_EQ(reply, "got ping");
  // The child ends once its channel closes.
  child.CloseChannel();
  ChildEnd end = child.Reap(5s);
  child.DrainErrors(errors, 1024);
  EXPECT_TRUE(end.Exited);
  EXPECT_EQ(end.ExitStatus, 0);
  EXPECT_EQ(errors, "said on stderr\n");
}

// The close of a reader that keeps its stderr open: the last request goes
// out with the end of the channel, the parent waits only for the child's
// end, and the reply is read afterwards, from what the child left in the
// channel.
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

// The close of the isolated reader as it is: the child ends its stderr
// before its last reply, and is then left to end by itself. It is not
// waited for, and once it has ended it is reaped by the next start: no
// zombie is left behind.
TEST(ChildProcess, AChildLeftToEndIsReapedOnceItHasEnded) {
  ChildProcess child = ChildProcess::Start("the helper", Limits(), [](const Descriptor& channel) {
    std::fputs("said before the end\n", stderr);
    EndErrorOutput();
    channel.SendAll(std::to_string(getpid()) + "\n");
    char byte;
    channel.ReadExactly(&byte, 1);  // until the parent closes the channel
  });
  std::string reply;
  std::string errors;
  ASSERT_NO_FATAL_FAILURE(
      ReadReply(child, reply, errors, [](const std::string& read) { return read.find('\n') != std::string::npos; }));
  // Its stderr ended before the reply came: all it printed is there.
  child.DrainErrors(errors, 1024);
  EXPECT_TRUE(child.ErrorsEnded());
  EXPECT_EQ(errors, "said before the end\n");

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

TEST(ChildProcess, StderrIsKeptUpToItsLimit) {
  ChildProcess child = ChildProcess::Start("the helper", Limits(), [](const Descriptor&) {
    for (int i = 0; i < 100; ++i) std::fputs("0123456789", stderr);
  });
  child.Reap(5s);
  std::string errors = "ab";
  child.DrainErrors(errors, 25);
  EXPECT_EQ(errors, "ab01234567890123456789012");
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
