#include <gtest/gtest.h>

#include <signal.h>

#include <thread>

#include "support/test_support.h"

namespace vorbaxen::testing {
namespace {

using std::chrono::milliseconds;

struct ToolRun {
  ToolRun() {
    binary = InstallBinary(app);
    WriteFile(log(), "");
    CopyFile(std::string(VORBAXEN_EXAMPLES) + "/sample/Reports.mdb", data / "Reports.mdb");
  }
  std::vector<std::string> Command() const { return {binary, data.path(), "linkDown", "12", "3"}; }
  std::string log() const { return app / "debug2me.txt"; }
  // Only the start-up block: a close request writes nothing of its own.
  void ExpectOnlyTheStartupBlock() const {
    std::string text = ReadFile(log());
    EXPECT_NE(text.find("App.Path    = "), std::string::npos) << text;
    EXPECT_EQ(text.find("Error"), std::string::npos) << text;
    EXPECT_EQ(text.size() - text.rfind("IfIndex     = 3\r\n\r\n"), 19u) << text;
  }
  TempDir app;
  TempDir data;
  std::string binary;
};

// A request that arrives before the program can look at it (during the
// database stage, say) is held back and acted on at the first pause: the trap
// is never sent.
TEST(CloseRequest, OneHeldBackFromTheStartEndsTheRunAtTheFirstPause) {
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    VORBAXEN_ENTER_PRIVATE_NETWORK();
    UdpListener receiver(162);
    ToolRun run;
    ProcessOptions options;
    options.pending_signal = signal_number;
    ProcessResult result = RunProcess(run.Command(), options);
    EXPECT_EQ(result.term_signal, signal_number);
    EXPECT_EQ(result.out + result.err, "");
    EXPECT_FALSE(receiver.Receive(milliseconds(1500)));
    run.ExpectOnlyTheStartupBlock();
  }
}

struct PauseCase {
  const char* pause;
  milliseconds after;
  bool trap_sent;
};

class CloseRequestInPause : public ::testing::TestWithParam<PauseCase> {};

// The three pauses come at about 0-1000 ms (after opening), 1000-2000 ms
// (after sending) and 2000-2500 ms (after closing) into the run.
TEST_P(CloseRequestInPause, EndsTheProcessAsTheSignalWouldAndRunsNoLaterStage) {
  VORBAXEN_ENTER_PRIVATE_NETWORK();
  UdpListener receiver(162);
  ToolRun run;
  ChildProcess child(run.Command());
  std::this_thread::sleep_for(GetParam().after);
  child.Signal(SIGTERM);
  ProcessResult result = child.Wait();
  EXPECT_EQ(result.term_signal, SIGTERM);
  EXPECT_EQ(result.out + result.err, "");
  EXPECT_EQ(receiver.Receive(milliseconds(GetParam().trap_sent ? 100 : 1500)).has_value(), GetParam().trap_sent);
  run.ExpectOnlyTheStartupBlock();
}

INSTANTIATE_TEST_SUITE_P(EveryPause, CloseRequestInPause,
                         ::testing::Values(PauseCase{"AfterOpening", milliseconds(500), false},
                                           PauseCase{"AfterSending", milliseconds(1500), true},
                                           PauseCase{"AfterClosing", milliseconds(2250), true}),
                         [](const auto& param_info) { return std::string(param_info.param.pause); });

}  // namespace
}  // namespace vorbaxen::testing
