// The Windows implementation of the platform contract. This file must contain
// only Win32 code (kernel32, user32, ws2_32, shell32); nothing outside
// src/platform may depend on what is done here.

#include "platform/win32/platform_win32.h"

// After the wrapper, so that Winsock's own include of <windows.h> gets its
// settings; the lean <windows.h> does not pull in the old winsock.h.
#include <winsock2.h>
// CommandLineToArgvW.
#include <shellapi.h>

#include <utility>
#include <vector>

#include "core/run_failure.h"
#include "core/text.h"
#include "platform/platform.h"

namespace vorbaxen::platform {

namespace win32 {

std::string SystemMessage(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                    FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text;
  if (length != 0 && buffer != nullptr) text.assign(buffer, length);
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  std::string number = "error 0x";
  AppendHex(number, code, 8, HexLetters::Capital);
  if (text.empty()) return number;
  return Utf8FromWide(text) + " (" + number + ")";
}

void RaiseFailure(const std::string& call, DWORD error) { throw RunFailure(call + ": " + SystemMessage(error)); }

namespace {

HWND g_main_window = nullptr;

// The window is never shown and handles nothing but its own end. Its messages
// are dispatched only inside DispatchPendingEvents, so a close request never
// cuts a log block in half.
LRESULT CALLBACK MainWindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CLOSE:
    case WM_DESTROY:
      ExitProcess(kCloseRequestStatus);
    case WM_ENDSESSION:
      // FALSE tells that a shutdown was cancelled: the session goes on, and so
      // does the run.
      if (wparam) ExitProcess(kCloseRequestStatus);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

HWND CreateMainWindow() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = MainWindowProcedure;
  window_class.hInstance = instance;
  window_class.lpszClassName = kMainWindowClass;
  if (!RegisterClassExW(&window_class)) return nullptr;
  // A top-level window, not a message-only one: only top-level windows hear
  // of the end of the session. Without WS_VISIBLE it stays hidden.
  return CreateWindowExW(0, kMainWindowClass, kMainWindowClass, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                         CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, nullptr);
}

}  // namespace

HWND MainWindow() { return g_main_window; }

}  // namespace win32

namespace {

using win32::RaiseFailure;
using win32::SystemMessage;
using win32::Utf8FromWide;
using win32::WideFromUtf8;

std::string g_argument_text;

// Closes a kernel handle on every path out of a scope.
class ScopedHandle {
 public:
  explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.release()) {}
  ScopedHandle& operator=(ScopedHandle&&) = delete;
  ~ScopedHandle() {
    if (IsValid()) CloseHandle(handle_);
  }
  bool IsValid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }
  HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

 private:
  HANDLE handle_;
};

}  // namespace

void StartProcess(int, char**) {
  // Windows hands the program one command line, not words: what the caller
  // wrote after the program's name is kept exactly, quotes and all.
  g_argument_text = Utf8FromWide(win32::ArgumentTextFromCommandLine(GetCommandLineW()));
  // Without the window the run still does its job; only a close request then
  // cannot reach it.
  win32::g_main_window = win32::CreateMainWindow();
}

std::optional<std::vector<std::string>> ConsoleWords(int, char**) {
  // Split as the C runtime splits a program's arguments, which is how a
  // caller quotes them; a run keeps the raw text instead (StartProcess).
  int count = 0;
  LPWSTR* split = CommandLineToArgvW(GetCommandLineW(), &count);
  // Unsplittable, the command line is a run's, which needs no split.
  if (split == nullptr) return std::nullopt;
  std::vector<std::string> words;
  for (int i = 1; i < count; ++i) words.push_back(Utf8FromWide(split[i]));
  LocalFree(split);
  return words;
}

namespace {

bool HasStandardHandle(DWORD which) {
  HANDLE stream = GetStdHandle(which);
  return stream != nullptr && stream != INVALID_HANDLE_VALUE;
}

}  // namespace

