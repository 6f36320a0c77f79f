/*
 * Feeds raw Windows command lines through the two steps that turn them into argument slots:
 * cutting off the program's name, then splitting the rest at blanks and quotes. A table pairs each
 * line with the four slots expected.
 */
#include <gtest/gtest.h>

#include "args/command_line.h"
#include "platform/win32/platform_win32.h"
#include "win32_test_support.h"

// The splitter fed as on Windows: a raw command line less the program's name,
// with the quote characters of code page 1252.

namespace vorbaxen::testing {
namespace {

ArgumentSlots SplitRaw(const std::wstring& command_line) {
  std::string text = Utf8(std::wstring(platform::win32::ArgumentTextFromCommandLine(command_line)));
  return SplitArguments(text, platform::win32::CodePageQuotesFor(1252));
}

// One blank ends a slot, so in "C:\Data  linkDown 12 3" the second blank closes an empty slot 2,
// linkDown moves to slot 3 and slot 4 takes "12 3" whole. Opening and closing quotes need not be
// the same character, and a tab inside quotes is kept.
TEST(CommandLineWin32, RawCommandLinesSplitIntoTheFourSlots) {
  struct Case {
    const char* title;
    std::wstring command_line;
    ArgumentSlots slots;
  };
  const Case cases[] = {
      {"base case", L"vorbaxen.exe C:\\Data linkDown 12 3", {"C:\\Data", "linkDown", "12", "3"}},
      {"quoted program name and blanks after it",
       L"\"C:\\Net Tools\\vorbaxen.exe\" \t C:\\Data linkDown 12 3",
       {"C:\\Data", "linkDown", "12", "3"}},
      {"path in U+0022", L"v.exe \"C:\\My Data\\\" linkDown 12 3", {"C:\\My Data\\", "linkDown", "12", "3"}},
      {"path in the code page's quotes", L"v.exe \u201CC:\\My Data\u201D linkDown 12 3",
       {"C:\\My Data", "linkDown", "12", "3"}},
      {"mixed quotes", L"v.exe \u201DC:\\My\tData\" linkDown 12 3", {"C:\\My\tData", "linkDown", "12", "3"}},
      {"two blanks inside the arguments still leave an empty slot", L"v.exe C:\\Data  linkDown 12 3",
       {"C:\\Data", "", "linkDown", "12 3"}},
      {"slot 4 takes the rest", L"v.exe C:\\Data linkDown 12 3 7 ", {"C:\\Data", "linkDown", "12", "3 7 "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(SplitRaw(c.command_line), c.slots);
  }
}

}  // namespace
}  // namespace vorbaxen::testing
