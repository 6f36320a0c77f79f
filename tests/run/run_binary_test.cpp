#include <gtest/gtest.h>

#include <regex>

#include "support/test_support.h"

namespace vorbaxen::testing {
namespace {

TEST(RunBinary, TooFewArgumentsEndInStageOneWithExitStatusOneAndNothingPrinted) {
  VORBAXEN_ENTER_PRIVATE_NETWORK();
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

TEST(RunBinary, ANegativeIfIndexIsRefusedInComposingAndNothingIsSent) {
  VORBAXEN_ENTER_PRIVATE_NETWORK();
  UdpListener receiver(162);
  TempDir dir;
  std::string binary = InstallBinary(dir);
  TempDir data;
  CopyFile(std::string(VORBAXEN_EXAMPLES) + "/sample/Reports.mdb", data / "Reports.mdb");

  ProcessResult result = RunProcess({binary, data.path(), "linkDown", "12", "-3"});

  EXPECT_EQ(result.exit_status, 4);
  EXPECT_EQ(result.out + result.err, "");
  EXPECT_FALSE(receiver.Receive(std::chrono::milliseconds(200)));
  std::string log = ReadFile(dir / "debug2me.txt");
  EXPECT_TRUE(std::regex_match(log, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d Error when composing the Trap\r\n\r\n)")))
      << log;
}

}  // namespace
}  // namespace vorbaxen::testing
