#include "platform/child_process.h"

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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/run_failure.h"
#include "platform/posix/child_confinement.h"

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

[[noreturn]] void RunChild(int channel, int errors, pid_t parent, rlim_t address_space, const ChildLimits& limits,
                           const ChildProcess::Body& body) {
  // The child never outlives the parent: it dies with it, and it ends when
  // its channel closes.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(0);

  int high_channel = fcntl(channel, F_DUPFD, 10);
  int high_errors = fcntl(errors, F_DUPFD, 10);
  int null_device = open("/dev/null", O_RDWR);
  if (high_channel < 0 || high_errors < 0 || null_device < 0) _exit(71);
  dup2(null_device, 0);
  dup2(null_device, 1);  // nothing the child prints may reach the program's output
  dup2(high_errors, 2);
  dup2(high_channel, kChannelDescriptor);
  if (close_range(kChannelDescriptor + 1, ~0U, 0) != 0) {
    for (int descriptor = kChannelDescriptor + 1; descriptor < 1024; ++descriptor) close(descriptor);
  }

  // libmdb prints to stdout only about damage, and nobody reads it there. The
  // confinement allows no write to it, so each such print ends the child,
  // and the parent learns of the damage. Unbuffered, a print is that write at
  // once, whatever the parent left in the stream's buffer before the fork.
  std::setvbuf(stdout, nullptr, _IONBF, 0);

  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (signal_number != SIGKILL && signal_number != SIGSTOP) signal(signal_number, SIG_DFL);
  }
  signal(SIGPIPE, SIG_IGN);
  // Close requests are the parent's to decide on: it holds them back during
  // the database stage, or its caller set them to be ignored (nohup). One
  // sent to the whole process group must not end the child in between.
  for (int close_request : {SIGHUP, SIGINT, SIGTERM}) signal(close_request, SIG_IGN);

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
  auto cpu_seconds = static_cast<rlim_t>(limits.processor_seconds);
  limit(RLIMIT_CPU, cpu_seconds, cpu_seconds + 1);

  for (const char* name : limits.cleared_environment) unsetenv(name);

  // The child ends by _exit, which runs no destructor: the descriptor is
  // the process's own until then.
  const Descriptor channel_end(kChannelDescriptor);
  try {
    body(channel_end);
  } catch (...) {
    _exit(70);
  }
  _exit(0);
}

[[noreturn]] void CannotStart(const std::string& what, const char* call, int error) {
  throw RunFailure(what + " cannot be started: " + call + ": " + std::strerror(error));
}

}  // namespace

// ---- Descriptor -----------------------------------------------------------

Descriptor::Descriptor(Descriptor&& other) noexcept : number_(std::exchange(other.number_, -1)) {}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    Close();
    number_ = std::exchange(other.number_, -1);
  }
  return *this;
}

Descriptor::~Descriptor() { Close(); }

void Descriptor::Close() {
  if (number_ >= 0) close(number_);
  number_ = -1;
}