void StartConsoleAnswer() {
  // A program of the GUI subsystem has standard handles only where its
  // caller handed them over (a pipe or a file, as a monitoring agent does for
  // its plugins). Without any, the answer goes to the console of the caller,
  // if it has one (a command prompt), and otherwise nowhere: the exit status
  // is then the whole answer.
  if (HasStandardHandle(STD_OUTPUT_HANDLE) || HasStandardHandle(STD_ERROR_HANDLE)) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    if (HasStandardHandle(which)) continue;
    HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
    // Held until the process ends, as the standard handle it becomes.
    if (console != INVALID_HANDLE_VALUE) SetStdHandle(which, console);
  }
}

namespace {

void WriteAll(DWORD which, std::string_view text) {
  // Neither handed over nor found in a console: see StartConsoleAnswer.
  if (!HasStandardHandle(which)) return;
  HANDLE stream = GetStdHandle(which);
  while (!text.empty()) {
    DWORD written = 0;
    if (!WriteFile(stream, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) {
      RaiseFailure("WriteFile", GetLastError());
    }
    if (written == 0) throw RunFailure("WriteFile: nothing was written");
    text.remove_prefix(written);
  }
}

}  // namespace

void WriteStandardOutput(std::string_view text) { WriteAll(STD_OUTPUT_HANDLE, text); }

void WriteStandardError(std::string_view text) { WriteAll(STD_ERROR_HANDLE, text); }

std::optional<std::string> ProgramDirectory() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::nullopt;
    if (length < buffer.size()) {
      buffer.resize(length);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  std::size_t separator = buffer.find_last_of(L"\\/");
  if (separator == std::wstring::npos) return std::nullopt;
  std::wstring directory = buffer.substr(0, separator);
  // A drive root keeps its backslash: "C:\", never "C:", which would name the
  // drive's current directory.
  if (directory.size() == 2 && directory[1] == L':') directory += L'\\';
  return Utf8FromWide(directory);
}

CommandLineArguments ReadCommandLineArguments() { return CommandLineArguments{{}, g_argument_text}; }

std::string JoinPath(std::string_view directory, std::string_view name) {
  std::string path(directory);
  path += '\\';
  path += name;
  return path;
}

void EndProcess(int status) { ExitProcess(static_cast<UINT>(status)); }

std::int64_t MonotonicNanoseconds() {
  // The performance counter is monotonic and steady; its frequency is fixed
  // at boot. Split into whole seconds and the rest, so that the product with
  // 10^9 cannot overflow however long the system has been up.
  static const std::int64_t frequency = [] {
    LARGE_INTEGER value{};
    QueryPerformanceFrequency(&value);
    return static_cast<std::int64_t>(value.QuadPart);
  }();
  LARGE_INTEGER counter{};
  QueryPerformanceCounter(&counter);
  const std::int64_t ticks = static_cast<std::int64_t>(counter.QuadPart);
  return ticks / frequency * 1'000'000'000 + ticks % frequency * 1'000'000'000 / frequency;
}

void SleepUntil(std::int64_t monotonic_nanoseconds) {
  // Sleep counts whole milliseconds from the moment it is called: round the
  // rest up, and sleep again for whatever the timer's coarse tick left over.
  for (;;) {
    const std::int64_t remaining = monotonic_nanoseconds - MonotonicNanoseconds();
    if (remaining <= 0) return;
    Sleep(static_cast<DWORD>((remaining + 999'999) / 1'000'000));
  }
}

void DispatchPendingEvents() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

std::array<char32_t, 2> CodePageQuotes() { return win32::CodePageQuotesFor(CP_ACP); }

std::string ToLogEncoding(std::string_view utf8) { return win32::EncodeForCodePage(utf8, GetACP()); }

bool IsOrdinaryFile(const std::string& path) {
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW(WideFromUtf8(path).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  // The normal attribute filter: hidden and system files, and directories,
  // are not found by it; read-only and archive files are. A reparse point
  // (a symbolic link, a junction) counts as absent too: the log is the entry
  // itself, never what it leads to.
  constexpr DWORD kNotOrdinary =
      FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  return (found.dwFileAttributes & kNotOrdinary) == 0;
}

namespace {

// Opens the log for appending with the disposition given (OPEN_ALWAYS
// creates a missing file, OPEN_EXISTING does not) and refuses what is no
// ordinary file of its own. An invalid handle where the file is missing and
// was not to be made.
ScopedHandle OpenForAppend(const std::string& path, DWORD disposition) {
  // Others may read and append meanwhile; appending only, every write goes to
  // the end of the file, so blocks of runs at the same time never interleave.
  // A reparse point in the log's place is opened as itself, not followed,
  // and then refused: someone who may write the program's directory must not
  // lead the run to write another file.
  ScopedHandle file(CreateFileW(WideFromUtf8(path).c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.IsValid()) {
    DWORD error = GetLastError();
    if (disposition == OPEN_EXISTING && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)) {
      return file;
    }
    RaiseFailure("CreateFileW(" + path + ")", error);
  }
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(file.get(), &information)) {
    RaiseFailure("GetFileInformationByHandle(" + path + ")", GetLastError());
  }
  constexpr DWORD kNotAFileOfItsOwn = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY;
  if (GetFileType(file.get()) != FILE_TYPE_DISK || (information.dwFileAttributes & kNotAFileOfItsOwn) != 0) {
    throw RunFailure("CreateFileW(" + path + "): not an ordinary file");
  }
  return file;
}

// Appends the bytes with one write to the log opened with the disposition
// given. Returns false, with nothing written, where the file is missing and
// was not to be made.
bool AppendWithDisposition(const std::string& path, std::string_view bytes, DWORD disposition) {
  ScopedHandle file = OpenForAppend(path, disposition);
  if (!file.IsValid()) return false;
  DWORD written = 0;
  if (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
    RaiseFailure("WriteFile(" + path + ")", GetLastError());
  }
  if (written != bytes.size()) {
    throw RunFailure("WriteFile(" + path + "): wrote " + std::to_string(written) + " of " +
                     std::to_string(bytes.size()) + " bytes");
  }
  if (!CloseHandle(file.release())) RaiseFailure("CloseHandle(" + path + ")", GetLastError());
  return true;
}

}  // namespace

bool CheckAppendable(const std::string& path) {
  ScopedHandle file = OpenForAppend(path, OPEN_EXISTING);
  if (!file.IsValid()) return false;
  if (!CloseHandle(file.release())) RaiseFailure("CloseHandle(" + path + ")", GetLastError());
  return true;
}

// The file's access comes from its directory's inherited permissions, as for
// every other file there; the access asked for changes nothing.
void AppendToFile(const std::string& path, std::string_view bytes, NewFileAccess /*access*/) {
  AppendWithDisposition(path, bytes, OPEN_ALWAYS);
}

bool AppendToExistingFile(const std::string& path, std::string_view bytes) {
  return AppendWithDisposition(path, bytes, OPEN_EXISTING);
}

DateTime LocalNow() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return DateTime{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

std::string TimeSeparator() {
  wchar_t separator[8] = {};
  int length = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_STIME, separator, 8);
  if (length <= 1) return ":";
  return Utf8FromWide(std::wstring_view(separator, static_cast<std::size_t>(length - 1)));
}

std::uint32_t UptimeHundredths() { return static_cast<std::uint32_t>(GetTickCount64() / 10); }

std::optional<std::string> EnvironmentValue(const char* name) {
  std::wstring wide_name = WideFromUtf8(name);
  std::wstring value(64, L'\0');
  for (;;) {
    // A variable that is set and empty gives 0 as well, but leaves the last
    // error untouched.
    SetLastError(ERROR_SUCCESS);
    DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (length < value.size()) {
      value.resize(length);
      return Utf8FromWide(value);
    }
    value.resize(length);
  }
}

}  // namespace vorbaxen::platform
