// What the confined child may still call once it holds the files it needs:
// reading its file at an offset and answering on its channel, and nothing
// else. Whatever code runs in it then (the reader parsing a damaged file is
// what the child exists for) can no longer open, create, rename or remove a
// file, reach the network, start a process or signal anyone else, nor even
// write to a standard stream: the kernel ends the child at the first such
// call.

#include "platform/linux/confinement_rules.h"

#include <errno.h>
#include <fcntl.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "core/run_failure.h"

namespace vorbaxen::platform {

namespace {

class Filter {
 public:
  Filter() {
    // Pinned before the first context exists: seccomp_init would otherwise
    // probe the kernel for the level.
    if (seccomp_api_set(kConfinementApiLevel) != 0) {
      throw RunFailure("the confinement cannot be made: libseccomp does not offer API level " +
                       std::to_string(kConfinementApiLevel));
    }
    context_ = seccomp_init(SCMP_ACT_KILL_PROCESS);
    if (context_ == nullptr) throw RunFailure("the confinement cannot be made: seccomp_init failed");
    // A call made through another architecture's entry (a 32-bit call on a
    // 64-bit system) would slip past numbers checked for this one.
    Check(seccomp_attr_set(context_, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS), "seccomp_attr_set");
  }
  ~Filter() { seccomp_release(context_); }
  Filter(const Filter&) = delete;
  Filter& operator=(const Filter&) = delete;

  void Allow(int call) { Check(seccomp_rule_add(context_, SCMP_ACT_ALLOW, call, 0), "seccomp_rule_add"); }
  void AllowIf(int call, scmp_arg_cmp condition) {
    Check(seccomp_rule_add(context_, SCMP_ACT_ALLOW, call, 1, condition), "seccomp_rule_add");
  }
  // The program in the kernel's form, written to a pipe and read back.
  std::vector<sock_filter> Export() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) throw RunFailure(std::string("the confinement cannot be made: pipe2: ") + std::strerror(errno));
    int reading = ends[0];
    int writing = ends[1];
    int exported = seccomp_export_bpf(context_, writing);
    close(writing);
    std::string bytes;
    char buffer[4096];
    int read_error = 0;
    for (;;) {
      ssize_t got = read(reading, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) read_error = errno;
      if (got <= 0) break;
      bytes.append(buffer, static_cast<std::size_t>(got));
    }
    close(reading);
    Check(exported, "seccomp_export_bpf");
    if (read_error != 0) throw RunFailure(std::string("the confinement cannot be made: read: ") + std::strerror(read_error));
    if (bytes.empty() || bytes.size() % sizeof(sock_filter) != 0) {
      throw RunFailure("the confinement cannot be made: seccomp_export_bpf gave no whole program");
    }
    std::vector<sock_filter> program(bytes.size() / sizeof(sock_filter));
    std::memcpy(program.data(), bytes.data(), bytes.size());
    return program;
  }

 private:
  static void Check(int result, const char* call) {
    if (result < 0) throw RunFailure(std::string("the confinement cannot be made: ") + call + ": " + std::strerror(-result));
  }
  scmp_filter_ctx context_ = nullptr;
};

}  // namespace

std::vector<sock_filter> ExportConfinementProgram(const ConfinementSubject& subject) {
  Filter filter;
  auto channel_number = static_cast<scmp_datum_t>(subject.Channel);
  // Reading the file, which the reader does at an offset only, and closing
  // it. Requests come in on the channel, and only there.
  filter.Allow(SCMP_SYS(pread64));
  filter.Allow(SCMP_SYS(close));
  filter.AllowIf(SCMP_SYS(read), SCMP_A0(SCMP_CMP_EQ, channel_number));
  // Memory, but never memory that can be run as code.
  for (int call : {SCMP_SYS(brk), SCMP_SYS(munmap), SCMP_SYS(mremap), SCMP_SYS(madvise), SCMP_SYS(futex)}) {
    filter.Allow(call);
  }
  filter.AllowIf(SCMP_SYS(mmap), SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0));
  filter.AllowIf(SCMP_SYS(mprotect), SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0));
  // Answers go out on the channel; nothing is written anywhere else.
  filter.AllowIf(SCMP_SYS(sendto), SCMP_A0(SCMP_CMP_EQ, channel_number));
  // Ending, by itself or by abort(), which signals the process itself.
  for (int call : {SCMP_SYS(exit_group), SCMP_SYS(exit), SCMP_SYS(rt_sigreturn), SCMP_SYS(rt_sigprocmask),
                   SCMP_SYS(rt_sigaction), SCMP_SYS(getpid), SCMP_SYS(gettid), SCMP_SYS(clock_gettime)}) {
    filter.Allow(call);
  }
  auto self = static_cast<scmp_datum_t>(subject.Self);
  filter.AllowIf(SCMP_SYS(kill), SCMP_A0(SCMP_CMP_EQ, self));
  filter.AllowIf(SCMP_SYS(tgkill), SCMP_A0(SCMP_CMP_EQ, self));
  if (subject.SanitizerCalls) {
    // The sanitizers' run-time library tests whether memory can be read by
    // writing it into a pipe of its own, and writes its reports to stderr.
    // stdout stays closed to writes.
    for (int call : {SCMP_SYS(sigaltstack), SCMP_SYS(sched_yield), SCMP_SYS(getrusage), SCMP_SYS(prctl),
                     SCMP_SYS(pipe2)}) {
      filter.Allow(call);
    }
    filter.AllowIf(SCMP_SYS(write), SCMP_A0(SCMP_CMP_NE, static_cast<scmp_datum_t>(STDOUT_FILENO)));
    filter.AllowIf(SCMP_SYS(writev), SCMP_A0(SCMP_CMP_NE, static_cast<scmp_datum_t>(STDOUT_FILENO)));
  }
  return filter.Export();
}

}  // namespace vorbaxen::platform
