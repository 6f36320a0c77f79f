#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <set>
#include <sstream>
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

// What the run is doing, as its /proc entries tell: whether it is asleep
// (once its agent is open, a run blocks only in its pauses), and whether it
// holds its agent's UDP socket.
bool Asleep(int pid) {
  const std::string line = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'S';
}

bool HoldsItsAgentSocket(int pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  // The run's other sockets are the reader's channel, of the local kind; the
  // table of those lists each, bound or not, by its inode (the seventh
  // field). A UDP socket is listed in its own table only once bound.
  std::set<std::string> local;
  std::istringstream table(ReadFile(proc + "/net/unix"));
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string field;
    for (int i = 0; i < 7 && fields >> field; ++i) {
    }
    local.insert(field);
  }
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd", error)) {
    std::error_code link_error;
    const std::string target = std::filesystem::read_symlink(entry.path(), link_error).string();
    if (target.rfind("socket:[", 0) == 0 && local.count(target.substr(8, target.size() - 9)) == 0) return true;
  }
  return false;
}

// Polls until the condition holds, for at most 20 s; false if it never did.
bool Within20Seconds(const std::function<bool()>& condition) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return true;
}

enum class Pause { AfterOpening, AfterSending, AfterClosing };

struct PauseCase {
  const char* name;
  Pause pause;
  friend void PrintTo(const PauseCase& pause_case, std::ostream* out) { *out << pause_case.name; }
};

class CloseRequestInPause : public ::testing::TestWithParam<PauseCase> {};

// The request is sent once the run is seen in the pause: the first pause it
// sleeps in, with the agent's socket open and no datagram sent; the one after
// the datagram has arrived; the one after the agent's socket is closed.
TEST_P(CloseRequestInPause, EndsTheProcessAsTheSignalWouldAndRunsNoLaterStage) {
  VORBAXEN_ENTER_PRIVATE_NETWORK();
  UdpListener receiver(162);
  ToolRun run;
  ChildProcess child(run.Command());
  const int pid = child.pid();
  const Pause pause = GetParam().pause;
  bool trap_sent = false;
  if (pause == Pause::AfterOpening) {
    ASSERT_TRUE(Within20Seconds([&] { return Asleep(pid) && HoldsItsAgentSocket(pid); }))
        << "the run never paused with its agent open";
  } else {
    trap_sent = receiver.Receive(std::chrono::seconds(20)).has_value();
    ASSERT_TRUE(trap_sent) << "the run sent no trap";
    if (pause == Pause::AfterClosing) {
      ASSERT_TRUE(Within20Seconds([&] { return Asleep(pid) && !HoldsItsAgentSocket(pid); }))
          << "the run never paused with its agent closed";
    }
  }
  child.Signal(SIGTERM);
  ProcessResult result = child.Wait();
  EXPECT_EQ(result.term_signal, SIGTERM);
  EXPECT_EQ(result.out + result.err, "");
  // No trap at all, or none after the one that came before the request.
  EXPECT_FALSE(receiver.Receive(milliseconds(trap_sent ? 100 : 1500)).has_value());
  run.ExpectOnlyTheStartupBlock();
}

INSTANTIATE_TEST_SUITE_P(EveryPause, CloseRequestInPause,
                         ::testing::Values(PauseCase{"AfterOpening", Pause::AfterOpening},
                                           PauseCase{"AfterSending", Pause::AfterSending},
                                           PauseCase{"AfterClosing", Pause::AfterClosing}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace vorbaxen::testing
