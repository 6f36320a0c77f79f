#pragma once

// What the libmdb reader needs to know of a file before it hands the name to
// libmdb, which opens a directory as if it were a file, blocks on a FIFO and
// searches a path of its own for a missing name. Only the POSIX build reads
// its database through libmdb; the Windows build has no use for this.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorbaxen::platform {

enum class FileKind { Missing, Unexaminable, Directory, Other, Regular };

struct FileStatus {
  FileKind kind = FileKind::Missing;
  std::uint64_t size = 0;  // of a regular file
  std::string reason;      // the system's words, when it cannot be examined
};

// Follows a symbolic link; opens nothing.
FileStatus ExamineFile(const std::string& path);

// Nothing when the file opens for reading (without blocking, and closed again
// at once); otherwise the system's reason.
std::optional<std::string> ReasonFileCannotBeRead(const std::string& path);

// The names of the directory's entries that equal name when ASCII letter case
// is ignored, in byte order; none when the directory cannot be listed. A file
// system that ignores case, as Windows' does, would open any of them.
std::vector<std::string> EntriesNamedIgnoringCase(const std::string& directory, std::string_view name);

}  // namespace vorbaxen::platform
