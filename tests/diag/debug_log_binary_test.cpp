#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <set>

#include "support/test_support.h"

namespace vorbaxen::testing {
namespace {

const std::string kStamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)";

// The program's directory and a database directory, both readable by anyone,
// so that the binary can also run as an unprivileged user.
struct Installation {
  Installation() {
    chmod(app.path().c_str(), 0755);
    chmod(data.path().c_str(), 0755);
    binary = InstallBinary(app);
    CopyFile(std::string(VORBAXEN_EXAMPLES) + "/sample/Reports.mdb", data / "Reports.mdb");
    chmod((data / "Reports.mdb").c_str(), 0644);
  }
  TempDir app;
  TempDir data;
  std::string binary;
  std::string log() const { return app / "debug2me.txt"; }
};

TEST(DebugLogBinary, ASuccessfulRunWithTheLogAbsentLeavesNoFileBehind) {
  VORBAXEN_ENTER_PRIVATE_NETWORK();
  UdpListener receiver(162);
  Installation installation;
  ProcessResult result = RunProcess({installation.binary, installation.data.path(), "linkDown", "12", "3"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out + result.err, "");
  std::set<std::string> app_files;
  for (const auto& entry : std::filesystem::directory_iterator(installation.app.path())) {
    app_files.insert(entry.path().filename());
  }
  EXPECT_EQ(app_files, std::set<std::string>{"vorbaxen"});
  std::set<std::string> data_files;
  for (const auto& entry : std::filesystem::directory_iterator(installation.data.path())) {
    data_files.insert(entry.path().filename());
  }
  EXPECT_EQ(data_files, std::set<std::string>{"Reports.mdb"});
}

TEST(DebugLogBinary, AReadOnlyLogEndsTheRunInStageOneAndNothingIsSent) {
  VORBAXEN_ENTER_PRIVATE_NETWORK();
  UdpListener receiver(162);
  Installation installation;
  WriteFile(installation.log(), "kept\r\n");
  chmod(installation.log().c_str(), 0444);
  // Root may write any file, so the run is made as an unprivileged user; in
  // a user namespace, where no other user exists, as root without the
  // capabilities that let it write what it may not.
  std::vector<std::string> unprivileged = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  if (!IsRealRoot()) unprivileged = {"/usr/bin/setpriv", "--bounding-set=-all", "--inh-caps=-all"};
  std::vector<std::string> command = unprivileged;
  command.insert(command.end(), {installation.binary, installation.data.path(), "linkDown", "12", "3"});
  ProcessResult result = RunProcess(command);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out + result.err, "");
  EXPECT_FALSE(receiver.Receive(std::chrono::milliseconds(1200)));
  EXPECT_EQ(ReadFile(installation.log()), "kept\r\n");
}

// Someone who may write the program's directory puts a FIFO or a link where
// the log belongs: a failing run still ends at once, with its status, and
// writes nothing through the link, not even a line of the caller's choosing.
TEST(DebugLogBinary, AFifoOrALinkInTheLogsPlaceNeitherHoldsTheRunNorIsWrittenThrough) {
  struct Case {
    const char* title;
    std::function<void(const Installation&, const std::string& victim)> make;
  };
  const Case cases[] = {
      {"FIFO", [](const Installation& i, const std::string&) { mkfifo(i.log().c_str(), 0644); }},
      {"link to a file",
       [](const Installation& i, const std::string& victim) {
         WriteFile(victim, "kept\n");
         (void)symlink(victim.c_str(), i.log().c_str());
       }},
      {"link to nowhere",
       [](const Installation& i, const std::string& victim) { (void)symlink(victim.c_str(), i.log().c_str()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Installation installation;
    TempDir elsewhere;
    const std::string victim = elsewhere / "victim";
    c.make(installation, victim);
    bool victim_existed = FileExists(victim);
    ProcessOptions options;
    options.timeout = std::chrono::seconds(10);
    // The fourth value does not convert: stage 1, whose block shows the
    // command line with its line feed.
    ProcessResult result = RunProcess(
        {installation.binary, "/x", "linkDown", "12", "3\n* * * * * root touch /tmp/pwned"}, options);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out + result.err, "");
    if (victim_existed) {
      EXPECT_EQ(ReadFile(victim), "kept\n");
    } else {
      EXPECT_FALSE(FileExists(victim));
    }
  }
}

TEST(DebugLogBinary, AStartupBlockPrecedesTheRunsOwnLinesAndShowsTheRebuiltCommandLine) {
  VORBAXEN_ENTER_PRIVATE_NETWORK();
  UdpListener receiver(162);
  Installation installation;
  WriteFile(installation.log(), "");
  ProcessResult result = RunProcess({installation.binary, installation.data.path() + "\\", "link Down", "12", "-3"});
  EXPECT_EQ(result.out + result.err, "");
  std::string log = ReadFile(installation.log());
  std::string expected_start = "App.Path    = " + installation.app.path() + "\r\n" +
                               "CommandLine = " + installation.data.path() + "\\ \"link Down\" 12 -3\r\n" +
                               "PathOrv     = " + installation.data.path() + "\r\n" +
                               "TrapType    = link Down\r\n" + "RecNo       = 12\r\n" + "IfIndex     = -3\r\n\r\n";
  ASSERT_GE(log.size(), 21u) << log;
  EXPECT_TRUE(std::regex_match(log.substr(0, 21), std::regex(kStamp + "\r\n"))) << log;
  EXPECT_EQ(log.substr(21, expected_start.size()), expected_start);
}

TEST(DebugLogBinary, TheCommunityNeverReachesTheLog) {
  VORBAXEN_ENTER_PRIVATE_NETWORK();
  UdpListener receiver(162);
  Installation installation;
  WriteFile(installation.log(), "");
  ProcessOptions options;
  options.set_environment["VORBAXEN_TRAP_COMMUNITY"] = "c0mmunity-s3cret";
  TempDir empty;
  const std::vector<std::vector<std::string>> runs = {
      {installation.binary, installation.data.path(), "linkDown", "12", "3"},   // success
      {installation.binary, installation.data.path(), "linkDown", "12"},        // stage 1
      {installation.binary, empty.path(), "linkDown", "12", "3"},               // stage 2
      {installation.binary, installation.data.path(), "linkDown", "12", "-3"},  // stage 4
  };
  std::vector<int> statuses;
  for (const auto& run : runs) statuses.push_back(RunProcess(run, options).exit_status);
  EXPECT_EQ(statuses, (std::vector<int>{0, 1, 2, 4}));
  std::string log = ReadFile(installation.log());
  EXPECT_NE(log.find("SQL Error"), std::string::npos) << log;
  EXPECT_EQ(log.find("c0mmunity"), std::string::npos) << log;
}

}  // namespace
}  // namespace vorbaxen::testing
