// The Linux implementation of the platform contract. The code in this folder
// is written for Linux and nothing else: it uses calls and files that only
// Linux has (fallocate, CLOCK_BOOTTIME, close_range, pidfd_open,
// PR_SET_PDEATHSIG, seccomp, /proc). Nothing outside src/platform may depend
// on what is done here. This file holds the start and end of the process,
// its standard streams, its clocks and its environment; the signals, the log
// file, the UDP socket and the child process each have a file of their own.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include "core/run_failure.h"
#include "platform/linux/linux_support.h"
#include "platform/platform.h"

namespace vorbaxen::platform {

namespace {

std::vector<std::string> g_argument_words;

}  // namespace

void StartProcess(int argc, char** argv) {
  g_argument_words.clear();
  for (int i = 1; i < argc; ++i) g_argument_words.emplace_back(argv[i]);
  // The close requests the program holds back itself.
  ResetInheritedSignals(CloseRequests::HeldBack);
}

void StartConsoleAnswer() {
  // Nothing held back: an answer has no pause to look at a close request in,
  // so an interrupt from the keyboard ends it as it ends any command.
  ResetInheritedSignals(CloseRequests::LetThrough);
}

std::optional<std::vector<std::string>> ConsoleWords(int argc, char** argv) {
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
  return words;
}

namespace {

void WriteAll(int descriptor, std::string_view text) {
  while (!text.empty()) {
    ssize_t written = write(descriptor, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) RaiseFailure("write", errno);
    if (written == 0) throw RunFailure("write: nothing was written");
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

void WriteStandardOutput(std::string_view text) { WriteAll(STDOUT_FILENO, text); }

void WriteStandardError(std::string_view text) { WriteAll(STDERR_FILENO, text); }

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

CommandLineArguments ReadCommandLineArguments() { return CommandLineArguments{g_argument_words, std::nullopt}; }

std::string JoinPath(std::string_view directory, std::string_view name) {
  std::string path(directory);
  path += '/';
  path += name;
  return path;
}

void EndProcess(int status) {
  AwaitHelperProcesses();
  _exit(status);
}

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

std::array<char32_t, 2> CodePageQuotes() { return {U'\u201C', U'\u201D'}; }

std::string ToLogEncoding(std::string_view utf8) { return std::string(utf8); }

DateTime LocalNow() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  return DateTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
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

}  // namespace vorbaxen::platform
