// The log file of the platform contract on Linux: appended to only where it is
// a regular file of its own, with its room reserved before the write.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/run_failure.h"
#include "platform/linux/descriptor.h"
#include "platform/linux/linux_support.h"
#include "platform/platform.h"

namespace vorbaxen::platform {

bool IsOrdinaryFile(const std::string& path) {
  // The directory entry itself: a symbolic link does not count, whatever it
  // points to, and neither does a FIFO, a device or a directory. Nor does a
  // file with a second name: writing it would write the file behind that
  // other name too.
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 1;
}

namespace {

// The log is opened only where it is a regular file of its own: never
// through a symbolic link (someone who may write the program's directory
// could point it at any file the run may write), and never waiting for a
// FIFO's reader or a device. What else is there is refused after the open.
constexpr int kLogOpenFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;

// Whether the file system still has room for bytes appended to a file of
// this size. Used only where the room cannot be reserved; it allows for the
// unused end of the file's last block and for one block of the file system's
// own bookkeeping (an indirect block, say).
bool RoomFor(int descriptor, off_t file_size, std::size_t bytes) {
  struct statvfs space {};
  if (fstatvfs(descriptor, &space) != 0 || space.f_frsize == 0) return true;  // cannot tell: the write itself decides
  const auto block = static_cast<unsigned long long>(space.f_frsize);
  const auto tail = static_cast<unsigned long long>(file_size) % block;
  const unsigned long long unused_in_last_block = tail == 0 ? 0 : block - tail;
  if (bytes <= unused_in_last_block) return true;
  const unsigned long long blocks_needed = (bytes - unused_in_last_block + block - 1) / block + 1;
  // Root may write into the blocks the file system keeps back for it.
  const unsigned long long blocks_free = geteuid() == 0 ? space.f_bfree : space.f_bavail;
  return blocks_free >= blocks_needed;
}

// Opens the file for appending, creating it when it is missing. Tells whether
// this call created it: only a file made here gets its mode set, never one
// somebody else made or changed.
int OpenForAppend(const std::string& path, mode_t create_mode, bool& created) {
  // A file that vanishes between the two opens (a rotation) is made anew; a
  // few rounds are plenty, and there is no end-less loop.
  for (int round = 0; round < 3; ++round) {
    int descriptor = open(path.c_str(), kLogOpenFlags | O_CREAT | O_EXCL, create_mode);
    if (descriptor >= 0) {
      created = true;
      return descriptor;
    }
    if (errno != EEXIST) break;
    descriptor = open(path.c_str(), kLogOpenFlags);
    if (descriptor >= 0 || errno != ENOENT) {
      created = false;
      return descriptor;
    }
  }
  return -1;
}

// What was opened, refused where it is no ordinary file of its own: the one
// test of it, for appending and for the check that appending would work.
struct stat RefuseWhatIsNoFileOfItsOwn(int descriptor, const std::string& path) {
  struct stat status {};
  if (fstat(descriptor, &status) != 0) RaiseFailure("fstat(" + path + ")", errno);
  if (!S_ISREG(status.st_mode)) throw RunFailure("open(" + path + "): not a regular file");
  // A second name of the file (a hard link made by anyone who may write the
  // directory) would have the run append to whatever file that is, the same
  // way a symbolic link would. No name at all is a log removed since the
  // open (a rotation): the block goes nowhere, which harms nobody.
  if (status.st_nlink > 1) {
    throw RunFailure("open(" + path + "): the file has " + std::to_string(status.st_nlink) + " names");
  }
  return status;
}

// Checks what was opened and appends the bytes to it with one write.
void AppendThrough(int descriptor, const std::string& path, std::string_view bytes, bool set_group_mode) {
  Descriptor file(descriptor);
  struct stat status = RefuseWhatIsNoFileOfItsOwn(file.Number(), path);
  // The mask of whoever ran first must not decide who may append afterwards:
  // a root run under umask 022 would leave a file the group cannot write to.
  if (set_group_mode && fchmod(file.Number(), 0660) != 0) RaiseFailure("fchmod(" + path + ")", errno);
  if (!bytes.empty()) {
    // Reserve the room first where the file system can, so that a full disk
    // refuses the block as a whole instead of keeping the first half of it;
    // where it cannot, look at the free space instead.
    if (fallocate(file.Number(), FALLOC_FL_KEEP_SIZE, status.st_size, static_cast<off_t>(bytes.size())) != 0) {
      int reserve_error = errno;
      if (reserve_error == ENOSPC || reserve_error == EDQUOT) {
        RaiseFailure("fallocate(" + path + ")", reserve_error);
      }
      if (!RoomFor(file.Number(), status.st_size, bytes.size())) RaiseFailure("fstatvfs(" + path + ")", ENOSPC);
    }
  }
  // One write for the whole block, so blocks of runs that append at the same
  // time never interleave. A write that still ends short (a file-size limit,
  // the last room taken by another writer) leaves its first part: other runs
  // append without any lock, so bytes behind ours may already be another
  // run's whole block, and cutting the file back could take that away after
  // the other run reported success. Half a block of a failed run is the
  // lesser harm.
  ssize_t written = write(file.Number(), bytes.data(), bytes.size());
  int write_error = errno;
  if (written < 0) RaiseFailure("write(" + path + ")", write_error);
  if (static_cast<std::size_t>(written) != bytes.size()) {
    throw RunFailure("write(" + path + "): wrote " + std::to_string(written) + " of " +
                     std::to_string(bytes.size()) + " bytes");
  }
  if (close(file.Release()) != 0) RaiseFailure("close(" + path + ")", errno);
}

}  // namespace

void AppendToFile(const std::string& path, std::string_view bytes, NewFileAccess access) {
  bool shared = access == NewFileAccess::OwnerAndGroupWrite;
  bool created = false;
  int descriptor = OpenForAppend(path, shared ? 0660 : 0644, created);
  if (descriptor < 0) RaiseFailure("open(" + path + ")", errno);
  AppendThrough(descriptor, path, bytes, created && shared);
}

// The file opened for appending, as the log is; not open where it does not
// exist. Raises for any other failure to open it.
Descriptor OpenExisting(const std::string& path) {
  Descriptor file(open(path.c_str(), kLogOpenFlags));
  if (!file.IsOpen() && errno != ENOENT) RaiseFailure("open(" + path + ")", errno);
  return file;
}

bool CheckAppendable(const std::string& path) {
  Descriptor file = OpenExisting(path);
  if (!file.IsOpen()) return false;
  RefuseWhatIsNoFileOfItsOwn(file.Number(), path);
  return true;
}

bool AppendToExistingFile(const std::string& path, std::string_view bytes) {
  Descriptor file = OpenExisting(path);
  if (!file.IsOpen()) return false;
  AppendThrough(file.Release(), path, bytes, false);
  return true;
}

}  // namespace vorbaxen::platform
