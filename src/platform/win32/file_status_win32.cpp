// What the reader of the database looks at before it opens the file, on
// Windows: the attributes of the name, a trial open, and a directory's
// listing. This file must contain only Win32 code.

#include <algorithm>

#include "core/text.h"
#include "platform/file_status.h"
#include "platform/platform.h"
#include "platform/win32/platform_win32.h"

namespace vorbaxen::platform {

// Opened for its attributes alone, so that a symbolic link is followed to
// what it leads to, as the attributes of the name alone would not be.
FileStatus ExamineFile(const std::string& path) {
  FileStatus result;
  HANDLE handle = CreateFileW(win32::WideFromUtf8(path).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    result.Kind = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FileKind::Missing
                                                                                   : FileKind::Unexaminable;
    result.Reason = win32::SystemMessage(error);
    return result;
  }
  BY_HANDLE_FILE_INFORMATION information{};
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    result.Kind = FileKind::Other;
  } else if (!GetFileInformationByHandle(handle, &information)) {
    result.Kind = FileKind::Unexaminable;
    result.Reason = win32::SystemMessage(GetLastError());
  } else if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    result.Kind = FileKind::Directory;
  } else {
    result.Kind = FileKind::Regular;
    result.Size = (std::uint64_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow;
  }
  CloseHandle(handle);
  return result;
}

std::optional<std::string> ReasonFileCannotBeRead(const std::string& path) {
  // Shared as the reader itself opens it (read_only_file_win32.cpp), so that
  // the trial refuses nothing the reader would be given.
  HANDLE handle = CreateFileW(win32::WideFromUtf8(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return win32::SystemMessage(GetLastError());
  CloseHandle(handle);
  return std::nullopt;
}

std::vector<std::string> EntriesNamedIgnoringCase(const std::string& directory, std::string_view name) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW entry{};
  HANDLE listing = FindFirstFileW(win32::WideFromUtf8(JoinPath(directory, "*")).c_str(), &entry);
  if (listing == INVALID_HANDLE_VALUE) return names;
  do {
    std::string entry_name = win32::Utf8FromWide(entry.cFileName);
    if (EqualsIgnoringCase(entry_name, name)) names.push_back(std::move(entry_name));
  } while (FindNextFileW(listing, &entry));
  FindClose(listing);
  std::sort(names.begin(), names.end());
  return names;
}

PathParts SplitPath(const std::string& path) {
  std::size_t slash = path.find_last_of("\\/");
  if (slash == std::string::npos) return PathParts{".", path};
  // The separator of a root ("\" or "C:\") stays with it.
  bool root = slash == 0 || (slash == 2 && path[1] == ':');
  return PathParts{path.substr(0, root ? slash + 1 : slash), path.substr(slash + 1)};
}

}  // namespace vorbaxen::platform
