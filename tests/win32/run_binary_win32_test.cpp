#include <gtest/gtest.h>

#include <regex>

#include "platform/win32/platform_win32.h"
#include "win32_test_support.h"

// The real program, started with raw command lines, in a prefix whose ADO is
// the system's own. Wine's cannot reach a Jet database, so every run that gets
// past the command line fails in the database stage there.

namespace vorbaxen::testing {
namespace {

const char* const kStamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)";

std::regex Lines(const std::string& pattern) { return std::regex(pattern); }

std::string Literal(const std::string& text) {
  return std::regex_replace(text, std::regex(R"([.^$|()\\[\]{}*+?])"), R"(\$&)");
}

TEST(RunBinaryWin32, TooFewArgumentsEndInStageOneWithTheCommandLineAsReceived) {
  TempDir dir;
  std::string binary = InstallBinary(dir);

  // Blanks and a tab after the program's name are not part of the text.
  StartedProgram program(binary, L"\"" + Wide(binary) + L"\"  \t C:\\Data linkDown 12");
  ProgramResult result = program.Wait(std::chrono::milliseconds(30000));

  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_status, 1u);
  std::string log = ReadFile(dir / "debug2me.txt");
  EXPECT_TRUE(std::regex_match(log, Lines(std::string(kStamp) + " Argument Error\r\n"
                                                                "CommandLine = C:\\\\Data linkDown 12\r\n\r\n")))
      << log;
}

// As a monitoring agent runs a plugin: the standard handles are pipes, and
// the answer goes there, not to the log.
TEST(ConsoleAnswerWin32, HelpAndVersionAnswerThroughTheCallersPipesAndWriteNoLog) {
  struct Case {
    const wchar_t* words;
    const char* out;
  };
  const Case cases[] = {
      {L"--help", "Usage: vorbaxen DIRECTORY TRAPTYPE RECNO IFINDEX\n[^]*More: man vorbaxen\n"},
      {L"-h", "Usage: vorbaxen DIRECTORY TRAPTYPE RECNO IFINDEX\n[^]*"},
      {L"--version", "vorbaxen \\d+\\.\\d+\\.\\d+\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.words));
    TempDir dir;
    std::string binary = InstallBinary(dir);
    CapturedProgram answer = RunProgramThroughPipes(binary, c.words);
    ASSERT_FALSE(answer.ended.timed_out);
    EXPECT_EQ(answer.ended.exit_status, 0u);
    EXPECT_TRUE(std::regex_match(answer.out, std::regex(c.out))) << answer.out;
    EXPECT_EQ(answer.err, "");
    EXPECT_FALSE(Exists(dir / "debug2me.txt"));
  }
}

// Started from Explorer, say: no handles and no console to take. The answer
// then has nowhere to go, which is no failure of it: its status is the one it
// would have with somewhere to write.
TEST(ConsoleAnswerWin32, WithoutHandlesOrAConsoleAnAnswerEndsWithItsOwnStatusAndNoLog) {
  struct Case {
    const wchar_t* words;
    DWORD status;
  };
  const Case cases[] = {
      {L"--version", 0},
      {L"--show Z:\\nowhere linkDown 12 3", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.words));
    TempDir dir;
    std::string binary = InstallBinary(dir);
    ProgramResult result = RunProgramWithoutHandles(binary, c.words);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, c.status);
    EXPECT_FALSE(Exists(dir / "debug2me.txt"));
  }
}

// A usage error of --check is the plugin's UNKNOWN, as on Linux, and no run.
TEST(ConsoleAnswerWin32, CheckWithoutItsDirectoryIsUnknownThroughThePipes) {
  TempDir dir;
  std::string binary = InstallBinary(dir);
  CapturedProgram answer = RunProgramThroughPipes(binary, L"--check");
  ASSERT_FALSE(answer.ended.timed_out);
  EXPECT_EQ(answer.ended.exit_status, 3u);
  EXPECT_EQ(answer.out.rfind("VORBAXEN UNKNOWN - ", 0), 0u) << answer.out;
  EXPECT_FALSE(Exists(dir / "debug2me.txt"));
}

