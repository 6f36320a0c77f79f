// Which command lines are requests at all, and the usage and version texts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/console_request.h"

namespace vorbaxen {
namespace {

TEST(ConsoleRequest, OnlyTheThreeWordsAloneAndALeadingShowAreRequests) {
  // Each of these must be left to the normal run. Spelling and case have to match exactly, --help,
  // -h and --version allow no word after them, and --show and --check count only as the very first
  // word.
  const std::vector<std::vector<std::string>> runs = {
      {},
      {"--foo"},
      {"--HELP"},
      {"-help"},
      {"--help", "x"},
      {"-h", "a", "b", "c"},
      {"--version", "a", "b", "c"},
      {"/data", "--show", "12", "3"},
      {"-show", "/data", "linkDown", "12", "3"},
      {" --show", "/data", "linkDown", "12", "3"},
      {"--Check", "/data"},
      {"-check", "/data"},
      {"/data", "--check"},
  };
  for (const std::vector<std::string>& words : runs) {
    EXPECT_FALSE(AnswerConsoleRequest(words)) << ::testing::PrintToString(words);
  }
}

TEST(ConsoleRequest, UsageNamesEverythingAnAdministratorNeeds) {
  std::string usage = UsageText("/opt/vorbaxen/debug2me.txt");
  // The blanks and newlines belong to the search: "\n  2 " finds the table entry for exit status
  // 2, not a 2 inside some sentence.
  for (const char* expected :
       {"vorbaxen DIRECTORY TRAPTYPE RECNO IFINDEX", "vorbaxen --show DIRECTORY TRAPTYPE RECNO IFINDEX",
        "vorbaxen --check DIRECTORY", "--help | -h | --version", "  DIRECTORY ", "  TRAPTYPE ", "  RECNO ", "  IFINDEX ", "\n  0 ", "\n  1 ",
        "\n  2 ", "\n  3 ", "\n  4 ", "\n  5 ", "\n  6 ", "\n  70 ", "Debug log: /opt/vorbaxen/debug2me.txt\n",
        "man vorbaxen"}) {
    EXPECT_NE(usage.find(expected), std::string::npos) << expected;
  }
  // The condition also sets end, so each pass measures one line without its newline; 80 characters
  // pass, 81 fail.
  for (std::size_t start = 0, end; (end = usage.find('\n', start)) != std::string::npos; start = end + 1) {
    EXPECT_LE(end - start, 80u) << usage.substr(start, end - start);
  }
  // The version macro is a string literal, joined to its neighbours at compile time.
  EXPECT_EQ(VersionText(), "vorbaxen " VORBAXEN_EXPECTED_VERSION "\n");
}

}  // namespace
}  // namespace vorbaxen
