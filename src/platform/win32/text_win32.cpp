// The Windows platform's texts: the arguments within the command line, UTF-8
// to and from the wide characters of the Win32 calls, and the ANSI code page
// the log is written in. This file must contain only Win32 code; nothing
// outside src/platform may depend on what is done here.

#include "platform/win32/platform_win32.h"

#include <array>
#include <string>
#include <string_view>

namespace vorbaxen::platform::win32 {

namespace {

constexpr std::array<char32_t, 2> kTypographicQuotes = {U'\u201C', U'\u201D'};

bool IsBlankOrTab(wchar_t c) { return c == L' ' || c == L'\t'; }

}  // namespace

std::wstring_view ArgumentTextFromCommandLine(std::wstring_view command_line) {
  std::size_t position = 0;
  if (!command_line.empty() && command_line.front() == L'"') {
    std::size_t closing = command_line.find(L'"', 1);
    position = closing == std::wstring_view::npos ? command_line.size() : closing + 1;
  } else {
    while (position < command_line.size() && !IsBlankOrTab(command_line[position])) ++position;
  }
  while (position < command_line.size() && IsBlankOrTab(command_line[position])) ++position;
  return command_line.substr(position);
}

std::string Utf8FromWide(std::wstring_view wide) {
  if (wide.empty()) return {};
  int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                   nullptr);
  std::string utf8(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), length, nullptr,
                      nullptr);
  return utf8;
}

std::wstring WideFromUtf8(std::string_view utf8) {
  if (utf8.empty()) return {};
  int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
  return wide;
}

std::array<char32_t, 2> CodePageQuotesFor(UINT code_page) {
  CPINFO info{};
  if (!GetCPInfo(code_page, &info) || info.MaxCharSize != 1) return kTypographicQuotes;
  std::array<char32_t, 2> quotes = kTypographicQuotes;
  const char bytes[2] = {static_cast<char>(147), static_cast<char>(148)};
  for (std::size_t i = 0; i < 2; ++i) {
    wchar_t character = 0;
    if (MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, &bytes[i], 1, &character, 1) == 1) {
      quotes[i] = static_cast<char32_t>(character);
    }
  }
  return quotes;
}

std::string EncodeForCodePage(std::string_view utf8, UINT code_page) {
  if (code_page == CP_UTF8) return std::string(utf8);
  std::wstring wide = WideFromUtf8(utf8);
  if (wide.empty()) return {};
  // Without "best fit" a character the code page cannot hold becomes the
  // default character, instead of a look-alike that would misstate the text.
  DWORD flags = WC_NO_BEST_FIT_CHARS;
  int length = WideCharToMultiByte(code_page, flags, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                   nullptr, nullptr);
  if (length == 0 && GetLastError() == ERROR_INVALID_FLAGS) {
    flags = 0;
    length = WideCharToMultiByte(code_page, flags, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                 nullptr);
  }
  std::string encoded(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(code_page, flags, wide.data(), static_cast<int>(wide.size()), encoded.data(), length, nullptr,
                      nullptr);
  return encoded;
}

}  // namespace vorbaxen::platform::win32
