// The reader child's confinement: code running inside it, as the reader's
// own code might if a damaged file led it astray, can neither touch a file,
// reach the network, start a process nor print; the child is ended by SIGSYS, the lookup fails as a
// damaged database, and a run that meets it ends in stage 2 without a trap.
// Close requests to the whole process group do not end the reader.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/run_failure.h"
#include "diag/debug_log.h"
#include "lookup/isolation_linux/isolated_report_database.h"
#include "lookup/lookup_interface.h"
#include "platform/linux/reader_process.h"
#include "run/run_sequence.h"
#include "support/confined_reader.h"
#include "support/sanitizers.h"
#include "support/test_support.h"
#include "trap/link_trap.h"

namespace vorbaxen {
namespace {

using namespace testing;
using namespace std::chrono_literals;

struct Outcome {
  bool found_record = false;
  std::string failure;
};

Outcome LookupWith(const std::string& directory, std::function<void()> inside) {
  ReaderBody body = RunningInsideConfinement(std::move(inside));
  Outcome outcome;
  RunContext context;
  RunArguments arguments{directory, "linkDown", 12, 3};
  try {
    LookupInterface(arguments, context, [&] { return CreateIsolatedReportDatabase(ReaderOptions{}, body); });
    outcome.found_record = true;
  } catch (const RunFailure& failure) {
    outcome.failure = failure.what();
  }
  return outcome;
}

void SendDatagram() {
  int socket_number = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(162);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sendto(socket_number, "x", 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

struct ForbiddenAction {
  const char* title;
  std::function<void(const std::string& dir)> act;
};

TEST(ReaderConfinement, EachForbiddenActionEndsTheReaderAndLeavesNoTrace) {
  VORBAXEN_ENTER_PRIVATE_NETWORK();
  UdpListener receiver(162);
  const pid_t test_process = getpid();
  std::vector<ForbiddenAction> actions = {
      {"create a file", [](const std::string& dir) { open((dir + "/created").c_str(), O_CREAT | O_WRONLY, 0644); }},
      {"open an existing file", [](const std::string& dir) { open((dir + "/existing").c_str(), O_RDONLY); }},
      {"rename a file", [](const std::string& dir) { rename((dir + "/existing").c_str(), (dir + "/created").c_str()); }},
      {"change a file's mode", [](const std::string& dir) { chmod((dir + "/existing").c_str(), 0777); }},
      {"remove a file", [](const std::string& dir) { unlink((dir + "/existing").c_str()); }},
      {"make a directory", [](const std::string& dir) { mkdir((dir + "/created").c_str(), 0755); }},
      {"open a socket and send", [](const std::string&) { SendDatagram(); }},
      {"fork", [](const std::string& dir) {
         if (fork() == 0) {
           open((dir + "/created").c_str(), O_CREAT | O_WRONLY, 0644);
           _exit(0);
         }
       }},
      {"execute a program", [](const std::string& dir) {
         std::string target = dir + "/created";
         execl("/usr/bin/touch", "touch", target.c_str(), static_cast<char*>(nullptr));
       }},
      // The test's own process, the reader's parent: its number is taken
      // here, since asking for it inside is refused by itself.
      {"signal another process", [test_process](const std::string&) { kill(test_process, SIGCONT); }},
      // abort() signals the reader's own thread; another process's is refused.
      {"signal another process's thread",
       [test_process](const std::string&) { syscall(SYS_tgkill, test_process, test_process, SIGCONT); }},
      // The reader reads its file at an offset, and reads and sends on its
      // channel; it asks nothing else of a descriptor.
      {"read a descriptor other than its channel", [](const std::string&) {
         char octet = 0;
         (void)read(0, &octet, 1);
       }},
      {"seek in a descriptor", [](const std::string&) { lseek(0, 0, SEEK_SET); }},
      {"look at a descriptor's status", [](const std::string&) {
         struct stat status {};
         fstat(0, &status);
       }},
  };
  // Nor does it print; the sanitizer build lets the sanitizers' reports out.
  if (!kBuiltWithSanitizers) {
    actions.push_back({"write to its stderr", [](const std::string&) {
                         std::fputs("said while confined\n", stderr);
                         std::fflush(stderr);
                       }});
    actions.push_back({"write to its channel with write", [](const std::string&) { (void)write(3, "x", 1); }});
  }
  for (const ForbiddenAction& action : actions) {
    SCOPED_TRACE(action.title);
    TempDir dir;
    CopyFile(FixturePath("sample") + "/Reports.mdb", dir / "Reports.mdb");
    WriteFile(dir / "existing", "kept");
    chmod((dir / "existing").c_str(), 0644);
    std::string where = dir.path();
    Outcome outcome = LookupWith(where, [&] { action.act(where); });
    EXPECT_FALSE(outcome.found_record);
    EXPECT_NE(outcome.failure.find("the database file is damaged: the database reader attempted a system call its "
                                   "confinement forbids and was ended by signal 31 (Bad system call)"),
              std::string::npos)
        << outcome.failure;
    EXPECT_FALSE(FileExists(dir / "created"));
    EXPECT_EQ(ReadFile(dir / "existing"), "kept");
    struct stat status {};
    ASSERT_EQ(stat((dir / "existing").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u);
    EXPECT_FALSE(receiver.Receive(100ms)) << "a datagram arrived";
  }
}

TEST(ReaderConfinement, ReadsTheSampleWithNothingForbiddenDone) {
  Outcome outcome = LookupWith(FixturePath("sample"), [] {});
  EXPECT_TRUE(outcome.found_record) << outcome.failure;
}

// Whether a child of this process can enter an empty root.
bool MachineGivesAnEmptyRoot() {
  pid_t child = fork();
  if (child == 0) _exit(platform::EnterEmptyRoot() ? 0 : 1);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool InInitialUserNamespace() {
  std::ifstream map("/proc/self/uid_map");
  std::string inside, outside, count;
  map >> inside >> outside >> count;
  return inside == "0" && outside == "0" && count == "4294967295";
}

// No call the filter allows takes a path, so a look at one inside the
// confinement ends the reader; behind the filter the reader has entered an
// empty root, where a path leads nowhere. Where the machine gives no empty
// root (no privilege and no user namespaces), the filter alone stands: the
// test says which of the two this machine gets.
TEST(ReaderConfinement, APathNamedInsideTheConfinementLeadsNowhere) {
  const bool empty_root = MachineGivesAnEmptyRoot();
  std::cout << "this machine gives the reader " << (empty_root ? "an empty root" : "no empty root") << "\n";
  if (geteuid() == 0 && InInitialUserNamespace()) {
    EXPECT_TRUE(empty_root) << "root always has one";
  }
  for (const char* path : {"/etc/passwd", "/proc/self/status", "../../etc/passwd"}) {
    SCOPED_TRACE(path);
    Outcome outcome = LookupWith(FixturePath("sample"), [path] {
      struct stat status {};
      fstatat(AT_FDCWD, path, &status, AT_EMPTY_PATH);
    });
    EXPECT_FALSE(outcome.found_record);
    EXPECT_NE(outcome.failure.find("confinement forbids"), std::string::npos) << outcome.failure;
    if (!empty_root) continue;
    // In the empty root alone, without the filter, the path leads nowhere.
    pid_t child = fork();
    if (child == 0) {
      struct stat status {};
      _exit(platform::EnterEmptyRoot() && stat(path, &status) != 0 && errno == ENOENT ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the path led to a file in the empty root";
  }
}

// A machine whose kernel gives no empty root (no privilege to mount, no user
// namespaces), made here by refusing the two calls with EPERM: the reader
// still reads, and a look at a path is still refused, by the filter.
TEST(ReaderConfinement, WithoutAnEmptyRootTheReaderStillReads) {
  testing::ChildOutcome child = testing::RunInChild([](int) {
    if (!testing::RefuseCalls({__NR_fsopen, __NR_unshare}, EPERM)) return 100;
    if (MachineGivesAnEmptyRoot()) return 1;
    if (!LookupWith(FixturePath("sample"), [] {}).found_record) return 2;
    Outcome looked = LookupWith(FixturePath("sample"), [] {
      struct stat status {};
      fstatat(AT_FDCWD, "/etc/passwd", &status, AT_EMPTY_PATH);
    });
    return looked.failure.find("confinement forbids") == std::string::npos ? 3 : 0;
  });
  EXPECT_EQ(child.exit_status, 0) << "100: the filter could not be installed; 1: an empty root all the same; "
                                     "2: the reader did not read; 3: the look at a path was not refused";
}

// A caller that leaks descriptors into the program without close-on-exec
// hands them to the reader too, at the fork. The reader may read what it has
// open at an offset, so it must hold nothing but its own: each leaked number
// is closed there before the reader opens its file. Numbers far above the few the reader
// opens itself, so that none of its own files can stand in their place.
TEST(ReaderConfinement, ADescriptorLeakedIntoTheProgramCannotBeUsedByTheReader) {
  TempDir dir;
  WriteFile(dir / "secret", "not for the reader");
  int opened = open((dir / "secret").c_str(), O_RDONLY);
  ASSERT_GE(opened, 0);
  std::vector<int> leaked;
  for (int lowest : {100, 900}) {
    int number = fcntl(opened, F_DUPFD, lowest);  // without close-on-exec
    ASSERT_GE(number, lowest);
    leaked.push_back(number);
  }
  close(opened);
  Outcome outcome = LookupWith(FixturePath("sample"), [&leaked] {
    for (int number : leaked) {
      char octet = 0;
      // pread is the one call that reads any descriptor; a leaked one that
      // it could read is told by a call the filter forbids.
      if (pread(number, &octet, 1, 0) >= 0 || errno != EBADF) getppid();
    }
  });
  for (int number : leaked) close(number);
  EXPECT_TRUE(outcome.found_record) << outcome.failure;
}

// The real stages around a lookup whose reader is made to send a datagram
// from inside its confinement.
class ConfinedRun final : public RunOperations {
 public:
  explicit ConfinedRun(std::string directory) : directory_(std::move(directory)) {}
  std::optional<std::string> ProgramDirectory() override { return directory_; }
  std::string ArgumentText() override { return directory_ + " linkDown 12 3"; }
  void WriteStartupDump(const std::string&, const std::string&, const RunArguments&) override {}
  InterfaceRecord LookupInterface(const RunArguments& arguments, RunContext& context) override {
    ReaderBody body = RunningInsideConfinement([] { SendDatagram(); });
    return vorbaxen::LookupInterface(arguments, context,
                                     [&] { return CreateIsolatedReportDatabase(ReaderOptions{}, body); });
  }
  void OpenAgent() override { vorbaxen::OpenAgent(agent_); }
  void ComposeTrap(const RunArguments& arguments, const InterfaceRecord& record) override {
    vorbaxen::ComposeTrap(agent_, arguments, record);
  }
  void SendTrap() override { vorbaxen::SendTrap(agent_); }
  void CloseAgent() override { vorbaxen::CloseAgent(agent_); }
  void Pause(std::int16_t) override {}
  void WriteFailure(StageNumber run_step, const RunContext&, const std::string& description) override {
    failed_step = run_step;
    failure = description;
  }

  StageNumber failed_step = 0;
  std::string failure;

 private:
  std::string directory_;
  SnmpAgent agent_;
};

TEST(ReaderConfinement, ARunWhoseReaderIsRefusedEndsInStageTwoWithoutATrap) {
  VORBAXEN_ENTER_PRIVATE_NETWORK();
  UdpListener receiver(162);
  ConfinedRun operations(FixturePath("sample"));
  RunContext context;
  EXPECT_EQ(RunSequence(operations, context), 2);
  EXPECT_EQ(operations.failed_step, 2);
  EXPECT_NE(operations.failure.find("confinement forbids"), std::string::npos) << operations.failure;
  EXPECT_FALSE(receiver.Receive(300ms)) << "a datagram arrived";
}

// A process group of the test's own, so that close requests sent to it reach
// this test and its reader alone; the test holds them back as the program
// does in a run.
bool HoldCloseRequestsInAGroupOfOurOwn() {
  if (setpgid(0, 0) != 0) return false;
  sigset_t close_requests;
  sigemptyset(&close_requests);
  for (int signal_number : {SIGHUP, SIGINT, SIGTERM}) sigaddset(&close_requests, signal_number);
  return sigprocmask(SIG_BLOCK, &close_requests, nullptr) == 0;
}

TEST(ReaderConfinement, ACloseRequestToTheProcessGroupDoesNotEndTheReader) {
  ASSERT_TRUE(HoldCloseRequestsInAGroupOfOurOwn());
  std::thread sender([] {
    std::this_thread::sleep_for(150ms);
    for (int signal_number : {SIGHUP, SIGINT, SIGTERM}) kill(0, signal_number);
  });
  // The reader is kept busy in its database stage, without a system call,
  // while the requests arrive.
  Outcome outcome = LookupWith(FixturePath("sample"), [] {
    auto until = std::chrono::steady_clock::now() + 600ms;
    while (std::chrono::steady_clock::now() < until) {
    }
  });
  sender.join();
  EXPECT_TRUE(outcome.found_record) << outcome.failure;
}

// A request that reaches the group while a reader is still starting (it has
// the parent's mask then, and a request sent at that moment stays pending in
// it) must not end that reader either. A stream of them covers that moment of
// every start.
TEST(ReaderConfinement, CloseRequestsToTheGroupWhileReadersStartEndNone) {
  ASSERT_TRUE(HoldCloseRequestsInAGroupOfOurOwn());
  std::atomic<bool> done{false};
  std::thread sender([&done] {
    while (!done) {
      for (int signal_number : {SIGHUP, SIGINT, SIGTERM}) kill(0, signal_number);
    }
  });
  int found = 0;
  std::string failure;
  for (int lookup = 0; lookup < 40; ++lookup) {
    Outcome outcome = LookupWith(FixturePath("sample"), nullptr);
    if (outcome.found_record) ++found;
    if (!outcome.found_record && failure.empty()) failure = outcome.failure;
  }
  done = true;
  sender.join();
  EXPECT_EQ(found, 40) << failure;
}

// Stopped (a stopped job, a debugger) past the reader's time limit while the
// reader answered within it, the parent finds the answer waiting: that is no
// timeout. A helper stops the parent once the reader is confined, and lets it
// go on well after the limit; the reader answers half a second in.
TEST(ReaderConfinement, AnAnswerThatCameWhileTheParentWasStoppedIsNoTimeout) {
  pid_t parent = getpid();
  pid_t helper = fork();
  ASSERT_GE(helper, 0);
  if (helper == 0) {
    std::string children = "/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children";
    for (;;) {
      auto read = [](const std::string& path) {
        try {
          return ReadFile(path);
        } catch (const std::exception&) {
          return std::string();  // a child that has just gone
        }
      };
      std::istringstream pids(read(children));
      for (std::string pid; pids >> pid;) {
        if (read("/proc/" + pid + "/status").find("Seccomp:\t2") == std::string::npos) continue;
        kill(parent, SIGSTOP);
        std::this_thread::sleep_for(2500ms);
        kill(parent, SIGCONT);
        _exit(0);
      }
      std::this_thread::sleep_for(1ms);
    }
  }
  ReaderOptions options;
  options.CallTimeLimit = 1000ms;
  ReaderBody body = RunningInsideConfinement([] {
    auto until = std::chrono::steady_clock::now() + 500ms;
    while (std::chrono::steady_clock::now() < until) {
    }
  });
  RunContext context;
  RunArguments arguments{FixturePath("sample"), "linkDown", 12, 3};
  std::string failure;
  try {
    LookupInterface(arguments, context, [&] { return CreateIsolatedReportDatabase(options, body); });
  } catch (const RunFailure& raised) {
    failure = raised.what();
  }
  int status = 0;
  waitpid(helper, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the helper never saw the reader confined";
  EXPECT_EQ(failure, "");
}

}  // namespace
}  // namespace vorbaxen
