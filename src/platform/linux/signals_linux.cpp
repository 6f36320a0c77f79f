// The signals of the platform contract on Linux: what the caller's process
// left behind is reset, and the close requests are held back until a dispatch.

#include <signal.h>
#include <unistd.h>

#include "platform/linux/linux_support.h"
#include "platform/platform.h"

namespace vorbaxen::platform {

namespace {

// The signals that ask the program to close. They stay blocked for the whole
// run and are looked at only at a dispatch inside Pause.
constexpr int kCloseRequests[] = {SIGTERM, SIGINT, SIGHUP};

sigset_t CloseRequestSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : kCloseRequests) sigaddset(&set, signal_number);
  return set;
}

}  // namespace

// What the caller's process left behind survives the exec and must not
// change the outcome; the same for a run and for an answer on the console.
void ResetInheritedSignals(CloseRequests close_requests) {
  sigset_t held_back = CloseRequestSet();
  if (close_requests == CloseRequests::LetThrough) sigemptyset(&held_back);
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  // An ignored SIGCHLD would have the kernel reap the database reader itself,
  // so that its end could no longer be told.
  action.sa_handler = SIG_DFL;
  sigaction(SIGCHLD, &action, nullptr);
  // A write beyond the file-size limit, or to a pipe nobody reads any more,
  // fails as a write (EFBIG, EPIPE) and takes the failure path like any other
  // failed write, instead of ending the process (and leaving a core file in
  // the caller's working directory).
  action.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &action, nullptr);
  sigaction(SIGPIPE, &action, nullptr);
  // Every signal is let through, whatever the caller had blocked, but those
  // held back here.
  sigprocmask(SIG_SETMASK, &held_back, nullptr);
}

void DispatchPendingEvents() {
  // The database reader is left to end by itself after its last answer; it
  // is reaped here once it has, so that it does not linger as a zombie
  // through the pauses.
  ReapEndedChildren();
  sigset_t pending;
  if (sigpending(&pending) != 0) return;
  for (int signal_number : kCloseRequests) {
    if (sigismember(&pending, signal_number) != 1) continue;
    // A blocked signal is kept pending even where it is ignored. A caller
    // that ignores one on purpose (nohup, the background jobs of sh) has
    // said that it is no request to close.
    struct sigaction current {};
    if (sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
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

}  // namespace vorbaxen::platform
