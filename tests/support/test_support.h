#pragma once

// Helpers of the POSIX tests, beside the shared ones of common/: files, the
// real binary run as a child process, a private network and a UDP listener
// on loopback.

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/test_common.h"

namespace vorbaxen::testing {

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
  // What a caller's process can hand down through the exec: signals set to be
  // ignored, and a mask that blocks every signal.
  std::vector<int> ignored_signals;
  bool block_every_signal = false;
  // A process group of its own, led by the child, so that a signal can be
  // sent to the whole group without reaching the test.
  bool own_process_group = false;
  // Resource limits the child starts with, soft and hard alike.
  std::vector<std::pair<int, unsigned long>> resource_limits;
  // Standard output to this file (opened for writing, as /dev/full) instead
  // of the pipe the test reads; or to a pipe whose reader is already gone.
  std::string stdout_path;
  bool stdout_to_closed_pipe = false;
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

// Makes each of the system calls named fail with the error number from now
// on, in the calling process and every process it starts; every other call is
// let through. False where the filter cannot be installed. Meant for a child
// of RunInChild: it cannot be taken back.
bool RefuseCalls(std::initializer_list<int> calls, int error_number);

// Makes every new user namespace fail from now on, in the calling process and
// every process it starts, as a host that refuses unprivileged user namespaces
// does: unshare and clone with CLONE_NEWUSER fail with EPERM, and clone3,
// whose flags a filter cannot see, with ENOSYS (callers then fall back to
// clone). Unlike RefuseCalls it leaves no_new_privs unset, so that a process
// started under it must set that itself; it therefore needs CAP_SYS_ADMIN.
// False where the filter cannot be installed.
bool RefuseUserNamespaces();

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

// Moves the calling process into a mount namespace of its own (in a user
// namespace of its own without root) whose mounts stay out of every other
// view. Returns why not where namespaces are refused or the root directory
// is not a mount point (a plain chroot), else "". The functions below call it.
[[nodiscard]] std::string EnterPrivateMounts();

// Moves the calling process into a mount namespace of its own (in a user
// namespace of its own without root) and mounts the directory over itself
// read-only there; children share the view. Returns why not where namespaces
// are refused, else "".
[[nodiscard]] std::string MountReadOnly(const std::string& directory);

// Mounts a small empty tmpfs of the given size over the directory, in a mount
// namespace of the calling process's own; returns as MountReadOnly does.
[[nodiscard]] std::string MountSmallFileSystem(const std::string& directory, std::size_t bytes);

// A small ext2 file system, which cannot reserve room with fallocate, made
// in an image file and mounted over the directory through a loop device, in
// a mount namespace of the calling process's own; unmounted at the end.
// Throws where EnterPrivateMounts gives a reason: call that first to skip.
class Ext2FileSystem {
 public:
  Ext2FileSystem(const std::string& directory, std::size_t bytes);
  ~Ext2FileSystem();
  Ext2FileSystem(const Ext2FileSystem&) = delete;
  Ext2FileSystem& operator=(const Ext2FileSystem&) = delete;
  // Fills it to the brim with files of its own: afterwards not one block is
  // free, whoever asks.
  void Fill() const;

 private:
  TempDir image_directory_;
  std::string directory_;
};

}  // namespace vorbaxen::testing
