#pragma once

// Helpers shared by the tests: temporary directories, files, the real binary
// run as a child process, a private network and a UDP listener on loopback.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vorbaxen::testing {

// A fresh directory under /tmp, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
void CopyFile(const std::string& from, const std::string& to);
bool FileExists(const std::string& path);
std::string FixturePath(const std::string& name);  // tests/fixtures/<name>/Reports.mdb's folder

// Copies the real binary into a directory, so that its log goes there.
std::string InstallBinary(const TempDir& dir);

struct ProcessResult {
  int exit_status = -1;  // when it exited
  int term_signal = 0;   // when a signal ended it
  bool timed_out = false;
  std::string out;
  std::string err;
};

struct ProcessOptions {
  std::map<std::string, std::string> set_environment;
  std::vector<std::string> unset_environment;
  std::chrono::milliseconds timeout{30000};
  // A signal the child starts with, blocked and pending: what a close request
  // sent before the program could look at it amounts to.
  int pending_signal = 0;
};

// A child process started at once; Wait collects its output and status (a
// child still running at the timeout is killed). The destructor kills a child
// that was not waited for.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  int pid() const { return pid_; }
  void Signal(int signal_number);
  ProcessResult Wait();

 private:
  int pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  bool waited_ = false;
  std::chrono::steady_clock::time_point deadline_;
};

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// What a forked child reported and how it ended.
struct ChildOutcome {
  std::string report;
  int exit_status = -1;  // when it exited
  int term_signal = 0;   // when a signal ended it
  bool timed_out = false;
};

// Runs body in a forked child and waits for it, killing it at the timeout.
// body writes what the parent should learn to the descriptor it is given (a
// few kilobytes at most: the parent reads it once the child has ended, so a
// child that crashes still leaves what it wrote before) and returns the
// child's exit status. Nothing of the test runner runs in the child after it.
ChildOutcome RunInChild(const std::function<int(int report)>& body,
                        std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Moves the calling process into a network namespace of its own with the
// loopback interface up, so that it has 127.0.0.1:162 to itself. Every child
// started afterwards shares it. Without root, the namespace belongs to a user
// namespace of the process's own in which its user is root. Returns why not
// where neither can be had (some containers refuse user namespaces), else "".
// Tests that need it call VORBAXEN_ENTER_PRIVATE_NETWORK() first thing.
[[nodiscard]] std::string EnterPrivateNetwork();

// The same, with the loopback interface left down: nothing can be reached.
[[nodiscard]] std::string EnterUnreachableNetwork();

// Whether the process is root outside any user namespace: what reading every
// file, becoming another user or mounting on the machine's own view needs.
bool IsRealRoot();

}  // namespace vorbaxen::testing

// Skips the test, with the reason, where no private network can be had.
#define VORBAXEN_ENTER_PRIVATE_NETWORK()                                                  \
  do {                                                                                   \
    if (std::string refused = ::vorbaxen::testing::EnterPrivateNetwork(); !refused.empty()) \
      GTEST_SKIP() << refused;                                                           \
  } while (false)

// Skips the test unless it runs as root; why is what it needs root for.
#define VORBAXEN_REQUIRE_ROOT(why)                                                          \
  do {                                                                                     \
    if (!::vorbaxen::testing::IsRealRoot()) GTEST_SKIP() << "needs root to " << why; \
  } while (false)

namespace vorbaxen::testing {

// A UDP socket bound to 127.0.0.1 at a port (0 picks a free one).
class UdpListener {
 public:
  explicit UdpListener(std::uint16_t port = 0);
  ~UdpListener();
  UdpListener(const UdpListener&) = delete;
  UdpListener& operator=(const UdpListener&) = delete;
  std::uint16_t port() const { return port_; }
  // The next datagram, or nothing within the timeout.
  std::optional<std::vector<std::uint8_t>> Receive(std::chrono::milliseconds timeout);

 private:
  int descriptor_ = -1;
  std::uint16_t port_ = 0;
};

// Moves the calling process into a mount namespace of its own (in a user
// namespace of its own without root) and mounts the directory over itself
// read-only there; children share the view. Returns why not where namespaces
// are refused, else "".
[[nodiscard]] std::string MountReadOnly(const std::string& directory);

// Mounts a small empty tmpfs of the given size over the directory, in a mount
// namespace of the calling process's own; returns as MountReadOnly does.
[[nodiscard]] std::string MountSmallFileSystem(const std::string& directory, std::size_t bytes);

std::string Hex(const std::vector<std::uint8_t>& bytes);

}  // namespace vorbaxen::testing
