/*
 * Asks the file system afresh on each call and hands system-call failures back as values or an
 * empty list; SplitPath works on the text alone.
 */
#include "platform/file_status.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

#include "core/text.h"

namespace vorbaxen::platform {

FileStatus ExamineFile(const std::string& path) {
  FileStatus result;
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) {
    int error = errno;
    // stat follows symbolic links, so a dangling link is Missing too; a path leading through a
    // regular file (ENOTDIR) is Unexaminable.
    result.Kind = error == ENOENT ? FileKind::Missing : FileKind::Unexaminable;
    result.Reason = std::strerror(error);
    return result;
  }
  if (S_ISDIR(status.st_mode)) {
    result.Kind = FileKind::Directory;
  } else if (!S_ISREG(status.st_mode)) {
    result.Kind = FileKind::Other;
  } else {
    result.Kind = FileKind::Regular;
    result.Size = static_cast<std::uint64_t>(status.st_size);
  }
  return result;
}

std::optional<std::string> ReasonFileCannotBeRead(const std::string& path) {
  // Without O_NONBLOCK, opening a FIFO that has no writer would wait. Nothing is read, so a
  // directory can pass.
  int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return std::string(std::strerror(errno));
  close(descriptor);
  return std::nullopt;
}

std::vector<std::string> EntriesNamedIgnoringCase(const std::string& directory, std::string_view name) {
  std::vector<std::string> names;
  DIR* listing = opendir(directory.c_str());
  // An unopenable directory looks the same as one without a match.
  if (listing == nullptr) return names;
  while (const dirent* entry = readdir(listing)) {
    if (EqualsIgnoringCase(entry->d_name, name)) names.emplace_back(entry->d_name);
  }
  closedir(listing);
  // readdir promises no order.
  std::sort(names.begin(), names.end());
  return names;
}

PathParts SplitPath(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return PathParts{".", path};
  // "/a" gives "/" and "a"; "a/b/" gives "a/b" and an empty name.
  return PathParts{path.substr(0, slash == 0 ? 1 : slash), path.substr(slash + 1)};
}

}  // namespace vorbaxen::platform