TEST(RunBinaryWin32, TheLogIsWrittenInTheAnsiCodePage) {
  if (GetACP() != 1252) GTEST_SKIP() << "the ANSI code page here is " << GetACP() << ", not 1252";
  TempDir dir;
  std::string binary = InstallBinary(dir);

  ProgramResult result = RunProgram(binary, L"C:\\D\u00E4t\u00E4\u0100 linkDown 12");

  EXPECT_EQ(result.exit_status, 1u);
  std::string log = ReadFile(dir / "debug2me.txt");
  EXPECT_NE(log.find("CommandLine = C:\\D\xE4t\xE4? linkDown 12\r\n"), std::string::npos) << log;
}

TEST(RunBinaryWin32, AReadOnlyLogEndsTheRunInStageOneAndStaysAsItWas) {
  TempDir dir;
  std::string binary = InstallBinary(dir);
  std::string log = dir / "debug2me.txt";
  WriteFile(log, "kept\r\n");
  SetAttributes(log, FILE_ATTRIBUTE_READONLY);
  {
    // Run by root, wine lets every file be written; Windows never does.
    HANDLE probe = CreateFileW(Wide(log).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe != INVALID_HANDLE_VALUE) {
      CloseHandle(probe);
      GTEST_SKIP() << "this system lets a read-only file be written (wine run by root)";
    }
  }

  ProgramResult result = RunProgram(binary, L"Z:\\nowhere linkDown 12 3");

  EXPECT_EQ(result.exit_status, 1u);
  EXPECT_EQ(ReadFile(log), "kept\r\n");
}

TEST(RunBinaryWin32, ADatabaseThatCannotBeOpenedEndsTheRunInStageTwo) {
  TempDir dir;
  std::string binary = InstallBinary(dir);
  WriteFile(dir / "debug2me.txt", "");

  ProgramResult result = RunProgram(binary, L"Z:\\nowhere\\ linkDown 12 3");

  ASSERT_FALSE(result.timed_out);
  std::string log = ReadFile(dir / "debug2me.txt");
  EXPECT_EQ(result.exit_status, 2u);
  std::string startup = std::string(kStamp) + "\r\n" + "App.Path    = " + Literal(dir.path()) +
                        "\r\n"
                        "CommandLine = Z:\\\\nowhere\\\\ linkDown 12 3\r\n"
                        "PathOrv     = Z:\\\\nowhere\r\n"
                        "TrapType    = linkDown\r\n"
                        "RecNo       = 12\r\n"
                        "IfIndex     = 3\r\n\r\n";
  std::string failure = std::string(kStamp) + " SQL Error, [^\r\n]+\r\n" + kStamp +
                        " DbConnString=Provider=Microsoft\\.Jet\\.OLEDB\\.4\\.0;Data Source=Z:\\\\nowhere\\\\Reports\\.mdb;"
                        "Persist Security Info=False\r\n" +
                        kStamp + " SqlString=\r\n\r\n";
  EXPECT_TRUE(std::regex_match(log, Lines(startup + failure))) << log;
}

// Hidden and system files, and a directory, named like the log count as
// absent: no start-up block goes to them, whatever else the run writes.
TEST(RunBinaryWin32, OnlyAnOrdinaryLogReceivesTheStartupBlock) {
  struct Case {
    const char* title;
    DWORD attributes;
    bool startup_block;
  };
  const Case cases[] = {
      {"ordinary", FILE_ATTRIBUTE_NORMAL, true},
      {"archive", FILE_ATTRIBUTE_ARCHIVE, true},
      {"hidden", FILE_ATTRIBUTE_HIDDEN, false},
      {"system", FILE_ATTRIBUTE_SYSTEM, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    TempDir dir;
    std::string binary = InstallBinary(dir);
    std::string log = dir / "debug2me.txt";
    WriteFile(log, "");
    SetAttributes(log, c.attributes);

    ProgramResult result = RunProgram(binary, L"Z:\\nowhere linkDown 12 3");

    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(ReadFile(log).find("App.Path    = ") != std::string::npos, c.startup_block) << ReadFile(log);
  }
}

TEST(RunBinaryWin32, ADirectoryNamedLikeTheLogReceivesNothing) {
  TempDir dir;
  std::string binary = InstallBinary(dir);
  std::string log = dir / "debug2me.txt";
  ASSERT_TRUE(CreateDirectoryW(Wide(log).c_str(), nullptr));

  ProgramResult result = RunProgram(binary, L"Z:\\nowhere linkDown 12");

  EXPECT_EQ(result.exit_status, 1u);
  EXPECT_EQ(GetFileAttributesW(Wide(log).c_str()) & FILE_ATTRIBUTE_DIRECTORY,
            static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
}

}  // namespace
}  // namespace vorbaxen::testing