bool Descriptor::ReadExactly(char* buffer, std::size_t count) const {
  std::size_t done = 0;
  while (done < count) {
    ssize_t got = read(number_, buffer + done, count - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

bool Descriptor::SendAll(std::string_view bytes) const {
  while (!bytes.empty()) {
    ssize_t written = send(number_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

long Descriptor::ReceiveSome(char* buffer, std::size_t room) const {
  for (;;) {
    ssize_t got = recv(number_, buffer, room, 0);
    if (got < 0 && errno == EINTR) continue;
    return static_cast<long>(got);
  }
}

bool Descriptor::EndSending() const { return shutdown(number_, SHUT_WR) == 0; }

// ---- ChildEnd -------------------------------------------------------------

std::string ChildEnd::SignalText() const {
  return "signal " + std::to_string(signal_number) + " (" + strsignal(signal_number) + ")";
}

// ---- ChildProcess ---------------------------------------------------------

ChildProcess ChildProcess::Start(const std::string& what, const ChildLimits& limits, const Body& body) {
  int channel[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) CannotStart(what, "socketpair", errno);
  Descriptor parent_channel(channel[0]);
  Descriptor child_channel(channel[1]);
  int errors[2];
  if (pipe2(errors, O_CLOEXEC) != 0) CannotStart(what, "pipe2", errno);
  Descriptor parent_errors(errors[0]);
  Descriptor child_errors(errors[1]);

  auto address_space = static_cast<rlim_t>(CurrentAddressSpace() + limits.added_address_space);
  pid_t parent = getpid();
  pid_t child = fork();
  if (child < 0) CannotStart(what, "fork", errno);
  if (child == 0) {
    parent_channel.Close();
    parent_errors.Close();
    RunChild(child_channel.Number(), child_errors.Number(), parent, address_space, limits, body);
  }
  child_channel.Close();
  child_errors.Close();
  fcntl(parent_errors.Number(), F_SETFL, fcntl(parent_errors.Number(), F_GETFL) | O_NONBLOCK);
  return ChildProcess(child, std::move(parent_channel), std::move(parent_errors));
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : child_(other.child_),
      channel_(std::move(other.channel_)),
      errors_(std::move(other.errors_)),
      running_(std::exchange(other.running_, false)) {}

ChildProcess::~ChildProcess() {
  channel_.Close();
  errors_.Close();
  if (running_) KillAndWait(nullptr);
}

ChildOutput ChildProcess::WaitForOutput(std::chrono::milliseconds timeout) const {
  ChildOutput output;
  pollfd watch[2] = {{channel_.Number(), POLLIN, 0}, {errors_.Number(), POLLIN, 0}};
  int ready = poll(watch, errors_.IsOpen() ? 2 : 1, static_cast<int>(timeout.count()));
  if (ready < 0 && errno != EINTR) output.failed = true;
  if (ready <= 0) return output;
  constexpr short kReadable = POLLIN | POLLHUP | POLLERR;
  output.errors = errors_.IsOpen() && (watch[1].revents & kReadable);
  output.channel = (watch[0].revents & kReadable) != 0;
  return output;
}

void ChildProcess::DrainErrors(std::string& into, std::size_t limit) {
  if (!errors_.IsOpen()) return;
  char buffer[4096];
  for (;;) {
    ssize_t got = read(errors_.Number(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return;  // nothing more for now
    if (got == 0) {
      errors_.Close();
      return;
    }
    std::size_t room = limit - std::min(limit, into.size());
    into.append(buffer, std::min(room, static_cast<std::size_t>(got)));
  }
}

ChildEnd ChildProcess::Reap(std::chrono::milliseconds grace) {
  if (std::optional<ChildEnd> end = WaitForEnd(grace)) return *end;
  int status = 0;
  KillAndWait(&status);
  running_ = false;
  return EndFromStatus(status);
}

std::optional<ChildEnd> ChildProcess::WaitForEnd(std::chrono::milliseconds timeout) {
  int status = 0;
  Clock::time_point until = Clock::now() + timeout;
  Descriptor child_end(static_cast<int>(syscall(SYS_pidfd_open, child_, 0)));
  for (;;) {
    pid_t done = waitpid(child_, &status, WNOHANG);
    if (done == child_ || (done < 0 && errno != EINTR)) break;
    Clock::time_point now = Clock::now();
    if (now >= until) return std::nullopt;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    if (child_end.IsOpen()) {
      pollfd wait_for_end{child_end.Number(), POLLIN, 0};
      poll(&wait_for_end, 1, static_cast<int>(left));
    } else {
      usleep(2000);
    }
  }
  running_ = false;
  return EndFromStatus(status);
}

ChildEnd ChildProcess::EndFromStatus(int status) {
  ChildEnd end;
  if (WIFSIGNALED(status)) {
    end.killed = true;
    end.signal_number = WTERMSIG(status);
    end.out_of_processor_time = end.signal_number == SIGXCPU;
    end.refused_by_confinement = end.signal_number == SIGSYS;
  } else if (WIFEXITED(status)) {
    end.exited = true;
    end.exit_status = WEXITSTATUS(status);
  }
  return end;
}

void ChildProcess::Stop() {
  KillAndWait(nullptr);
  running_ = false;
}

void ChildProcess::KillAndWait(int* status) {
  kill(child_, SIGKILL);
  // A signal that interrupts the wait must not leave the child unreaped.
  while (waitpid(child_, status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace vorbaxen::platform
