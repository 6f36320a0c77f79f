// The read-only file of the platform contract on Windows: ReadFile at the
// offset an OVERLAPPED structure names, on a handle opened for reading only.
// This file must contain only Win32 code.

#include "platform/win32/platform_win32.h"

#include <string>
#include <utility>

#include "platform/platform.h"

namespace vorbaxen::platform {

using win32::RaiseFailure;

namespace {

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

ReadOnlyFile ReadOnlyFile::Open(const std::string& path) {
  // Others may go on reading, writing and even renaming the file meanwhile,
  // as the database's own engine lets them.
  HANDLE handle = CreateFileW(win32::WideFromUtf8(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) RaiseFailure("CreateFileW", GetLastError());
  return ReadOnlyFile(reinterpret_cast<std::intptr_t>(handle));
}

std::uint64_t ReadOnlyFile::Size() const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(AsHandle(handle_), &size)) RaiseFailure("GetFileSizeEx", GetLastError());
  return size.QuadPart < 0 ? 0 : static_cast<std::uint64_t>(size.QuadPart);
}

std::size_t ReadOnlyFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) const {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const std::uint64_t at = offset + done;
    OVERLAPPED place{};
    place.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
    place.OffsetHigh = static_cast<DWORD>(at >> 32);
    const std::size_t left = buffer.size() - done;
    const DWORD wanted = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
    DWORD count = 0;
    if (!ReadFile(AsHandle(handle_), buffer.data() + done, wanted, &count, &place)) {
      DWORD error = GetLastError();
      if (error == ERROR_HANDLE_EOF) break;
      RaiseFailure("ReadFile", error);
    }
    if (count == 0) break;
    done += count;
  }
  return done;
}

void ReadOnlyFile::Close() noexcept {
  if (IsOpen()) CloseHandle(AsHandle(std::exchange(handle_, kNoHandle)));
}

}  // namespace vorbaxen::platform
