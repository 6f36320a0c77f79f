#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <regex>

#include "support/test_support.h"

namespace vorbaxen::testing {
namespace {

struct FailingRun {
  const char* title;
  // The arguments after the program's name; "DATA" stands for a directory
  // that holds the example database.
  std::vector<std::string> arguments;
  int exit_status;
  const char* log;  // the whole log, as a regular expression
  std::chrono::milliseconds quiet;  // how long no trap may come
};

TEST(RunBinary, AFailingRunEndsInItsStageWithNothingPrintedAndNothingSent) {
  const FailingRun runs[] = {
      {"too few arguments end in stage one", {"/tmp", "linkDown", "12"}, 1,
       R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d Argument Error\r\nCommandLine = /tmp linkDown 12\r\n\r\n)",
       std::chrono::milliseconds(50)},
      {"a negative IfIndex is refused in composing", {"DATA", "linkDown", "12", "-3"}, 4,
       R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d Error when composing the Trap\r\n\r\n)", std::chrono::milliseconds(200)},
      // The reader hands over no more of a text than one datagram holds; the
      // trap with the rest of the row around it still does not fit.
      {"a description of 70,000 characters is refused in sending", {FixturePath("memo"), "linkDown", "500", "2"}, 5,
       R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d Error when sending the Trap\r\n\r\n)", std::chrono::milliseconds(200)},
  };
  VORBAXEN_ENTER_PRIVATE_NETWORK();
  UdpListener receiver(162);
  for (const FailingRun& run : runs) {
    SCOPED_TRACE(run.title);
    TempDir dir;
    std::string binary = InstallBinary(dir);
    TempDir data;
    CopyFile(std::string(VORBAXEN_EXAMPLES) + "/sample/Reports.mdb", data / "Reports.mdb");
    std::vector<std::string> command = {binary};
    for (const std::string& argument : run.arguments) command.push_back(argument == "DATA" ? data.path() : argument);

    ProcessResult result = RunProcess(command);

    EXPECT_EQ(result.exit_status, run.exit_status);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(receiver.Receive(run.quiet));
    std::string log = ReadFile(dir / "debug2me.txt");
    EXPECT_TRUE(std::regex_match(log, std::regex(run.log))) << log;
  }
}

// The names in the directory, in order.
std::vector<std::string> FileNames(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A trap that nothing receives is lost, and the run says so: stage 5 with
// the loss in words, and nothing else of the run changes. With a receiver the
// same run succeeds and leaves nothing behind.
TEST(RunBinary, ATrapThatNothingReceivesEndsTheRunInSendingWithTheLossInTheLog) {
  struct Case {
    const char* title;
    bool receiver;
    int exit_status;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {"nothing listens on 127.0.0.1:162", false, 5, {"debug2me.txt", "vorbaxen"}},
      {"a receiver listens there", true, 0, {"vorbaxen"}},
  };
  VORBAXEN_ENTER_PRIVATE_NETWORK();
  for (const Case& row : cases) {
    SCOPED_TRACE(row.title);
    std::optional<UdpListener> receiver;
    if (row.receiver) receiver.emplace(162);
    TempDir dir;
    std::string binary = InstallBinary(dir);

    ProcessResult result = RunProcess({binary, std::string(VORBAXEN_EXAMPLES) + "/sample", "linkDown", "12", "3"});

    EXPECT_EQ(result.exit_status, row.exit_status);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(FileNames(dir), row.files);
    if (receiver) {
      EXPECT_TRUE(receiver->Receive(std::chrono::milliseconds(1000)));
      continue;
    }
    std::string log = ReadFile(dir / "debug2me.txt");
    EXPECT_TRUE(std::regex_match(log, std::regex(kLostTrapLog))) << log;
  }
}

}  // namespace
}  // namespace vorbaxen::testing
