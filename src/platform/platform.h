#pragma once

// The contract of every service the program needs from the operating system,
// with file_status.h beside it for what the database reader asks of a file.
// Each system implements it in its own folder, linux/ and win32/, a file for
// each kind of service (the process, signals, the log file, UDP, text, file
// reads); CMake picks the folder, so no other part of the program tests which
// system it runs on. What only one system has and only its own folders use
// (the Linux reader's child process and its confinement, Windows' COM) is
// declared in that system's folder, never here.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/date_time.h"

namespace vorbaxen::platform {

// ---- Process -------------------------------------------------------------

// Called first thing in a run (only ConsoleWords comes before it): keeps what
// the process was started with and holds back close requests, which are then
// looked at only inside DispatchPendingEvents, so that a request never cuts a
// log block in half. What the caller's process handed down and would change
// the outcome is set back: signals it blocked are let through, an ignored
// SIGCHLD is no longer ignored; a close request it ignores stays ignored. A
// write beyond the file-size limit or to a closed pipe fails as a write
// instead of ending the process.
void StartProcess(int argc, char** argv);

// Called first thing in an answer to a ConsoleWords request: the same reset
// of what the caller's process handed down as in StartProcess, but nothing is
// held back, so that an interrupt from the keyboard ends the answer. On
// Windows, where a program of the GUI subsystem has standard handles only if
// its caller gave some, it takes those of the caller's console when there are
// none, if the caller has a console.
void StartConsoleAnswer();

// The words of the command line when the program may answer on a terminal:
// on Linux, the words after the program's name as the caller passed them; on
// Windows, the command line split as the C runtime splits it. Read straight
// from main's arguments, before StartProcess: a request answered here starts
// with StartConsoleAnswer instead.
std::optional<std::vector<std::string>> ConsoleWords(int argc, char** argv);

// Write the whole text to standard output or standard error. Only the answers
// to ConsoleWords' requests use them; a run writes nothing there. A write that
// fails (a full device, a pipe whose reader is gone) raises RunFailure with
// the system's reason. On Windows a stream that is neither handed over nor
// found in a console (see StartConsoleAnswer) takes the text and drops it.
void WriteStandardOutput(std::string_view text);
void WriteStandardError(std::string_view text);

// The directory that holds the program file, without a trailing separator
// unless it is the root; nothing when the system cannot tell it.
std::optional<std::string> ProgramDirectory();

// The command line after the program's own name, as the system hands it
// over: on Linux the words that the caller's shell has split already (and no
// text), on Windows the one argument text exactly as received (and no words).
// args/argument_words.h makes the one argument text of either.
struct CommandLineArguments {
  std::vector<std::string> Words;
  std::optional<std::string> Text;
};
CommandLineArguments ReadCommandLineArguments();

// Joins a file name to a directory with the system's one separator, whatever
// the directory text ends with.
std::string JoinPath(std::string_view directory, std::string_view name);

// Ends the process with this status; nothing of the program runs after. The
// helper processes it started are reaped first, so that none is left to
// whoever inherits them (a process that never waits): one left to end by
// itself is waited for, a second at most, one still held is ended.
[[noreturn]] void EndProcess(int status);

// ---- Pause ---------------------------------------------------------------

// The monotonic clock in nanoseconds from a fixed point of the system's
// choosing: it only goes forward, and setting the wall clock does not move it.
std::int64_t MonotonicNanoseconds();

// Sleeps until the monotonic clock reaches the mark, and returns at once when
// it has passed already. An interrupted sleep goes on to the same mark, so an
// interruption neither shortens the sleep nor lengthens it.
void SleepUntil(std::int64_t monotonic_nanoseconds);

// Handles what is pending for the thread. A pending close request ends the
// process here, at once and writing nothing, as that request would have ended
// it had it not been held back; one that the caller ignores is passed over. A
// helper process of the program's that has ended meanwhile is reaped.
void DispatchPendingEvents();

// ---- Text ----------------------------------------------------------------

// The two characters that the system's code page gives for the byte values 147
// and 148; U+201C and U+201D where there is no such code page.
std::array<char32_t, 2> CodePageQuotes();

// The debug log's encoding of a UTF-8 text: unchanged where UTF-8 is the
// system's own encoding.
std::string ToLogEncoding(std::string_view utf8);

// ---- Files and clock -----------------------------------------------------

// Opens an existing file as AppendToExistingFile would, refusing the same
// things, and closes it again: nothing is created and nothing written. False
// where the file is missing; raises RunFailure as AppendToExistingFile does.
bool CheckAppendable(const std::string& path);

// Whether the path names an ordinary file by the debug log's presence rule:
// the directory entry itself, never what a symbolic link or another reparse
// point leads to; a FIFO, a device or a directory counts as absent, and on
// Linux so does a file with more than one name (a hard link). Opens and
// creates nothing.
bool IsOrdinaryFile(const std::string& path);

// The permissions of a file that AppendToFile creates. A file that exists
// already keeps its own.
enum class NewFileAccess {
  // Read and write for the owner, read for everyone else, less what the
  // process's file-creation mask takes away: never writable by others.
  OwnerWrites,
  // Read and write for the owner and the group, nothing for others, whatever
  // the file-creation mask: a log shared by the members of the group of its
  // directory, which every one of them must be able to append to.
  OwnerAndGroupWrite,
};

// Opens the file for appending (created when missing, with the access given),
// writes the bytes with one write, and closes it. It neither follows a link
// nor waits: whatever is not an ordinary file of its own is refused, and on
// Linux so is a file with more than one name. A block that does not fit is
// refused before the write; a write that still ends short is a failure and
// leaves what it wrote, since the file is never cut back: bytes that another
// run appended meanwhile must never be lost. Raises RunFailure naming the
// failed call and the system's reason.
void AppendToFile(const std::string& path, std::string_view bytes, NewFileAccess access);

// The same for a file that exists only: never creates it. Returns false, with
// nothing written, when the file is missing (taken away since it was last
// looked at, by a rotation say).
bool AppendToExistingFile(const std::string& path, std::string_view bytes);

DateTime LocalNow();

// The separator between hours, minutes and seconds of the user's settings.
std::string TimeSeparator();

// The system's uptime in hundredths of a second, modulo 2^32.
std::uint32_t UptimeHundredths();

// ---- Read-only files -----------------------------------------------------

// A file opened for reading only, read at an offset without moving any file
// position, so that one open file serves every read of a lookup. Closed by
// its destructor unless closed before.
class ReadOnlyFile {
 public:
  ReadOnlyFile() = default;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ReadOnlyFile(ReadOnlyFile&& other) noexcept : handle_(other.handle_) { other.handle_ = kNoHandle; }
  ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = other.handle_;
      other.handle_ = kNoHandle;
    }
    return *this;
  }
  ~ReadOnlyFile() { Close(); }

  // Opens an existing file; nothing is created. Raises RunFailure naming
  // the call and the system's reason.
  static ReadOnlyFile Open(const std::string& path);
  // The length of the file as the open file has it now. Raises RunFailure.
  std::uint64_t Size() const;
  // Reads into the whole buffer from the offset, going on after a short or
  // interrupted read; the count read is smaller only at the end of the file.
  // Raises RunFailure naming the call and the system's reason.
  std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) const;
  // Never fails: a file only read has nothing left to write.
  void Close() noexcept;
  bool IsOpen() const { return handle_ != kNoHandle; }

 private:
  static constexpr std::intptr_t kNoHandle = -1;
  explicit ReadOnlyFile(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = kNoHandle;
};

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
  // address is in host byte order: 127.0.0.1 is 0x7F000001. The socket is
  // connected to the destination first: only a connected socket is told what
  // became of its datagram (DeliveryRefused).
  void SendTo(std::uint32_t address, std::uint16_t port, std::span<const std::uint8_t> datagram);
  // Whether the system has reported, since it was last asked, that nothing
  // received a datagram of this socket at the port it was sent to: the
  // destination's ICMP "port unreachable", which Linux reports as "connection
  // refused" and Windows as WSAECONNRESET. Waits for nothing, sends nothing
  // and receives nothing else.
  bool DeliveryRefused();
  void Close();
  bool IsOpen() const { return handle_ != kNoHandle; }

 private:
  static constexpr std::intptr_t kNoHandle = -1;
  explicit UdpSocket(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = kNoHandle;
};

// How a UDP port of this machine's network is bound for datagrams to
// 127.0.0.1: by a socket on that address (or its IPv6-mapped form), by one on
// every address (0.0.0.0, or ::, which takes IPv4 as well unless it was made
// for IPv6 alone, which the system does not show), or not at all. Unknown
// where the system does not tell.
enum class UdpPortBinding { Nothing, Loopback, EveryAddress, Unknown };

struct UdpPortFinding {
  // EveryAddress as soon as one socket is bound so, even beside one on the
  // loopback: that one still takes datagrams from anywhere.
  UdpPortBinding Binding = UdpPortBinding::Unknown;
  // For Unknown, why: the failed call and the system's words.
  std::string Reason;
};

// Looks at the sockets only, sending nothing and needing no privilege: on
// Linux in /proc/net/udp and /proc/net/udp6 of the process's own network, on
// Windows in the system's tables of UDP listeners (GetExtendedUdpTable).
UdpPortFinding FindUdpPortBinding(std::uint16_t port);

}  // namespace vorbaxen::platform
