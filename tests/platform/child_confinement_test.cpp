// The confinement's program is made during the build; these cases hold it to
// what libseccomp makes of the same rules now, instruction for instruction,
// so that the prepared program and the rules can never drift apart.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/run_failure.h"
#include "platform/linux/reader_process.h"
#include "platform/linux/child_confinement.h"
#include "platform/linux/confinement_program.h"
#include "platform/linux/confinement_rules.h"
#include "support/test_support.h"

namespace vorbaxen::platform {
namespace {

std::vector<sock_filter> Libseccomps(pid_t self) {
  return ExportConfinementProgram(
      {prebuilt_confinement::kChannel, self, prebuilt_confinement::kSanitizerCalls});
}

std::vector<std::uint8_t> Bytes(const std::vector<sock_filter>& program) {
  std::vector<std::uint8_t> bytes(program.size() * sizeof(sock_filter));
  if (!bytes.empty()) std::memcpy(bytes.data(), program.data(), bytes.size());
  return bytes;
}

// The first instruction that differs, so that a failure names it.
void ExpectSamePrograms(const std::vector<sock_filter>& ours, const std::vector<sock_filter>& expected) {
  ASSERT_EQ(ours.size(), expected.size()) << "ours " << testing::Hex(Bytes(ours)) << "\nlibseccomp's "
                                          << testing::Hex(Bytes(expected));
  for (std::size_t index = 0; index < ours.size(); ++index) {
    const sock_filter& a = ours[index];
    const sock_filter& b = expected[index];
    ASSERT_TRUE(a.code == b.code && a.jt == b.jt && a.jf == b.jf && a.k == b.k)
        << "instruction " << index << ": ours {" << a.code << ", " << unsigned{a.jt} << ", " << unsigned{a.jf}
        << ", " << a.k << "}, libseccomp's {" << b.code << ", " << unsigned{b.jt} << ", " << unsigned{b.jf} << ", "
        << b.k << "}";
  }
}

TEST(ChildConfinement, TheProgramMadeAtBuildIsLibseccompsForEveryPid) {
  struct Case {
    const char* title;
    pid_t self;
  };
  const Case cases[] = {
      {"the first pid", 1},
      {"a pid equal to the channel's descriptor", 3},
      {"a pid equal to the system call number of kill", 62},
      {"a pid equal to the flag newfstatat is checked for", 0x1000},
      {"this test's own pid", getpid()},
      {"the largest pid the kernel hands out", 4194304},
      {"the largest pid_t", INT_MAX},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.title);
    ExpectSamePrograms(ConfinementProgram(row.self), Libseccomps(row.self));
  }
  // libseccomp shares a test that two calls make alike, so a pid equal to
  // any constant the program compares with may change its shape.
  for (const sock_filter& instruction : prebuilt_confinement::kProgram) {
    if (instruction.k == 0 || instruction.k > static_cast<unsigned>(INT_MAX)) continue;
    auto self = static_cast<pid_t>(instruction.k);
    SCOPED_TRACE("a pid equal to the program's constant " + std::to_string(self));
    ExpectSamePrograms(ConfinementProgram(self), Libseccomps(self));
  }
}

// The program the kernel holds for a child that confined itself, read back
// from the kernel: what ConfineToOpenFiles installed, not what it meant to.
TEST(ChildConfinement, TheInstalledProgramIsLibseccompsForTheChild) {
  VORBAXEN_REQUIRE_ROOT("read a process's seccomp program back from the kernel");
  // The channel, on which the confined child says it is ready and then
  // waits: the one descriptor it may read and send on.
  int channel[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, channel), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(channel[0]);
    if (dup2(channel[1], prebuilt_confinement::kChannel) < 0) _exit(71);
    try {
      PrepareChildConfinement(prebuilt_confinement::kChannel);
      ConfineToOpenFiles();
    } catch (const RunFailure&) {
      _exit(70);
    }
    char byte = 'r';
    if (send(prebuilt_confinement::kChannel, &byte, 1, MSG_NOSIGNAL) != 1) _exit(72);
    (void)read(prebuilt_confinement::kChannel, &byte, 1);
    _exit(0);
  }
  close(channel[1]);
  char byte = 0;
  ssize_t got = read(channel[0], &byte, 1);
  std::vector<sock_filter> installed;
  std::string refused;
  if (got != 1) {
    refused = "the child did not confine itself";
  } else if (ptrace(PTRACE_SEIZE, child, nullptr, nullptr) != 0 ||
             ptrace(PTRACE_INTERRUPT, child, nullptr, nullptr) != 0) {
    refused = std::string("ptrace: ") + std::strerror(errno);
  } else {
    int status = 0;
    waitpid(child, &status, __WALL);
    long count = ptrace(PTRACE_SECCOMP_GET_FILTER, child, 0L, nullptr);
    if (count > 0) {
      installed.resize(static_cast<std::size_t>(count));
      if (ptrace(PTRACE_SECCOMP_GET_FILTER, child, 0L, installed.data()) != count) installed.clear();
    } else {
      refused = std::string("PTRACE_SECCOMP_GET_FILTER: ") + std::strerror(errno);
    }
  }
  kill(child, SIGKILL);
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, __WALL);
  // A kernel built without the call, or a tracer confined itself (a
  // container's own filter), cannot read programs back.
  if (refused.rfind("PTRACE_SECCOMP_GET_FILTER", 0) == 0 && (errno == EACCES || errno == EINVAL || errno == EIO)) {
    GTEST_SKIP() << "the kernel does not give the program back here: " << refused;
  }
  ASSERT_TRUE(refused.empty()) << refused;
  ExpectSamePrograms(installed, Libseccomps(child));
}

}  // namespace
}  // namespace vorbaxen::platform
