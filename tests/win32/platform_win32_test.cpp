/*
 * Holds the Windows side of the platform layer to the behaviour of the running system: command
 * line text, code pages, files, paths, environment, clock and UDP. Many tests walk a table of
 * cases and put the case's title or number in the trace, so that a failure names its row. The file
 * tests work on real files in a temporary directory made for them and judge a call by what the
 * disk holds afterwards. The UDP tests set a socket against a listener on the loopback address,
 * where both delivery and refusal can be observed.
 */
#include <gtest/gtest.h>

#include <optional>

#include "core/run_failure.h"
#include "platform/platform.h"
#include "platform/win32/platform_win32.h"
#include "win32_test_support.h"

namespace vorbaxen::testing {
namespace {

using platform::win32::ArgumentTextFromCommandLine;

TEST(CommandLineText, LeavesOutTheProgramsNameAndTheBlanksAfterItAndKeepsTheRestExactly) {
  struct Case {
    const char* title;
    std::wstring command_line;
    std::wstring argument_text;
  };
  const Case cases[] = {
      {"plain name", L"vorbaxen.exe C:\\Data linkDown 12 3", L"C:\\Data linkDown 12 3"},
      {"quoted name with blanks", L"\"C:\\Net Tools\\vorbaxen.exe\" C:\\Data linkDown 12 3", L"C:\\Data linkDown 12 3"},
      {"blanks and tabs after the name", L"vorbaxen.exe \t  \tC:\\Data linkDown 12 3", L"C:\\Data linkDown 12 3"},
      {"tab ends an unquoted name", L"vorbaxen.exe\tC:\\Data linkDown 12 3", L"C:\\Data linkDown 12 3"},
      {"text right after the closing quote", L"\"vorbaxen.exe\"C:\\Data linkDown", L"C:\\Data linkDown"},
      {"runs of blanks inside and at the end are kept", L"v.exe a  b\t\tc   ", L"a  b\t\tc   "},
      {"quotes of every kind are kept", L"v.exe \"C:\\My Data\\\" \u201Cx y\u201D 12 3",
       L"\"C:\\My Data\\\" \u201Cx y\u201D 12 3"},
      {"a quote inside an unquoted name does not open one", L"v\"x y.exe a b", L"y.exe a b"},
      {"name alone", L"vorbaxen.exe", L""},
      {"name and blanks alone", L"\"vorbaxen.exe\"   ", L""},
      {"quoted name never closed", L"\"C:\\Net Tools\\vorbaxen.exe a b", L""},
      {"empty command line", L"", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(std::wstring(ArgumentTextFromCommandLine(c.command_line)), c.argument_text);
  }
}

// Bytes 147 and 148 are 0x93 and 0x94. In 932 they are lead bytes and in 65001 continuation bytes,
// so neither stands for a character alone, and the expected result falls back to the curly quotes
// that 1252 has there.
TEST(CodePage, QuotesAreTheCharactersOfBytes147And148) {
  struct Case {
    UINT code_page;
    // The character of byte 147 comes first, then that of byte 148; the comparison depends on this
    // order.
    std::array<char32_t, 2> quotes;
  };
  const Case cases[] = {
      {1252, {U'\u201C', U'\u201D'}},
      {1251, {U'\u201C', U'\u201D'}},
      // A single-byte code page with other characters there: the quotes are
      // read from the code page, not assumed.
      {437, {U'\u00F4', U'\u00F6'}},
      // A multi-byte code page has no characters of their own for them.
      {932, {U'\u201C', U'\u201D'}},
      {65001, {U'\u201C', U'\u201D'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code_page);
    EXPECT_EQ(platform::win32::CodePageQuotesFor(c.code_page), c.quotes);
  }
}

// One default character replaces one character, not one byte: the two characters of the "several"
// case take six bytes in UTF-8 and come out as two question marks.
TEST(CodePage, LogTextIn1252TurnsACharacterOutsideItIntoTheDefaultCharacter) {
  struct Case {
    const char* title;
    std::string utf8;
    std::string encoded;
  };
  // The expected literal is split before its "e" because a hex escape takes in every hex digit
  // that follows: \xDFe would be read as one number.
  const Case cases[] = {
      {"ASCII unchanged", "CommandLine = C:\\Data linkDown 12 3\r\n", "CommandLine = C:\\Data linkDown 12 3\r\n"},
      {"characters of 1252", "Gr\u00FC\u00DFe \u20AC \u201Cx\u201D", "Gr\xFC\xDF" "e \x80 \x93x\x94"},
      // No best fit: a look-alike ("A") would misstate what was received.
      {"outside 1252", "A\u0100B", "A?B"},
      {"outside 1252, several", "\u65E5\u672C", "??"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(platform::win32::EncodeForCodePage(c.utf8, 1252), c.encoded);
  }
}

// Both characters lie outside 1252, so a replacement would show. WideCharToMultiByte refuses a
// default character for CP_UTF8, which is why this code page needs a case of its own.
TEST(CodePage, Utf8AsTheCodePageLeavesTheTextAlone) {
  EXPECT_EQ(platform::win32::EncodeForCodePage("A\u0100\u65E5", CP_UTF8), "A\u0100\u65E5");
}

TEST(CodePage, TheLogEncodingIsTheAnsiCodePage) {
  // This comparison holds whatever code page the machine has; the literal bytes below can be
  // expected only where it is 1252.
  EXPECT_EQ(platform::ToLogEncoding("x\u00E9\u0100"), platform::win32::EncodeForCodePage("x\u00E9\u0100", GetACP()));
  if (GetACP() == 1252) {
    EXPECT_EQ(platform::ToLogEncoding("x\u00E9\u0100"), "x\xE9?");
  }
}

// The hidden, system and directory attributes each make a file count as absent, while read-only
// and archive do not. Hidden together with read-only is still absent.
TEST(Files, OnlyAnOrdinaryFileCountsAsPresent) {
  struct Case {
    const char* title;
    bool directory;
    DWORD attributes;
    bool present;
  };
  const Case cases[] = {
      {"ordinary", false, FILE_ATTRIBUTE_NORMAL, true},
      {"archive", false, FILE_ATTRIBUTE_ARCHIVE, true},
      {"read-only", false, FILE_ATTRIBUTE_READONLY, true},
      {"hidden", false, FILE_ATTRIBUTE_HIDDEN, false},
      {"system", false, FILE_ATTRIBUTE_SYSTEM, false},
      {"hidden and read-only", false, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY, false},
      {"directory", true, FILE_ATTRIBUTE_DIRECTORY, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    TempDir dir;
    std::string path = dir / "debug2me.txt";
    if (c.directory) {
      // A directory carries its attribute from its creation, so the attribute steps below are for
      // files alone.
      ASSERT_TRUE(CreateDirectoryW(Wide(path).c_str(), nullptr));
    } else {
      WriteFile(path, "");
      // The other attributes first: wine keeps them beside the file and can
      // no longer store them there once the file is read-only.
      SetAttributes(path, c.attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
      // The second call sets the full combination, so read-only goes on last.
      SetAttributes(path, c.attributes);
      // FILE_ATTRIBUTE_NORMAL only means that no other attribute is set, so it is not demanded
      // back; for the ordinary file the wanted set is 0. For the rest the check proves that the
      // attributes took, since otherwise a hidden case would test a plain file.
      DWORD wanted = c.attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL);
      ASSERT_EQ(GetFileAttributesW(Wide(path).c_str()) & wanted, wanted);
    }
    EXPECT_EQ(platform::IsOrdinaryFile(path), c.present);
  }
}

TEST(Files, AMissingFileIsAbsentAndNotCreated) {
  TempDir dir;
  EXPECT_FALSE(platform::IsOrdinaryFile(dir / "debug2me.txt"));
  // Asking must leave no trace: a check that opened the file with creation allowed would be caught
  // here.
  EXPECT_FALSE(Exists(dir / "debug2me.txt"));
}

TEST(Files, AppendingCreatesAMissingFileAndKeepsWhatAFileHolds) {
  TempDir dir;
  std::string path = dir / "debug2me.txt";
  platform::AppendToFile(path, "first\r\n", platform::NewFileAccess::OwnerWrites);
  EXPECT_EQ(ReadFile(path), "first\r\n");
  // The second text is 8 bytes and the first 7, so a write that began at offset 0 would leave only
  // "second" and its line end.
  platform::AppendToFile(path, "second\r\n", platform::NewFileAccess::OwnerWrites);
  EXPECT_EQ(ReadFile(path), "first\r\nsecond\r\n");
}

// A start-up block's append: to a file that is there, never making one.
TEST(Files, AppendingToAnExistingFileOnlyNeverCreatesOne) {
  TempDir dir;
  std::string path = dir / "debug2me.txt";
  // A missing file is an ordinary answer here, told by false and not by a RunFailure.
  EXPECT_FALSE(platform::AppendToExistingFile(path, "block\r\n"));
  EXPECT_FALSE(Exists(path));
  WriteFile(path, "first\r\n");
  EXPECT_TRUE(platform::AppendToExistingFile(path, "second\r\n"));
  EXPECT_EQ(ReadFile(path), "first\r\nsecond\r\n");
}

// A hidden file counts as absent to IsOrdinaryFile, yet AppendToFile must still write to it.
// CreateFileW with CREATE_ALWAYS is denied on a hidden file when the attribute is not passed
// along, so the way the file is opened matters.
TEST(Files, AppendingToAHiddenFileWorks) {
  TempDir dir;
  std::string path = dir / "debug2me.txt";
  WriteFile(path, "old\r\n");
  SetAttributes(path, FILE_ATTRIBUTE_HIDDEN);
  platform::AppendToFile(path, "new\r\n", platform::NewFileAccess::OwnerWrites);
  EXPECT_EQ(ReadFile(path), "old\r\nnew\r\n");
}

TEST(Files, AReadOnlyFileOrADirectoryCannotBeAppendedToAndStaysAsItWas) {
  TempDir dir;
  std::string read_only = dir / "read-only.txt";
  WriteFile(read_only, "old\r\n");
  SetAttributes(read_only, FILE_ATTRIBUTE_READONLY);
  try {
    platform::AppendToFile(read_only, "new\r\n", platform::NewFileAccess::OwnerWrites);
    ADD_FAILURE() << "appending to a read-only file succeeded";
  } catch (const RunFailure& failure) {
    // The message has to name the call and the path; the system's own text after the colon is not
    // compared.
    EXPECT_NE(std::string(failure.what()).find("CreateFileW(" + read_only + "): "), std::string::npos)
        << failure.what();
  }
  EXPECT_EQ(ReadFile(read_only), "old\r\n");

  std::string directory = dir / "debug2me.txt";
  ASSERT_TRUE(CreateDirectoryW(Wide(directory).c_str(), nullptr));
  EXPECT_THROW(platform::AppendToFile(directory, "new\r\n", platform::NewFileAccess::OwnerWrites), RunFailure);
}

// A symbolic link in the log's place counts as absent and is not written
// through. Making one takes a privilege or developer mode on Windows, and
// wine 8 makes none at all (it reports success and leaves no link); where no
// link comes to be there is nothing to try.
TEST(Files, ASymbolicLinkInTheLogsPlaceIsAbsentAndNotWrittenThrough) {
  TempDir dir;
  std::string victim = dir / "victim.txt";
  WriteFile(victim, "kept\r\n");
  std::string link = dir / "debug2me.txt";
  // The flag lets an unprivileged user make the link in developer mode. A Windows that does not
  // know the flag refuses the call, so the plain call is tried next.
  if (!CreateSymbolicLinkW(Wide(link).c_str(), Wide(victim).c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    CreateSymbolicLinkW(Wide(link).c_str(), Wide(victim).c_str(), 0);
  }
  // GetFileAttributesW describes the link itself and not its target. The reparse bit therefore
  // tells whether a link exists, whatever the creating calls returned.
  DWORD attributes = GetFileAttributesW(Wide(link).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    GTEST_SKIP() << "no symbolic link can be made here";
  }
  EXPECT_FALSE(platform::IsOrdinaryFile(link));
  EXPECT_THROW(platform::AppendToFile(link, "new\r\n", platform::NewFileAccess::OwnerWrites), RunFailure);
  // Catches a write that reached the target before the failure was raised.
  EXPECT_EQ(ReadFile(victim), "kept\r\n");
}

TEST(Paths, NamesAreJoinedWithOneBackslashWhateverTheDirectoryEndsWith) {
  EXPECT_EQ(platform::JoinPath("C:\\NetTools", "debug2me.txt"), "C:\\NetTools\\debug2me.txt");
  EXPECT_EQ(platform::JoinPath("C:\\", "debug2me.txt"), "C:\\\\debug2me.txt");
}

TEST(Paths, TheProgramDirectoryIsTheDirectoryOfTheRunningFile) {
  wchar_t module[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, module, MAX_PATH);
  ASSERT_GT(length, 0u);
  std::string file = Utf8(std::wstring(module, length));
  std::optional<std::string> directory = platform::ProgramDirectory();
  ASSERT_TRUE(directory);
  // The directory comes without its last backslash, as JoinPath adds one.
  EXPECT_EQ(*directory, file.substr(0, file.rfind('\\')));
  EXPECT_NE(directory->back(), '\\');
}

// An empty value and an unset one must stay apart. GetEnvironmentVariableW returns 0 for both, and
// only the last error tells them apart.
TEST(Environment, UnsetSetAndEmptyAreTold) {
  ASSERT_TRUE(SetEnvironmentVariableW(L"VORBAXEN_TEST_VALUE", L"gr\u00FCn"));
  EXPECT_EQ(platform::EnvironmentValue("VORBAXEN_TEST_VALUE"), std::optional<std::string>("gr\u00FCn"));
  ASSERT_TRUE(SetEnvironmentVariableW(L"VORBAXEN_TEST_VALUE", L""));
  EXPECT_EQ(platform::EnvironmentValue("VORBAXEN_TEST_VALUE"), std::optional<std::string>(""));
  ASSERT_TRUE(SetEnvironmentVariableW(L"VORBAXEN_TEST_VALUE", nullptr));
  EXPECT_EQ(platform::EnvironmentValue("VORBAXEN_TEST_VALUE"), std::nullopt);
  // A long value must come back whole, not cut to the size of a first buffer.
  std::wstring long_value(1000, L'x');
  ASSERT_TRUE(SetEnvironmentVariableW(L"VORBAXEN_TEST_VALUE", long_value.c_str()));
  EXPECT_EQ(platform::EnvironmentValue("VORBAXEN_TEST_VALUE"), std::optional<std::string>(std::string(1000, 'x')));
}

TEST(Clock, TheTimeSeparatorIsTheUsersOne) {
  wchar_t separator[8] = {};
  // The returned length counts the closing null, so more than 1 means at least one character.
  ASSERT_GT(GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_STIME, separator, 8), 1);
  EXPECT_EQ(platform::TimeSeparator(), Utf8(separator));
}

TEST(Udp, ADatagramReachesALoopbackListenerThroughWinsock) {
  UdpListener listener;
  platform::UdpSocket socket = platform::UdpSocket::Open();
  // Zero bytes and bytes above 0x7F would be lost or changed if the datagram were handled as text.
  const std::vector<std::uint8_t> datagram = {0x30, 0x03, 0x02, 0x01, 0x00, 0xFF, 0x00, 0x80};
  // The address is a number in host order: 0x7F000001 is 127.0.0.1.
  socket.SendTo(0x7F000001, listener.port(), datagram);
  std::optional<std::vector<std::uint8_t>> received = listener.Receive(std::chrono::milliseconds(5000));
  ASSERT_TRUE(received);
  EXPECT_EQ(Hex(*received), Hex(datagram));
  socket.Close();
  EXPECT_FALSE(socket.IsOpen());
  // Closing a closed socket must do nothing.
  socket.Close();
}

// Whether the system reports, within a pause's length, that the datagram
// found nobody; looked at every 20 ms, as a run looks.
bool RefusedWithinASecond(platform::UdpSocket& socket) {
  // 50 slices of 20 ms make the second; the first report ends the wait early.
  for (int slice = 0; slice < 50; ++slice) {
    Sleep(20);
    if (socket.DeliveryRefused()) return true;
  }
  return false;
}

TEST(Udp, ADatagramThatFindsNobodyIsReportedEvenIfAReceiverAppearsLater) {
  std::uint16_t port = 0;
  {
    // The listener lives only in this block. It yields a port number that was just free to bind
    // and has no receiver once the block ends.
    UdpListener taken;
    port = taken.port();
  }
  const std::vector<std::uint8_t> datagram = {0x30, 0x00};
  for (bool receiver_appears : {false, true}) {
    SCOPED_TRACE(receiver_appears ? "a receiver appears after the send" : "nothing listens");
    platform::UdpSocket socket = platform::UdpSocket::Open();
    socket.SendTo(0x7F000001, port, datagram);
    std::optional<UdpListener> late;
    if (receiver_appears) {
      // The pause lets the refusal happen before the port is bound, so the report has to outlast
      // the receiver's arrival.
      Sleep(20);
      late.emplace(port);
    }
    EXPECT_TRUE(RefusedWithinASecond(socket));
    if (late) {
      // UDP keeps nothing for a receiver that comes later, so the report of a lost datagram was
      // right.
      EXPECT_FALSE(late->Receive(std::chrono::milliseconds(50)));
    }
  }
  // A datagram that a receiver got is never reported.
  UdpListener listener;
  platform::UdpSocket socket = platform::UdpSocket::Open();
  socket.SendTo(0x7F000001, listener.port(), datagram);
  EXPECT_FALSE(RefusedWithinASecond(socket));
  // Shows that the silence above meant delivery and not a datagram lost unnoticed.
  EXPECT_TRUE(listener.Receive(std::chrono::milliseconds(1000)));
}

TEST(Udp, SendingOnAClosedSocketFailsWithTheCallsName) {
  platform::UdpSocket socket = platform::UdpSocket::Open();
  // The move hands the open socket over and leaves the source closed, which the send below relies
  // on.
  platform::UdpSocket moved = std::move(socket);
  EXPECT_FALSE(socket.IsOpen());
  EXPECT_TRUE(moved.IsOpen());
  try {
    const std::vector<std::uint8_t> datagram = {1};
    socket.SendTo(0x7F000001, 9, datagram);
    ADD_FAILURE() << "sending on a closed socket succeeded";
  } catch (const RunFailure& failure) {
    // Searching backwards from position 0 matches only at the very start. The name is connect
    // because that is the call in SendTo that fails first.
    EXPECT_EQ(std::string(failure.what()).rfind("connect: ", 0), 0u) << failure.what();
  }
}

}  // namespace
}  // namespace vorbaxen::testing
