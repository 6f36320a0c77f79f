#pragma once

// What the files of the Windows platform share among themselves (the text
// conversions, the system's words for an error, the one failure they raise),
// which the ADO reader and the Windows tests use too. Only code that CMake
// builds for Windows alone includes this header.

#include <array>
#include <string>
#include <string_view>

#include "platform/win32/windows_support.h"

namespace vorbaxen::platform::win32 {

// The class name of the program's one hidden top-level window.
inline constexpr const wchar_t* kMainWindowClass = L"frmVorbaxen";

// The exit status of a run that a close, end-of-session or destroy message
// ended: the one a POSIX shell reports for a run that SIGTERM ended, so that
// a monitor's scripts read the same on both systems.
inline constexpr UINT kCloseRequestStatus = 128 + 15;

// The argument text of a raw command line as GetCommandLineW gives it: the
// program's name (a quoted name to its closing quote, else up to the first
// blank or tab) and the blanks and tabs after it are left out, and the rest is
// kept exactly as received.
std::wstring_view ArgumentTextFromCommandLine(std::wstring_view command_line);

std::string Utf8FromWide(std::wstring_view wide);
std::wstring WideFromUtf8(std::string_view utf8);

// The characters that the code page gives for the bytes 147 and 148; U+201C and
// U+201D for a multi-byte code page, which gives none.
std::array<char32_t, 2> CodePageQuotesFor(UINT code_page);

// A UTF-8 text in the code page; a character that the code page cannot hold
// becomes its default character.
std::string EncodeForCodePage(std::string_view utf8, UINT code_page);

// The system's words for an error code of GetLastError, WSAGetLastError or an
// HRESULT, without the trailing line break.
std::string SystemMessage(DWORD code);

// Raises RunFailure naming the failed call, with the system's words for why.
[[noreturn]] void RaiseFailure(const std::string& call, DWORD error);

// The hidden window that StartProcess made; nothing when it could not be made.
HWND MainWindow();

}  // namespace vorbaxen::platform::win32
