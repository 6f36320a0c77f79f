// What a caller's process hands down through the exec (signals it ignores,
// signals it blocks) does not change what a run does or how it describes it.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "support/test_support.h"

namespace vorbaxen::testing {
namespace {

using std::chrono::milliseconds;

struct Inherited {
  const char* title;
  std::vector<int> ignored;
  bool block_every_signal;
};

const Inherited kInherited[] = {
    {"nothing", {}, false},
    {"SIGCHLD ignored", {SIGCHLD}, false},
    {"every signal blocked", {}, true},
    {"SIGCHLD ignored and every signal blocked", {SIGCHLD}, true},
};

ProcessOptions OptionsFor(const Inherited& inherited) {
  ProcessOptions options;
  options.ignored_signals = inherited.ignored;
  options.block_every_signal = inherited.block_every_signal;
  return options;
}

struct Installation {
  Installation() {
    binary = InstallBinary(app);
    WriteFile(log(), "");
  }
  std::string log() const { return app / "debug2me.txt"; }
  TempDir app;
  TempDir data;
  std::string binary;
};

// The first line of the database stage's failure block, less its time stamp.
std::string DatabaseFailureLine(const std::string& log) {
  std::size_t start = log.find(" SQL Error, ");
  if (start == std::string::npos) return "";
  return log.substr(start, log.find("\r\n", start) - start);
}

TEST(InheritedState, AReaderEndedByASignalIsDescribedAsWithoutIt) {
  VORBAXEN_ENTER_PRIVATE_NETWORK();
  UdpListener receiver(162);
  // libmdb writes a warning to stdout reading this file's catalog, and its
  // confinement ends it by a signal. One copy for every run, so that the
  // descriptions can be compared whole.
  TempDir data;
  CopyFile(FixturePath("corrupt/prints-on-stdout") + "/Reports.mdb", data / "Reports.mdb");
  std::string expected;
  for (const Inherited& inherited : kInherited) {
    SCOPED_TRACE(inherited.title);
    Installation installation;
    ProcessResult result =
        RunProcess({installation.binary, data.path(), "linkDown", "12", "3"}, OptionsFor(inherited));
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.out + result.err, "");
    std::string line = DatabaseFailureLine(ReadFile(installation.log()));
    EXPECT_NE(line.find("the database reader attempted a system call its confinement forbids and was ended by "
                        "signal 31 (Bad system call) while opening"),
              std::string::npos)
        << line;
    if (expected.empty()) expected = line;
    EXPECT_EQ(line, expected);
  }
  EXPECT_FALSE(receiver.Receive(milliseconds(100)));
}

TEST(InheritedState, ASoundRunSendsItsTrapAndSucceeds) {
  VORBAXEN_ENTER_PRIVATE_NETWORK();
  UdpListener receiver(162);
  for (const Inherited& inherited : kInherited) {
    SCOPED_TRACE(inherited.title);
    Installation installation;
    CopyFile(std::string(VORBAXEN_EXAMPLES) + "/sample/Reports.mdb", installation.data / "Reports.mdb");
    ProcessResult result = RunProcess({installation.binary, installation.data.path(), "linkDown", "12", "3"},
                                      OptionsFor(inherited));
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out + result.err, "");
    EXPECT_TRUE(receiver.Receive(milliseconds(1000)).has_value());
    EXPECT_EQ(ReadFile(installation.log()).find("Error"), std::string::npos);
  }
}

// A caller that ignores a close request on purpose (nohup ignores SIGHUP, sh
// has its background jobs ignore SIGINT) keeps it ignored: even one sent
// before the program could look at it does not end the run.
TEST(InheritedState, ACloseRequestTheCallerIgnoresStaysIgnored) {
  VORBAXEN_ENTER_PRIVATE_NETWORK();
  UdpListener receiver(162);
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    Installation installation;
    CopyFile(std::string(VORBAXEN_EXAMPLES) + "/sample/Reports.mdb", installation.data / "Reports.mdb");
    ProcessOptions options;
    options.ignored_signals = {signal_number};
    options.pending_signal = signal_number;
    ProcessResult result =
        RunProcess({installation.binary, installation.data.path(), "linkDown", "12", "3"}, options);
    EXPECT_EQ(result.term_signal, 0);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_TRUE(receiver.Receive(milliseconds(1000)).has_value());
  }
}

}  // namespace
}  // namespace vorbaxen::testing
