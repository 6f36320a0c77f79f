#pragma once

// A helper child process that runs a part of this program apart from the rest:
// forked, bounded in memory and processor time, talking to its parent over a
// socket, its standard streams going nowhere, and reaped whatever becomes of
// it. Only the Linux build starts one (for the reader of the database file);
// the Windows build reads its database in process and has no use for this.
// What only the reader's process needs of the platform is gathered here.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_status.h"
#include "platform/linux/descriptor.h"

namespace vorbaxen::platform {

struct ChildLimits {
  // Address space the child may add to what it shares with the parent.
  std::size_t AddedAddressSpace = 0;
  // Processor time; the hard limit is one second more.
  long ProcessorSeconds = 0;
};

// How a child ended.
struct ChildEnd {
  bool Exited = false;
  int ExitStatus = 0;
  bool Killed = false;
  int SignalNumber = 0;
  // Killed for going beyond its processor-time limit.
  bool OutOfProcessorTime = false;
  // Killed by its confinement for a system call it is not allowed.
  bool RefusedByConfinement = false;
  // Neither exited nor killed as far as can be told: the wait for it failed
  // with this error number, and how it ended is unknown.
  int WaitError = 0;

  // "signal N (its name)".
  std::string SignalText() const;
  // "waitpid: " and the system's words for WaitError.
  std::string WaitFailureText() const;
};

// What is ready after WaitForOutput.
struct ChildOutput {
  bool Failed = false;  // the wait itself failed
  bool Channel = false;
};

class ChildProcess {
 public:
  // What the child runs, with its end of the channel. It dies with the
  // parent, reads nothing from stdin, and its stdout and stderr go nowhere.
  // When the body returns the child ends with status 0; when it or anything
  // before it in the child raises, with 70: nothing raised in the child ever
  // reaches the caller of Start.
  using Body = std::function<void(const Descriptor& channel)>;

  // Raises RunFailure "<what> cannot be started: <call>: <reason>".
  static ChildProcess Start(const std::string& what, const ChildLimits& limits, const Body& body);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Ends a child still running and reaps it.
  ~ChildProcess();

  bool IsRunning() const { return running_; }
  const Descriptor& Channel() const { return channel_; }
  // The child reads the end of its channel as the end of its work.
  void CloseChannel() { channel_.Close(); }

  // Waits up to the timeout for the channel to have something to read; an
  // interruption gives nothing ready.
  ChildOutput WaitForOutput(std::chrono::milliseconds timeout) const;

  // Waits up to grace for the child to end by itself, then kills it, and
  // reaps it. The wait wakes the moment the child ends.
  ChildEnd Reap(std::chrono::milliseconds grace);
  // Waits up to the timeout for the child to end by itself and reaps it;
  // nothing when it is still running then, and it is left running.
  std::optional<ChildEnd> WaitForEnd(std::chrono::milliseconds timeout);

  // Kills the child and reaps it.
  void Stop();

  // The child has given its last answer and ends by itself: nobody waits
  // for it any longer. Its end (the release of its memory and of its empty
  // root) then costs the caller nothing; once it has ended it is reaped with
  // no wait by the next dispatch of pending events (DispatchPendingEvents,
  // inside a pause) or the next start of a child, and at the latest by
  // whoever inherits it when this process ends, which it does not outlive.
  void LeaveToEnd();

 private:
  ChildProcess(int child, Descriptor channel) : child_(child), channel_(std::move(channel)) {}
  // False when the wait failed (errno tells why).
  bool KillAndWait(int* status);
  // The child is no longer this object's to end: reaped, or left to end.
  void Forget();
  static ChildEnd EndFromStatus(int status);
  static ChildEnd UnknownEnd(int wait_error);

  int child_ = -1;
  Descriptor channel_;
  bool running_ = true;
};

// Called inside a child started by ChildProcess::Start, once it has opened
// every file it will read: from then on the child may read its open files at
// an offset, read and write its channel, manage its memory, and end; nothing
// else. No new privileges can be gained, and any other system
// call (opening a file, a socket, fork or clone, exec, rename, chmod, unlink,
// a signal to another process, ptrace) ends the child at once by SIGSYS.
// Raises RunFailure when the confinement cannot be set up. Before the filter
// goes on, the child enters an empty root where it can (EnterEmptyRoot).
void ConfineToOpenFiles();

// Makes an empty, read-only root the process's root and working directory,
// so that no path it names afterwards leads to a file; in a user and mount
// namespace of its own when it lacks the privilege. False, with the root left
// as it was, where the kernel allows no such thing. Meant for a child that
// holds its files open already; ConfineToOpenFiles calls it.
bool EnterEmptyRoot();

}  // namespace vorbaxen::platform
