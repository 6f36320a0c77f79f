// The confinement of a child process started by ChildProcess::Start: once
// the child holds the files it needs, it keeps only the calls that reading
// them and answering on its channel take (confinement_rules.cpp says which).
// The kernel's program for that is made during the build; the child copies
// it, fills in its own pid and installs it, without libseccomp and without
// asking the kernel anything first.

#include "platform/linux/child_confinement.h"

#include <errno.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "core/run_failure.h"
#include "platform/linux/reader_process.h"
#include "platform/linux/confinement_program.h"

namespace vorbaxen::platform {

namespace {

// The program, copied while the child may still allocate freely: its memory
// limit can be far too small by the time the child confines itself. It is
// the child's own copy; the parent never makes one.
std::optional<std::vector<sock_filter>> prepared_program;
// Kept without allocating: the preparation may have failed for want of memory.
char preparation_failure[256] = "";

void KeepPreparationFailure(const char* what) {
  std::snprintf(preparation_failure, sizeof preparation_failure, "%s", what);
}

}  // namespace

std::vector<sock_filter> ConfinementProgram(pid_t self) {
  for (const prebuilt_confinement::WholeProgram& whole : prebuilt_confinement::kWholePrograms) {
    if (whole.Self == self && whole.Size != 0) return {whole.Program, whole.Program + whole.Size};
  }
  std::vector<sock_filter> program(std::begin(prebuilt_confinement::kProgram), std::end(prebuilt_confinement::kProgram));
  for (std::size_t slot : prebuilt_confinement::kSelfSlots) program[slot].k = static_cast<__u32>(self);
  return program;
}

void PrepareChildConfinement(int channel) {
  if (channel != prebuilt_confinement::kChannel) {
    std::snprintf(preparation_failure, sizeof preparation_failure,
                  "the confinement cannot be set up: its program allows descriptor %d as the channel, not %d",
                  prebuilt_confinement::kChannel, channel);
    return;
  }
  // Whatever stops the preparation is kept for ConfineToOpenFiles to raise,
  // in the stage that needs the confinement; nothing leaves this call.
  try {
    prepared_program = ConfinementProgram(getpid());
  } catch (const std::bad_alloc&) {
    KeepPreparationFailure("the confinement cannot be prepared: out of memory");
  } catch (...) {
    KeepPreparationFailure("the confinement cannot be prepared");
  }
}

void ConfineToOpenFiles() {
  if (!prepared_program) {
    throw RunFailure(preparation_failure[0] == '\0' ? "the confinement cannot be set up: it was not prepared"
                                                   : preparation_failure);
  }
  // Without this the filter could not be installed by a process without
  // privileges; it also means no exec could ever give rights back.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    throw RunFailure(std::string("the confinement cannot be set up: prctl: ") + std::strerror(errno));
  }
  EnterEmptyRoot();
  sock_fprog program{static_cast<unsigned short>(prepared_program->size()), prepared_program->data()};
  if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0) {
    throw RunFailure(std::string("the confinement cannot be set up: seccomp: ") + std::strerror(errno));
  }
}

}  // namespace vorbaxen::platform
