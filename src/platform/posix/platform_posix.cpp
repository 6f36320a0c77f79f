// The POSIX implementation of the platform contract. This file must contain
// only generic POSIX code (with Linux's /proc where the contract needs it);
// nothing outside src/platform may depend on what is done here.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "run/run_failure.h"

namespace vorbaxen::platform {

namespace {

std::vector<std::string> g_argument_words;

// The signals that ask the program to close. They stay blocked for the whole
// run and are looked at only at a dispatch inside Pause.
constexpr int kCloseRequests[] = {SIGTERM, SIGINT, SIGHUP};

sigset_t CloseRequestSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : kCloseRequests) sigaddset(&set, signal_number);
  return set;
}

[[noreturn]] void RaiseFailure(const char* call, int error_number) {
  throw RunFailure(std::string(call) + ": " + std::strerror(error_number));
}

[[noreturn]] void RaiseFailure(const std::string& call, int error_number) {
  throw RunFailure(call + ": " + std::strerror(error_number));
}

}  // namespace

void StartProcess(int argc, char** argv) {
  g_argument_words.clear();
  for (int i = 1; i < argc; ++i) g_argument_words.emplace_back(argv[i]);
  sigset_t set = CloseRequestSet();
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

std::optional<std::string> ProgramDirectory() {
  std::string buffer(4096, '\0');
  for (;;) {
    ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return std::nullopt;
    if (static_cast<std::size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(length));
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  std::size_t slash = buffer.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  if (slash == 0) return std::string("/");
  return buffer.substr(0, slash);
}

std::string ArgumentText() { return JoinArgumentWords(g_argument_words); }

std::string JoinPath(std::string_view directory, std::string_view name) {
  std::string path(directory);
  path += '/';
  path += name;
  return path;
}

void EndProcess(int status) { _exit(status); }

std::int64_t MonotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void SleepUntil(std::int64_t monotonic_nanoseconds) {
  if (monotonic_nanoseconds <= 0) return;
  timespec mark{};
  mark.tv_sec = static_cast<time_t>(monotonic_nanoseconds / 1'000'000'000);
  mark.tv_nsec = static_cast<long>(monotonic_nanoseconds % 1'000'000'000);
  // To an absolute mark, a retry after an interruption sleeps just the rest;
  // the call gives its error as its result and leaves errno alone.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &mark, nullptr) == EINTR) {
  }
}

void DispatchPendingEvents() {
  sigset_t pending;
  if (sigpending(&pending) != 0) return;
  for (int signal_number : kCloseRequests) {
    if (sigismember(&pending, signal_number) != 1) continue;
    // End the process the way the request itself would have: with the
    // default action of that signal, which terminates it.
    signal(signal_number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    _exit(128 + signal_number);  // not reached: the signal ends the process first
  }
}

std::array<char32_t, 2> CodePageQuotes() { return {U'\u201C', U'\u201D'}; }

std::string ToLogEncoding(std::string_view utf8) { return std::string(utf8); }

bool IsOrdinaryFile(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

void AppendToFile(const std::string& path, std::string_view bytes) {
  int descriptor = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (descriptor < 0) RaiseFailure("open(" + path + ")", errno);
  // Reserve the room first where the file system can, so that a full disk
  // refuses the block as a whole instead of keeping the first half of it.
  struct stat status {};
  if (fstat(descriptor, &status) == 0 && !bytes.empty()) {
    if (fallocate(descriptor, FALLOC_FL_KEEP_SIZE, status.st_size, static_cast<off_t>(bytes.size())) != 0 &&
        (errno == ENOSPC || errno == EDQUOT)) {
      int reserve_error = errno;
      close(descriptor);
      RaiseFailure("fallocate(" + path + ")", reserve_error);
    }
  }
  // One write for the whole block, so blocks of runs that append at the same
  // time never interleave.
  ssize_t written = write(descriptor, bytes.data(), bytes.size());
  int write_error = errno;
  if (written < 0) {
    close(descriptor);
    RaiseFailure("write(" + path + ")", write_error);
  }
  if (static_cast<std::size_t>(written) != bytes.size()) {
    close(descriptor);
    throw RunFailure("write(" + path + "): wrote " + std::to_string(written) + " of " +
                     std::to_string(bytes.size()) + " bytes");
  }
  if (close(descriptor) != 0) RaiseFailure("close(" + path + ")", errno);
}

LocalDateTime LocalNow() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  return LocalDateTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                       parts.tm_hour,        parts.tm_min,     parts.tm_sec};
}

std::string TimeSeparator() { return ":"; }

std::uint32_t UptimeHundredths() {
  // /proc/uptime gives seconds with two decimals; reading it the same way as
  // the common command-line trap senders keeps our time-stamps comparable.
  if (std::FILE* file = std::fopen("/proc/uptime", "re")) {
    unsigned long long seconds = 0;
    unsigned long long hundredths = 0;
    int fields = std::fscanf(file, "%llu.%2llu", &seconds, &hundredths);
    std::fclose(file);
    if (fields == 2) return static_cast<std::uint32_t>(seconds * 100 + hundredths);
  }
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  auto total = static_cast<unsigned long long>(now.tv_sec) * 100ULL +
               static_cast<unsigned long long>(now.tv_nsec / 10'000'000);
  return static_cast<std::uint32_t>(total);
}

std::optional<std::string> EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

UdpSocket::UdpSocket(UdpSocket&& other) noexcept : handle_(std::exchange(other.handle_, kNoHandle)) {}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  if (this != &other) {
    if (IsOpen()) ::close(static_cast<int>(handle_));
    handle_ = std::exchange(other.handle_, kNoHandle);
  }
  return *this;
}

UdpSocket::~UdpSocket() {
  if (IsOpen()) ::close(static_cast<int>(handle_));
}

UdpSocket UdpSocket::Open() {
  int descriptor = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (descriptor < 0) RaiseFailure("socket", errno);
  return UdpSocket(descriptor);
}

void UdpSocket::SendTo(std::uint32_t address, std::uint16_t port, std::span<const std::uint8_t> datagram) {
  sockaddr_in destination{};
  destination.sin_family = AF_INET;
  destination.sin_port = htons(port);
  destination.sin_addr.s_addr = htonl(address);
  ssize_t sent = sendto(static_cast<int>(handle_), datagram.data(), datagram.size(), 0,
                        reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
  if (sent < 0) RaiseFailure("sendto", errno);
  if (static_cast<std::size_t>(sent) != datagram.size()) {
    throw RunFailure("sendto: sent " + std::to_string(sent) + " of " + std::to_string(datagram.size()) + " octets");
  }
}

void UdpSocket::Close() {
  if (!IsOpen()) return;
  int descriptor = static_cast<int>(std::exchange(handle_, kNoHandle));
  if (::close(descriptor) != 0) RaiseFailure("close(socket)", errno);
}

}  // namespace vorbaxen::platform
