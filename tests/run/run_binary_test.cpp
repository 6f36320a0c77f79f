#include <gtest/gtest.h>

#include <regex>

#include "support/test_support.h"

namespace vorbaxen::testing {
namespace {

TEST(RunBinary, TooFewArgumentsEndInStageOneWithExitStatusOneAndNothingPrinted) {
  EnterPrivateNetwork();
  UdpListener receiver(162);
  TempDir dir;
  std::string binary = InstallBinary(dir);

  ProcessResult result = RunProcess({binary, "/tmp", "linkDown", "12"});

  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_FALSE(receiver.Receive(std::chrono::milliseconds(50)));
  std::string log = ReadFile(dir / "debug2me.txt");
  EXPECT_TRUE(std::regex_match(log, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d Argument Error\r\n)"
                                               R"(CommandLine = /tmp linkDown 12\r\n\r\n)")))
      << log;
}

TEST(RunBinary, ACloseRequestDuringAPauseEndsTheRunAtOnceWritingNothing) {
  EnterPrivateNetwork();
  UdpListener receiver(162);
  TempDir dir;
  std::string binary = InstallBinary(dir);
  WriteFile(dir / "debug2me.txt", "");
  TempDir data;
  CopyFile(std::string(VORBAXEN_EXAMPLES) + "/sample/Reports.mdb", data / "Reports.mdb");

  // The runner starts the binary, which holds the signal back until its first
  // pause; a signal sent at once must still end it there, before the trap.
  std::string script = "\"$0\" \"$1\" linkDown 12 3 & child=$!; kill -TERM $child; wait $child; echo $?";
  ProcessResult result = RunProcess({"/bin/sh", "-c", script, binary, data.path()});

  EXPECT_EQ(result.out, std::to_string(128 + 15) + "\n");
  EXPECT_FALSE(receiver.Receive(std::chrono::milliseconds(100)));
  std::string log = ReadFile(dir / "debug2me.txt");
  // Only the start-up block: no failure block follows a close request.
  EXPECT_EQ(log.find("Error"), std::string::npos) << log;
}

}  // namespace
}  // namespace vorbaxen::testing
