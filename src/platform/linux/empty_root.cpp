// The confined child's view of the file system. Its filter lets fstat
// through, which the C library makes as newfstatat with AT_EMPTY_PATH; but
// the kernel resolves a path given beside that flag all the same, so the
// filter alone would leave the child free to look at the kind, size, owner
// and times of any path its user can reach (it can open none). Privilege-
// separated daemons close this by giving the child a root with nothing in
// it, and so does this: a tmpfs that belongs to no mount tree, read-only and
// empty, becomes the child's root and its working directory. The files it
// reads are open already; no path it names leads anywhere afterwards.
//
// Root may make that tmpfs at once. Any other user makes it in a user and
// mount namespace of its own, where it has the right. Where the kernel
// allows neither (unprivileged user namespaces switched off, or a container
// that refuses new mounts), the child keeps the root it had, and only that
// look at a path by newfstatat remains: no content, no change, no other call.
//
// Measured on the development machine (scripts in docs/reliability.md): a
// fork and an exit take some 290-360 us under load; the tmpfs adds about
// 250 us as root and about 600 us in a user namespace, most of it in the
// kernel's release of the mount at the child's end, which the parent no
// longer waits for (ChildProcess::LeaveToEnd).

#include <fcntl.h>
#include <linux/mount.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/reader_process.h"

namespace vorbaxen::platform {

namespace {

// The mount calls go through syscall(): glibc's <sys/mount.h> cannot be
// included together with <linux/mount.h>, which names their constants.
int OpenFileSystem(const char* type) { return static_cast<int>(syscall(SYS_fsopen, type, FSOPEN_CLOEXEC)); }

int MakeEmptyTmpfs() {
  Descriptor context(OpenFileSystem("tmpfs"));
  if (!context.IsOpen() && errno == EPERM) {
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return -1;
    context = Descriptor(OpenFileSystem("tmpfs"));
  }
  if (!context.IsOpen()) return -1;
  const int number = context.Number();
  if (syscall(SYS_fsconfig, number, FSCONFIG_SET_STRING, "size", "4k", 0) != 0 ||
      syscall(SYS_fsconfig, number, FSCONFIG_SET_STRING, "nr_inodes", "1", 0) != 0 ||
      syscall(SYS_fsconfig, number, FSCONFIG_SET_STRING, "mode", "0555", 0) != 0 ||
      syscall(SYS_fsconfig, number, FSCONFIG_CMD_CREATE, nullptr, nullptr, 0) != 0) {
    return -1;
  }
  return static_cast<int>(syscall(SYS_fsmount, number, FSMOUNT_CLOEXEC,
                                  MOUNT_ATTR_RDONLY | MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV | MOUNT_ATTR_NOEXEC));
}

}  // namespace

bool EnterEmptyRoot() {
  Descriptor empty(MakeEmptyTmpfs());
  if (!empty.IsOpen()) return false;
  // The working directory first, then the root to where it stands: the
  // detached mount has no path by which chroot could name it.
  return fchdir(empty.Number()) == 0 && chroot(".") == 0 && chdir("/") == 0;
}

}  // namespace vorbaxen::platform
