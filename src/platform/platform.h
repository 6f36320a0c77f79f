#pragma once

// The contract of every service the program needs from the operating system.
// One file per platform implements all of it (posix/platform_posix.cpp and
// win32/platform_win32.cpp); CMake picks the file, so no other part of
// the program tests which system it runs on.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vorbaxen::platform {

// ---- Process -------------------------------------------------------------

// Called first thing in main: keeps what the process was started with and
// holds back close requests, which are then looked at only inside
// DispatchPendingEvents, so that a request never cuts a log block in half.
void StartProcess(int argc, char** argv);

// The directory that holds the program file, without a trailing separator
// unless it is the root; nothing when the system cannot tell it.
std::optional<std::string> ProgramDirectory();

// The argument text of the command line: everything after the program's own
// name, as one UTF-8 text. On POSIX, where the caller's shell has split the
// words already, the text is rebuilt from them (see JoinArgumentWords).
std::string ArgumentText();

// Rebuilds one argument text from words that were split already: joined by one
// blank, and a word that is empty or holds a blank or a tab wrapped in U+0022.
std::string JoinArgumentWords(std::span<const std::string> words);

// Joins a file name to a directory with the system's one separator, whatever
// the directory text ends with.
std::string JoinPath(std::string_view directory, std::string_view name);

// Ends the process at once with this status; nothing of the program runs after.
[[noreturn]] void EndProcess(int status);

// ---- Pause ---------------------------------------------------------------

// Sleeps one slice of 20 ms; an interrupted sleep goes on for the rest.
void SleepSlice();

// Handles what is pending for the thread. A pending close request ends the
// process here, at once and writing nothing, as that request would have ended
// it had it not been held back.
void DispatchPendingEvents();

// ---- Text ----------------------------------------------------------------

// The two characters that the system's code page gives for the byte values 147
// and 148; U+201C and U+201D where there is no such code page.
std::array<char32_t, 2> CodePageQuotes();

// The debug log's encoding of a UTF-8 text: unchanged where UTF-8 is the
// system's own encoding.
std::string ToLogEncoding(std::string_view utf8);

// ---- Files and clock -----------------------------------------------------

// Whether the path names an ordinary file by the debug log's presence rule.
// Opens and creates nothing.
bool IsOrdinaryFile(const std::string& path);

// Opens the file for appending (created when missing), writes the bytes with
// one write, and closes it. Raises RunFailure naming the failed call and the
// system's reason.
void AppendToFile(const std::string& path, std::string_view bytes);

struct LocalDateTime {
  int Year = 0;
  int Month = 0;
  int Day = 0;
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
};

LocalDateTime LocalNow();

// The separator between hours, minutes and seconds of the user's settings.
std::string TimeSeparator();

// The system's uptime in hundredths of a second, modulo 2^32.
std::uint32_t UptimeHundredths();

// ---- Environment ---------------------------------------------------------

// The value of an environment variable; set and empty gives an empty text.
std::optional<std::string> EnvironmentValue(const char* name);

// ---- UDP -----------------------------------------------------------------

// A UDP socket for IPv4. Closed by its destructor unless closed before.
class UdpSocket {
 public:
  UdpSocket() = default;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;
  UdpSocket(UdpSocket&& other) noexcept;
  UdpSocket& operator=(UdpSocket&& other) noexcept;
  ~UdpSocket();

  // Raises RunFailure with the call's name and the system's reason.
  static UdpSocket Open();
  // address is in host byte order: 127.0.0.1 is 0x7F000001.
  void SendTo(std::uint32_t address, std::uint16_t port, std::span<const std::uint8_t> datagram);
  void Close();
  bool IsOpen() const { return handle_ != kNoHandle; }

 private:
  static constexpr std::intptr_t kNoHandle = -1;
  explicit UdpSocket(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = kNoHandle;
};

}  // namespace vorbaxen::platform
