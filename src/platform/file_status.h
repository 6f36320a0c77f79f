#pragma once

// What the reader of the database needs to know of a file before it opens
// it: what the name leads to, whether it opens for reading, and the entries
// of its directory that differ from its name only in letter case. Both
// systems implement it (linux/file_status.cpp, win32/file_status_win32.cpp).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorbaxen::platform {

enum class FileKind { Missing, Unexaminable, Directory, Other, Regular };

struct FileStatus {
  FileKind Kind = FileKind::Missing;
  std::uint64_t Size = 0;  // of a regular file
  std::string Reason;      // the system's words, when it cannot be examined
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

// A path's directory and its last name, split at the last of the system's
// separators ("/" on Linux; "\" and "/" on Windows, and the ":" of a drive).
// The directory is "." for a bare name, and keeps the separator of a root.
struct PathParts {
  std::string Directory;
  std::string Name;
};
PathParts SplitPath(const std::string& path);

}  // namespace vorbaxen::platform
