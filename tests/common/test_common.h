#pragma once

// The helpers that the tests of both builds share: a temporary directory,
// whole files read and written, a UDP listener on loopback, and bytes shown
// as hex. What differs between the systems (making, removing and joining the
// directory, the socket) is implemented in tests/support for POSIX and in
// tests/win32 for Windows.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorbaxen::testing {

// A fresh directory in the system's temporary folder, removed with everything
// in it at the end, read-only entries included.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // The path of an entry in the directory, with the system's separator.
  std::string operator/(const std::string& name) const;

 private:
  std::string path_;
};

// A UDP socket bound to 127.0.0.1 at a port (0 picks a free one).
class UdpListener {
 public:
  explicit UdpListener(std::uint16_t port = 0);
  ~UdpListener();
  UdpListener(const UdpListener&) = delete;
  UdpListener& operator=(const UdpListener&) = delete;
  std::uint16_t port() const { return port_; }
  // The next datagram, or nothing within the timeout.
  std::optional<std::vector<std::uint8_t>> Receive(std::chrono::milliseconds timeout);

 private:
  std::intptr_t handle_ = -1;  // the system's socket
  std::uint16_t port_ = 0;
};

// The file a UTF-8 path names, as the system's file functions take it: the
// bytes unchanged on POSIX, the UTF-16 form on Windows.
std::filesystem::path FilePath(const std::string& path);

// The whole file; raises std::runtime_error when it cannot be opened.
std::string ReadFile(const std::string& path);
// Creates or replaces the file with exactly these bytes.
void WriteFile(const std::string& path, const std::string& bytes);

// "0a ff 30": two digits for each byte, one blank between them.
std::string Hex(const std::vector<std::uint8_t>& bytes);

// The whole debug log after a run whose trap nothing received on
// 127.0.0.1:162, as a regular expression: the stage-5 block with its second
// line.
extern const char* const kLostTrapLog;

}  // namespace vorbaxen::testing
