/*
 * Support for tests that start the real program on Windows and look at its exit status, output,
 * windows, files and datagrams. A test makes a TempDir, copies the binary into it, and starts the
 * copy through one of the Run functions or a StartedProgram directly. Those Run functions all
 * build the same command line, the quoted program path followed by the raw argument text, and end
 * in StartedProgram::Wait. Paths are held as UTF-8 and widened just before a Windows call. Failed
 * setup calls throw a runtime_error carrying the system's message, while a timeout is reported as
 * an ordinary result.
 */
#include "win32_test_support.h"

#include "common/row_traps.h"

#include <winsock2.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "platform/win32/platform_win32.h"

namespace vorbaxen::testing {

namespace {

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + platform::win32::SystemMessage(GetLastError()));
}

[[noreturn]] void FailSocket(const std::string& what) {
  throw std::runtime_error(what + ": " + platform::win32::SystemMessage(static_cast<DWORD>(WSAGetLastError())));
}

// The function-local static runs WSAStartup once per process, even with several threads. If it
// throws, the static stays uninitialised and the next call tries again.
void StartWinsock() {
  static const bool started = [] {
    WSADATA data{};
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) FailSocket("WSAStartup");
    return true;
  }();
  (void)started;
}

}  // namespace

std::wstring Wide(const std::string& utf8) { return platform::win32::WideFromUtf8(utf8); }
std::string Utf8(const std::wstring& wide) { return platform::win32::Utf8FromWide(wide); }

// Only a path starting with a slash is changed: /build/fixtures/a becomes Z:\build\fixtures\a. An
// empty path or one that already has a drive letter comes back as it is.
std::string NativePath(const std::string& path) {
  if (path.empty() || path.front() != '/') return path;
  std::string native = "Z:" + path;
  for (char& c : native) {
    if (c == '/') c = '\\';
  }
  return native;
}

// The process id keeps test processes running side by side apart, and the counter does the same
// for directories within one process. CreateDirectoryW fails on a name that exists, for instance
// one left by an earlier process with the same id, so the loop moves on to the next number, up to
// 100 times.
TempDir::TempDir() {
  static std::atomic<int> counter{0};
  wchar_t base[MAX_PATH + 1];
  DWORD length = GetTempPathW(MAX_PATH + 1, base);
  if (length == 0) Fail("GetTempPathW");
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::wstring candidate = std::wstring(base, length) + L"vorbaxen-test-" + std::to_wstring(GetCurrentProcessId()) +
                             L"-" + std::to_wstring(counter++);
    if (CreateDirectoryW(candidate.c_str(), nullptr)) {
      path_ = Utf8(candidate);
      if (!path_.empty() && path_.back() == '\\') path_.pop_back();
      return;
    }
  }
  Fail("CreateDirectoryW");
}

std::string TempDir::operator/(const std::string& name) const { return path_ + "\\" + name; }

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::path root(Wide(path_));
  // Windows refuses to delete a read-only file, and tests set that attribute, so attributes are
  // reset before remove_all. Errors go into the ignored code because a destructor must not throw.
  for (auto it = std::filesystem::recursive_directory_iterator(root, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  std::filesystem::remove_all(root, ignored);
}

void SetAttributes(const std::string& path, DWORD attributes) {
  if (!SetFileAttributesW(Wide(path).c_str(), attributes)) Fail("SetFileAttributesW(" + path + ")");
}

bool Exists(const std::string& path) { return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string FixturePath(const std::string& name) { return NativePath(std::string(VORBAXEN_FIXTURES) + "/" + name); }

bool ReadsThroughAdo() { return VORBAXEN_READS_THROUGH_ADO != 0; }

std::string RowDirectory(const RowTrap& row) { return ReadsThroughAdo() ? "C:\\NetData" : FixturePath(row.Fixture); }

std::string InstallBinary(const TempDir& dir) {
  std::string target = dir / "vorbaxen.exe";
  if (!CopyFileW(Wide(NativePath(VORBAXEN_BINARY)).c_str(), Wide(target).c_str(), FALSE)) Fail("CopyFileW");
  return target;
}

StartedProgram::StartedProgram(const std::string& program, const std::wstring& command_line,
                               const StandardHandles* handles) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  DWORD flags = 0;
  if (handles != nullptr) {
    // The flag is set even when both handles are null; that is how a program is started with no
    // standard handles at all. DETACHED_PROCESS also keeps it from taking over this process's
    // console.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = handles->output;
    startup.hStdError = handles->error;
    flags = DETACHED_PROCESS;
  }
  PROCESS_INFORMATION started{};
  // CreateProcessW may write into its command line buffer, so it gets a copy rather than the
  // caller's const string.
  std::wstring writable = command_line;
  if (!CreateProcessW(Wide(program).c_str(), writable.data(), nullptr, nullptr, handles != nullptr ? TRUE : FALSE,
                      flags, nullptr, nullptr, &startup, &started)) {
    Fail("CreateProcessW(" + program + ")");
  }
  CloseHandle(started.hThread);
  process_ = started.hProcess;
  process_id_ = started.dwProcessId;
}

// Termination is asynchronous, hence the second wait: the executable cannot be deleted while it
// runs. Declare the TempDir before the StartedProgram so that the program is gone before its
// directory is removed.
StartedProgram::~StartedProgram() {
  if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
    TerminateProcess(process_, 255);
    WaitForSingleObject(process_, 5000);
  }
  CloseHandle(process_);
}

