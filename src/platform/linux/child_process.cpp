#include "platform/linux/reader_process.h"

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
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "core/run_failure.h"
#include "platform/linux/child_confinement.h"
#include "platform/linux/linux_support.h"

namespace vorbaxen::platform {

namespace {

using Clock = std::chrono::steady_clock;

// The child's end of the channel, the first descriptor after stderr.
constexpr int kChannelDescriptor = 3;

// Read with plain calls: a stream would first build the C++ locale, which
// costs more than the rest of starting the child.
std::size_t CurrentAddressSpace() {
  constexpr std::size_t kUnknown = std::size_t{1} << 30;
  int statm = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (statm < 0) return kUnknown;
  char text[64];
  ssize_t got = read(statm, text, sizeof text - 1);
  close(statm);
  if (got <= 0) return kUnknown;
  text[got] = '\0';
  char* end = nullptr;
  errno = 0;
  unsigned long long pages = std::strtoull(text, &end, 10);
  if (end == text || errno != 0) return kUnknown;
  return static_cast<std::size_t>(pages) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Puts the channel on kChannelDescriptor and /dev/null on 0, 1 and 2, and
// closes every other descriptor: nothing the child writes to a standard
// stream reaches anyone, and the program, whose output is only its trap,
// prints nothing through it. It never needs a number above
// kChannelDescriptor + 2, so a limit of eight open files is room enough: the
// channel is first lifted out of the way of 0 to 3 (where a caller that
// closed its own standard streams may have had it put).
bool ArrangeDescriptors(int channel) {
  constexpr int kAboveTargets = kChannelDescriptor + 1;
  if (channel < kAboveTargets) {
    int lifted = fcntl(channel, F_DUPFD, kAboveTargets);
    if (lifted < 0) return false;
    close(channel);
    channel = lifted;
  }
  int null_device = open("/dev/null", O_RDWR);
  if (null_device < 0) return false;
  for (int standard = 0; standard <= 2; ++standard) {
    if (dup2(null_device, standard) < 0) return false;
  }
  if (dup2(channel, kChannelDescriptor) < 0) return false;
  if (close_range(kAboveTargets, ~0U, 0) != 0) {
    for (int descriptor = kAboveTargets; descriptor < 1024; ++descriptor) close(descriptor);
  }
  return true;
}

// The child's signals: close requests ignored (they are the parent's to
// decide on: it holds them back during the database stage, or its caller set
// them to be ignored, as nohup does), SIGPIPE ignored, every other signal to
// its default action, and only then nothing blocked. In the other order a
// close request sent to the whole process group in between, or one already
// pending, would end the child.
void SetChildSignals() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (signal_number == SIGKILL || signal_number == SIGSTOP) continue;
    bool ignored = signal_number == SIGHUP || signal_number == SIGINT || signal_number == SIGTERM ||
                   signal_number == SIGPIPE;
    action.sa_handler = ignored ? SIG_IGN : SIG_DFL;
    sigaction(signal_number, &action, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

[[noreturn]] void RunChild(int channel, pid_t parent, rlim_t address_space, const ChildLimits& limits,
                           const ChildProcess::Body& body) {
  // The child never outlives the parent: it dies with it, and it ends when
  // its channel closes.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(0);
  SetChildSignals();
  if (!ArrangeDescriptors(channel)) _exit(71);

  PrepareChildConfinement(kChannelDescriptor);

  auto limit = [](int resource, rlim_t soft, rlim_t hard) {
    rlimit bounds{soft, hard};
    setrlimit(resource, &bounds);
  };
  limit(RLIMIT_AS, address_space, address_space);
  // A crash leaves no core file behind, and the child writes no file at all.
  limit(RLIMIT_CORE, 0, 0);
  limit(RLIMIT_FSIZE, 0, 0);
  // Processor time backs the parent's clock up, should the parent be held.
  auto cpu_seconds = static_cast<rlim_t>(limits.ProcessorSeconds);
  limit(RLIMIT_CPU, cpu_seconds, cpu_seconds + 1);

  // The child ends by _exit, which runs no destructor: the descriptor is
  // the process's own until then.
  const Descriptor channel_end(kChannelDescriptor);
  body(channel_end);
  _exit(0);
}

// The child's whole life after the fork. Whatever it raises ends it here: an
// exception must never unwind into the parent's code, which the child shares,
// and go on with the run in the child.
[[noreturn]] void RunChildToItsEnd(int channel, pid_t parent, rlim_t address_space,
                                   const ChildLimits& limits, const ChildProcess::Body& body) noexcept {
  try {
    RunChild(channel, parent, address_space, limits, body);
  } catch (...) {
    _exit(70);
  }
}

// Children left to end by themselves (ChildProcess::LeaveToEnd) and not yet
// reaped. A program has one reader at a time; the tests start many.
std::vector<pid_t>& EndingChildren() {
  static std::vector<pid_t> ending;
  return ending;
}

// Children running and still held by their ChildProcess, as a lookup that
// found no row holds its reader until the process ends.
std::vector<pid_t>& HeldChildren() {
  static std::vector<pid_t> held;
  return held;
}

enum class ChildWait { Reaped, Failed, Running };

// Waits until the child ends, and reaps it, or until the mark passes; the
// wait wakes the moment the child ends. Failed leaves errno as the wait
// left it.
ChildWait WaitForChild(pid_t child, Clock::time_point until, int* status) {
  Descriptor child_end(static_cast<int>(syscall(SYS_pidfd_open, child, 0)));
  for (;;) {
    pid_t done = waitpid(child, status, WNOHANG);
    if (done == child) return ChildWait::Reaped;
    if (done < 0 && errno != EINTR) return ChildWait::Failed;
    Clock::time_point now = Clock::now();
    if (now >= until) return ChildWait::Running;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    if (child_end.IsOpen()) {
      pollfd wait_for_end{child_end.Number(), POLLIN, 0};
      poll(&wait_for_end, 1, static_cast<int>(left));
    } else {
      usleep(2000);
    }
  }
}

[[noreturn]] void CannotStart(const std::string& what, const char* call, int error) {
  std::string description = what + " cannot be started: " + call + ": " + std::strerror(error);
  rlimit open_files{};
  if (error == EMFILE && getrlimit(RLIMIT_NOFILE, &open_files) == 0) {
    description += " (the limit of open files, RLIMIT_NOFILE, is " + std::to_string(open_files.rlim_cur) + ")";
  }
  throw RunFailure(description);
}

}  // namespace

// ---- ChildEnd -------------------------------------------------------------

std::string ChildEnd::WaitFailureText() const { return std::string("waitpid: ") + std::strerror(WaitError); }

std::string ChildEnd::SignalText() const {
  return "signal " + std::to_string(SignalNumber) + " (" + strsignal(SignalNumber) + ")";
}

// ---- ChildProcess ---------------------------------------------------------

ChildProcess ChildProcess::Start(const std::string& what, const ChildLimits& limits, const Body& body) {
  ReapEndedChildren();
  // Measured before the channel is made: the look costs a descriptor.
  auto address_space = static_cast<rlim_t>(CurrentAddressSpace() + limits.AddedAddressSpace);
  int channel[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) CannotStart(what, "socketpair", errno);
  Descriptor parent_channel(channel[0]);
  Descriptor child_channel(channel[1]);

  pid_t parent = getpid();
  pid_t child = fork();
  if (child < 0) CannotStart(what, "fork", errno);
  if (child == 0) {
    parent_channel.Close();
    RunChildToItsEnd(child_channel.Number(), parent, address_space, limits, body);
  }
  child_channel.Close();
  try {
    HeldChildren().push_back(child);
  } catch (const std::bad_alloc&) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    throw RunFailure(what + " cannot be started: out of memory");
  }
  return ChildProcess(child, std::move(parent_channel));
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : child_(other.child_),
      channel_(std::move(other.channel_)),
      running_(std::exchange(other.running_, false)) {}

ChildProcess::~ChildProcess() {
  channel_.Close();
  if (running_) {
    KillAndWait(nullptr);
    Forget();
  }
}

ChildOutput ChildProcess::WaitForOutput(std::chrono::milliseconds timeout) const {
  ChildOutput output;
  pollfd watch{channel_.Number(), POLLIN, 0};
  int ready = poll(&watch, 1, static_cast<int>(timeout.count()));
  if (ready < 0 && errno != EINTR) output.Failed = true;
  if (ready <= 0) return output;
  output.Channel = (watch.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  return output;
}

ChildEnd ChildProcess::Reap(std::chrono::milliseconds grace) {
  if (std::optional<ChildEnd> end = WaitForEnd(grace)) return *end;
  int status = 0;
  bool reaped = KillAndWait(&status);
  int wait_error = errno;
  Forget();
  return reaped ? EndFromStatus(status) : UnknownEnd(wait_error);
}

std::optional<ChildEnd> ChildProcess::WaitForEnd(std::chrono::milliseconds timeout) {
  int status = 0;
  switch (WaitForChild(child_, Clock::now() + timeout, &status)) {
    case ChildWait::Running:
      return std::nullopt;
    case ChildWait::Failed: {
      // Nothing tells how the child ended (a caller's ignored SIGCHLD has the
      // kernel reap it unseen); it is no longer ours to wait for.
      int wait_error = errno;
      Forget();
      return UnknownEnd(wait_error);
    }
    case ChildWait::Reaped:
      break;
  }
  Forget();
  return EndFromStatus(status);
}

ChildEnd ChildProcess::UnknownEnd(int wait_error) {
  ChildEnd end;
  end.WaitError = wait_error;
  return end;
}

ChildEnd ChildProcess::EndFromStatus(int status) {
  ChildEnd end;
  if (WIFSIGNALED(status)) {
    end.Killed = true;
    end.SignalNumber = WTERMSIG(status);
    end.OutOfProcessorTime = end.SignalNumber == SIGXCPU;
    end.RefusedByConfinement = end.SignalNumber == SIGSYS;
  } else if (WIFEXITED(status)) {
    end.Exited = true;
    end.ExitStatus = WEXITSTATUS(status);
  }
  return end;
}

void ChildProcess::Stop() {
  // A child reaped already is no longer ours: its number may be another
  // process's by now.
  if (running_) KillAndWait(nullptr);
  Forget();
}

void ChildProcess::LeaveToEnd() {
  if (!running_) return;
  Forget();
  // Without memory for the list, the child is reaped here if it has ended
  // already, and else left to whoever inherits it.
  try {
    EndingChildren().push_back(child_);
  } catch (const std::bad_alloc&) {
    waitpid(child_, nullptr, WNOHANG);
  }
}

void ReapEndedChildren() {
  std::vector<pid_t>& ending = EndingChildren();
  std::erase_if(ending, [](pid_t child) {
    pid_t done = waitpid(child, nullptr, WNOHANG);
    return done == child || (done < 0 && errno != EINTR);
  });
}

void AwaitHelperProcesses() {
  // A child still held is a reader kept open until the process ends, which
  // is now; those left to end have given their last answer and are at their
  // end, which takes milliseconds.
  for (pid_t child : HeldChildren()) {
    kill(child, SIGKILL);
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  HeldChildren().clear();
  constexpr auto kGrace = std::chrono::seconds(1);
  for (pid_t child : EndingChildren()) {
    if (WaitForChild(child, Clock::now() + kGrace, nullptr) != ChildWait::Running) continue;
    kill(child, SIGKILL);
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  EndingChildren().clear();
}

void ChildProcess::Forget() {
  // The number of a child reaped already may be a newer child's by now.
  if (!running_) return;
  running_ = false;
  std::erase(HeldChildren(), child_);
}

bool ChildProcess::KillAndWait(int* status) {
  kill(child_, SIGKILL);
  // A signal that interrupts the wait must not leave the child unreaped.
  for (;;) {
    if (waitpid(child_, status, 0) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace vorbaxen::platform
