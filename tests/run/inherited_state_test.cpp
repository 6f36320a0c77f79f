// What a caller's process hands down through the exec (signals it ignores,
// signals it blocks) does not change what a run does or how it describes it.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

// The children of a thread of a process, by their pids.
std::vector<pid_t> ChildrenOf(pid_t process, pid_t thread) {
  std::ifstream list("/proc/" + std::to_string(process) + "/task/" + std::to_string(thread) + "/children");
  std::vector<pid_t> children;
  for (pid_t child = 0; list >> child;) children.push_back(child);
  return children;
}

// Ends the reader child of the runs this thread starts by a signal the moment
// a run has started it, as a crash would end it: no damaged file makes the
// reader crash, and no run of the program takes a hook from outside. SIGUSR1,
// whose default is the end, and which no sanitizer's run-time library
// catches; a child that still holds the caller's mask gets it once it sets
// its own. The
// run's description then names the signal; which request it was answering
// depends on how far it got, so only what comes before " while " is
// compared.
class ReaderCrash {
 public:
  ReaderCrash() : starter_(gettid()), watcher_([this] { Watch(); }) {}
  ~ReaderCrash() {
    done_ = true;
    watcher_.join();
  }
  ReaderCrash(const ReaderCrash&) = delete;
  ReaderCrash& operator=(const ReaderCrash&) = delete;

  int Crashes() const { return crashes_; }

 private:
  void Watch() {
    std::vector<pid_t> crashed;
    while (!done_) {
      std::this_thread::yield();
      for (pid_t run : ChildrenOf(getpid(), starter_)) {
        for (pid_t reader : ChildrenOf(run, run)) {
          if (std::find(crashed.begin(), crashed.end(), reader) != crashed.end()) continue;
          kill(reader, SIGUSR1);
          crashed.push_back(reader);
          ++crashes_;
        }
      }
    }
  }

  const pid_t starter_;
  std::atomic<bool> done_{false};
  std::atomic<int> crashes_{0};
  std::thread watcher_;
};

constexpr const char* kCrashed = "the database reader was killed by signal 10 (User defined signal 1) while ";

// The description up to the request the reader was answering.
std::string UpToTheRequest(const std::string& description) {
  return description.substr(0, description.find(" while "));
}

// The first line of the database stage's failure block, less its time stamp.
std::string DatabaseFailureLine(const std::string& log) {
  std::size_t start = log.find(" SQL Error, ");
  if (start == std::string::npos) return "";
  return log.substr(start, log.find("\r\n", start) - start);
}

TEST(InheritedState, AReaderEndedByASignalIsDescribedAsWithoutIt) {
  VORBAXEN_ENTER_PRIVATE_NETWORK();
  UdpListener receiver(162);
  // One copy for every run, so that the descriptions can be compared.
  TempDir data;
  CopyFile(FixturePath("sample") + "/Reports.mdb", data / "Reports.mdb");
  std::string expected;
  for (const Inherited& inherited : kInherited) {
    SCOPED_TRACE(inherited.title);
    Installation installation;
    ReaderCrash crash;
    ProcessResult result =
        RunProcess({installation.binary, data.path(), "linkDown", "12", "3"}, OptionsFor(inherited));
    EXPECT_EQ(crash.Crashes(), 1);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.out + result.err, "");
    std::string line = DatabaseFailureLine(ReadFile(installation.log()));
    EXPECT_NE(line.find(kCrashed), std::string::npos) << line;
    if (expected.empty()) expected = UpToTheRequest(line);
    EXPECT_EQ(UpToTheRequest(line), expected);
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

// The dry run is started the same way as a run: what the caller handed down
// is set back first, so --show describes the reader's end as a run does.
TEST(InheritedState, ShowDescribesAReaderEndedByASignalAsARunDoes) {
  TempDir data;
  CopyFile(FixturePath("sample") + "/Reports.mdb", data / "Reports.mdb");
  for (const Inherited& inherited : kInherited) {
    SCOPED_TRACE(inherited.title);
    Installation installation;
    ReaderCrash crash;
    ProcessResult result = RunProcess({installation.binary, "--show", data.path(), "linkDown", "12", "3"},
                                      OptionsFor(inherited));
    EXPECT_EQ(crash.Crashes(), 1);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(kCrashed), std::string::npos) << result.err;
  }
}

// Limits the caller sets survive the exec. The job needs a handful of
// descriptors and little stack, so eight open files and a stack of 64 KiB
// are enough for a whole run; below what it needs, or with a file-size limit
// the log cannot grow under, it fails in the stage that needs the resource,
// through the failure path: never by a signal, never with the log cut.
TEST(InheritedState, ARunWorksWithinTightLimitsOrFailsInTheStageThatNeedsThem) {
  VORBAXEN_ENTER_PRIVATE_NETWORK();
  UdpListener receiver(162);
  const std::string long_log(8192, 'x');
  struct Limit {
    const char* title;
    int resource;
    unsigned long value;
    std::optional<std::string> log_before;
    std::vector<std::string> arguments;  // after the data directory
    int status;
    bool trap;
    std::string log_part;  // what the log holds afterwards, beyond what it held before
  };
  const Limit table[] = {
      {"eight open files", RLIMIT_NOFILE, 8, std::nullopt, {"linkDown", "12", "3"}, 0, true, ""},
      {"a stack of 64 KiB", RLIMIT_STACK, 64 * 1024, std::nullopt, {"linkDown", "12", "3"}, 0, true, ""},
      {"too few open files for the reader", RLIMIT_NOFILE, 5, std::nullopt, {"linkDown", "12", "3"}, 2, false,
       "Too many open files (the limit of open files, RLIMIT_NOFILE, is 5)"},
      {"no file may grow, a run failing in stage 1", RLIMIT_FSIZE, 0, std::nullopt, {"linkDown", "12"}, 1, false, ""},
      {"a log beyond the file-size limit", RLIMIT_FSIZE, 4096, long_log, {"linkDown", "12", "3"}, 1, false, ""},
  };
  for (const Limit& row : table) {
    SCOPED_TRACE(row.title);
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' runtime opens files of its own to report; five
    // descriptors leave it none, and it reports its own failure instead.
    if (row.resource == RLIMIT_NOFILE && row.value < 8) continue;
#endif
    TempDir app;
    std::string binary = InstallBinary(app);
    std::string log = app / "debug2me.txt";
    if (row.log_before) WriteFile(log, *row.log_before);
    TempDir data;
    CopyFile(std::string(VORBAXEN_EXAMPLES) + "/sample/Reports.mdb", data / "Reports.mdb");
    std::vector<std::string> argv = {binary, data.path()};
    argv.insert(argv.end(), row.arguments.begin(), row.arguments.end());
    ProcessOptions options;
    options.resource_limits = {{row.resource, row.value}};
    ProcessResult result = RunProcess(argv, options);
    EXPECT_EQ(result.term_signal, 0) << strsignal(result.term_signal);
    EXPECT_EQ(result.exit_status, row.status);
    EXPECT_EQ(result.out + result.err, "");
    EXPECT_EQ(receiver.Receive(milliseconds(row.trap ? 1000 : 50)).has_value(), row.trap);
    std::string after = FileExists(log) ? ReadFile(log) : "";
    if (row.log_before) {
      EXPECT_EQ(after, *row.log_before) << "the log must keep what it held, whole";
    }
    if (!row.log_part.empty()) {
      EXPECT_NE(after.find(row.log_part), std::string::npos) << after;
    }
    if (row.trap) {
      EXPECT_EQ(after.find("Error"), std::string::npos) << after;
    }
  }
}

}  // namespace
}  // namespace vorbaxen::testing