namespace {

struct WindowSearch {
  DWORD process_id;
  const wchar_t* window_class;
  HWND found = nullptr;
};

BOOL CALLBACK MatchWindow(HWND window, LPARAM parameter) {
  auto* search = reinterpret_cast<WindowSearch*>(parameter);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  if (owner == search->process_id && std::wstring(name) == search->window_class) {
    search->found = window;
    // FALSE stops the enumeration at the first match, and also makes EnumWindows return FALSE, so
    // callers go by the found field instead.
    return FALSE;
  }
  return TRUE;
}

}  // namespace

HWND StartedProgram::WaitForWindow(const wchar_t* window_class, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    WindowSearch search{process_id_, window_class};
    EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
    if (search.found != nullptr) return search.found;
    // This wait is both the 10 ms pause between searches and the check that the program still
    // runs; once it has exited, no window can appear.
    if (WaitForSingleObject(process_, 10) != WAIT_TIMEOUT) return nullptr;
  } while (std::chrono::steady_clock::now() < deadline);
  return nullptr;
}

// A timeout leaves the program running, to be ended by the destructor, and leaves exit_status at
// 0. Check timed_out first, or a hung program looks like a successful one.
ProgramResult StartedProgram::Wait(std::chrono::milliseconds timeout) {
  ProgramResult result;
  if (WaitForSingleObject(process_, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
    result.timed_out = true;
    return result;
  }
  GetExitCodeProcess(process_, &result.exit_status);
  return result;
}

ProgramResult RunProgram(const std::string& program, const std::wstring& argument_text,
                         std::chrono::milliseconds timeout) {
  StartedProgram started(program, L"\"" + Wide(program) + L"\" " + argument_text);
  return started.Wait(timeout);
}

namespace {

// A pipe whose writing end a started program inherits.
struct InheritedPipe {
  InheritedPipe() {
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    if (!CreatePipe(&read_end, &write_end, &inherited, 0)) Fail("CreatePipe");
    // Both ends are created inheritable; the reading end is taken back so that the program
    // receives just the writing one.
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  }
  ~InheritedPipe() {
    CloseWriteEnd();
    CloseHandle(read_end);
  }
  InheritedPipe(const InheritedPipe&) = delete;
  InheritedPipe& operator=(const InheritedPipe&) = delete;

  void CloseWriteEnd() {
    // The exchange nulls the member, so the destructor can call this again without closing the
    // handle twice.
    if (write_end != nullptr) CloseHandle(std::exchange(write_end, nullptr));
  }
  // The loop ends when ReadFile fails, which happens once every writing handle is closed, so this
  // process must close its own first or the read never returns.
  std::string ReadToEnd() {
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
    return text;
  }

  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
};

}  // namespace

CapturedProgram RunProgramThroughPipes(const std::string& program, const std::wstring& argument_text) {
  InheritedPipe out, err;
  StandardHandles handles{out.write_end, err.write_end};
  StartedProgram started(program, L"\"" + Wide(program) + L"\" " + argument_text, &handles);
  // Only the program holds the writing ends now, so each read ends when it does.
  out.CloseWriteEnd();
  err.CloseWriteEnd();
  CapturedProgram captured;
  // The answers write all of standard output before standard error.
  captured.out = out.ReadToEnd();
  captured.err = err.ReadToEnd();
  // Waiting comes after reading, since a program blocked on a full pipe would never exit. The 30
  // seconds therefore start only when both pipes have ended.
  captured.ended = started.Wait(std::chrono::milliseconds(30000));
  return captured;
}

ProgramResult RunProgramWithoutHandles(const std::string& program, const std::wstring& argument_text) {
  // Passing the address of an empty struct differs from passing no pointer, which would give the
  // program the default handles and console.
  StandardHandles none;
  StartedProgram started(program, L"\"" + Wide(program) + L"\" " + argument_text, &none);
  return started.Wait(std::chrono::milliseconds(30000));
}

UdpListener::UdpListener(std::uint16_t port) {
  StartWinsock();
  SOCKET handle = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (handle == INVALID_SOCKET) FailSocket("socket");
  handle_ = static_cast<std::intptr_t>(handle);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) FailSocket("bind");
  int length = sizeof address;
  // With port 0 the system picks a free port at bind, so the real number has to be read back here.
  if (getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length) != 0) FailSocket("getsockname");
  port_ = ntohs(address.sin_port);
}

UdpListener::~UdpListener() { closesocket(static_cast<SOCKET>(handle_)); }

std::optional<std::vector<std::uint8_t>> UdpListener::Receive(std::chrono::milliseconds timeout) {
  SOCKET handle = static_cast<SOCKET>(handle_);
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(handle, &readable);
  timeval wait{};
  wait.tv_sec = static_cast<long>(timeout.count() / 1000);
  // The timeout is split into whole seconds and microseconds: 1500 ms gives 1 and 500000.
  wait.tv_usec = static_cast<long>((timeout.count() % 1000) * 1000);
  int ready = select(0, &readable, nullptr, nullptr, &wait);
  if (ready == SOCKET_ERROR) FailSocket("select");
  if (ready == 0) return std::nullopt;
  // Larger than any UDP payload over IPv4, so no datagram is cut off. An empty datagram yields an
  // empty vector, distinct from the nullopt of a timeout.
  std::vector<std::uint8_t> datagram(65536);
  int got = recv(handle, reinterpret_cast<char*>(datagram.data()), static_cast<int>(datagram.size()), 0);
  if (got == SOCKET_ERROR) FailSocket("recv");
  datagram.resize(static_cast<std::size_t>(got));
  return datagram;
}

}  // namespace vorbaxen::testing
