// The read-only file of the platform contract on Linux: pread at an offset,
// so that no read depends on where another one left a file position.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/linux/linux_support.h"
#include "platform/platform.h"

namespace vorbaxen::platform {

ReadOnlyFile ReadOnlyFile::Open(const std::string& path) {
  // O_NOCTTY: a terminal named as the database never becomes the process's
  // controlling terminal.
  int descriptor;
  do {
    descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) RaiseFailure("open", errno);
  return ReadOnlyFile(descriptor);
}

std::uint64_t ReadOnlyFile::Size() const {
  struct stat status {};
  if (::fstat(static_cast<int>(handle_), &status) != 0) RaiseFailure("fstat", errno);
  return status.st_size < 0 ? 0 : static_cast<std::uint64_t>(status.st_size);
}

std::size_t ReadOnlyFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) const {
  std::size_t done = 0;
  while (done < buffer.size()) {
    ssize_t count = ::pread(static_cast<int>(handle_), buffer.data() + done, buffer.size() - done,
                            static_cast<off_t>(offset + done));
    if (count < 0) {
      if (errno == EINTR) continue;
      RaiseFailure("pread", errno);
    }
    if (count == 0) break;
    done += static_cast<std::size_t>(count);
  }
  return done;
}

void ReadOnlyFile::Close() noexcept {
  if (IsOpen()) ::close(static_cast<int>(std::exchange(handle_, kNoHandle)));
}

}  // namespace vorbaxen::platform
