// The timing half of bench/compare.sh: runs every measured command itself
// and records its samples, one value a line, in files of the results
// directory, which compare.sh then writes docs/performance.md from.
//
//   vorbaxen_bench_driver --results DIR --scratch DIR --repo DIR --bench-bin DIR --program FILE
//       --static FILE --package FILE [--repetitions N] [--check-repetitions N] [--bursts N]
//       [--burst-size N] [--small-burst N] [--lateness-runs N] [--lateness-slots N] [--lookups 0|1]
//       [--node-script FILE] [--data DIR]
//
// What the kernel sees is what is measured. Each command starts in a network
// namespace of its own, with a listener on 127.0.0.1:162 there that asks the
// kernel to stamp every datagram as it arrives (SO_TIMESTAMPNS). The clock is
// read in the started child just before its execve, so the lateness of a
// datagram is the kernel's stamp less that reading, with nothing of fork or
// of this program's own scheduling in it. This program is the child
// subreaper of all it starts: the CPU time of a command is what
// RUSAGE_CHILDREN gained once every process of it, orphans included, has
// ended and been reaped.
//
// Needs root (network namespaces and port 162).

#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "vorbaxen_bench_driver: %s\n", what.c_str());
  std::exit(1);
}

[[noreturn]] void FailCall(const char* call) { Fail(std::string(call) + ": " + std::strerror(errno)); }

long long Nanos(const timespec& value) { return static_cast<long long>(value.tv_sec) * 1'000'000'000 + value.tv_nsec; }

long long RealNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return Nanos(now);
}

long long Micros(const timeval& value) { return static_cast<long long>(value.tv_sec) * 1'000'000 + value.tv_usec; }

// ---- one command, measured --------------------------------------------------

struct Command {
  std::vector<std::string> Arguments;
  std::vector<std::pair<std::string, std::string>> Environment;  // set in the child before it starts
  std::string Directory;                                         // where it starts; empty: here
  std::string Input = "/dev/null";
  std::string Output = "/dev/null";
  std::string Errors = "/dev/null";
};

struct Measured {
  int Status = -1;          // the command's own exit status, 128 + signal when killed
  long long UserUs = 0;     // over it and every process it started
  long long SystemUs = 0;
  long MaxRssKb = 0;        // the largest peak of any one of its processes
  long MinorFaults = 0;     // over it and every process it started
  int Processes = 0;
  long long DatagramUs = -1;   // kernel's arrival stamp less the stamp before execve; -1: none came
  long long DatagramBytes = -1;
  long long EndUs = 0;         // the command's own end, less the stamp before execve
  long long AllEndedUs = 0;    // the last of its processes reaped, less the stamp before execve
  long long CpuUs() const { return UserUs + SystemUs; }
};

// The page the child writes its stamp to, just before execve; shared across
// the fork. Each process that starts commands has its own: the lateness
// slots run at once, and a page they shared would give each the others'
// stamps.
long long* ExecStamp() {
  static pid_t owner = 0;
  static long long* stamp = nullptr;
  if (owner != getpid()) {
    void* page = mmap(nullptr, sizeof(long long), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) FailCall("mmap");
    stamp = static_cast<long long*>(page);
    owner = getpid();
  }
  return stamp;
}

// A network namespace of this process's own with its loopback up; what it
// starts from now on is in it.
void EnterFreshNetwork() {
  if (unshare(CLONE_NEWNET) != 0) FailCall("unshare(CLONE_NEWNET)");
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) FailCall("socket");
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  if (ioctl(fd, SIOCGIFFLAGS, &request) != 0) FailCall("ioctl(SIOCGIFFLAGS)");
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  if (ioctl(fd, SIOCSIFFLAGS, &request) != 0) FailCall("ioctl(SIOCSIFFLAGS)");
  close(fd);
}

int Listener() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) FailCall("socket");
  int on = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0) FailCall("setsockopt(SO_TIMESTAMPNS)");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(162);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) FailCall("bind 127.0.0.1:162");
  return fd;
}

// The first datagram waiting, with the kernel's stamp of its arrival.
bool ReceiveStamped(int listener, long long& stamp, long long& bytes) {
  char buffer[65536];
  char control[CMSG_SPACE(sizeof(timespec))];
  iovec part{buffer, sizeof buffer};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t got = recvmsg(listener, &message, 0);
  if (got < 0) return false;
  for (cmsghdr* item = CMSG_FIRSTHDR(&message); item != nullptr; item = CMSG_NXTHDR(&message, item)) {
    if (item->cmsg_level == SOL_SOCKET && item->cmsg_type == SCM_TIMESTAMPNS) {
      timespec arrived{};
      std::memcpy(&arrived, CMSG_DATA(item), sizeof arrived);
      stamp = Nanos(arrived);
      bytes = got;
      return true;
    }
  }
  Fail("a datagram came without the kernel's time stamp");
}

// The executable that execvp would start, found before the clock is read.
std::string Resolved(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::stringstream parts(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string directory; std::getline(parts, directory, ':');) {
    std::string candidate = (directory.empty() ? "." : directory) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return name;
}

void Redirect(const std::string& file, int flags, int target) {
  int fd = open(file.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0 || dup2(fd, target) < 0) _exit(126);
  close(fd);
}

Measured Run(const Command& command) {
  EnterFreshNetwork();
  const int listener = Listener();
  rusage before{};
  getrusage(RUSAGE_CHILDREN, &before);
  long long* const stamp = ExecStamp();
  *stamp = 0;

  const pid_t child = fork();
  if (child < 0) FailCall("fork");
  if (child == 0) {
    if (!command.Directory.empty() && chdir(command.Directory.c_str()) != 0) _exit(126);
    for (const auto& [name, value] : command.Environment) setenv(name.c_str(), value.c_str(), 1);
    Redirect(command.Input, O_RDONLY, 0);
    Redirect(command.Output, O_WRONLY | O_CREAT | O_TRUNC, 1);
    Redirect(command.Errors, O_WRONLY | O_CREAT | O_TRUNC, 2);
    std::vector<char*> arguments;
    for (const std::string& argument : command.Arguments) arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    const std::string program = Resolved(command.Arguments[0]);
    *stamp = RealNow();
    execve(program.c_str(), arguments.data(), environ);
    _exit(127);
  }
  const int child_fd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
  if (child_fd < 0) FailCall("pidfd_open");

  Measured measured;
  long long datagram_at = -1;
  long long ended_at = -1;
  while (ended_at < 0) {
    pollfd waits[2] = {{child_fd, POLLIN, 0}, {listener, POLLIN, 0}};
    const nfds_t count = datagram_at < 0 ? 2 : 1;
    if (poll(waits, count, -1) < 0) {
      if (errno == EINTR) continue;
      FailCall("poll");
    }
    if (count == 2 && (waits[1].revents & POLLIN) != 0) ReceiveStamped(listener, datagram_at, measured.DatagramBytes);
    if ((waits[0].revents & POLLIN) != 0) ended_at = RealNow();
  }
  close(child_fd);

  // Every process it left behind is reparented here and reaped too; only then
  // does RUSAGE_CHILDREN hold all of their time.
  for (;;) {
    int wait_status = 0;
    rusage usage{};
    const pid_t done = wait4(-1, &wait_status, 0, &usage);
    if (done < 0) {
      if (errno == EINTR) continue;
      if (errno == ECHILD) break;
      FailCall("wait4");
    }
    ++measured.Processes;
    measured.MaxRssKb = std::max(measured.MaxRssKb, usage.ru_maxrss);
    if (done == child) {
      measured.Status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    }
  }
  const long long all_ended_at = RealNow();
  if (datagram_at < 0) ReceiveStamped(listener, datagram_at, measured.DatagramBytes);
  close(listener);
  rusage after{};
  getrusage(RUSAGE_CHILDREN, &after);

  const long long started = *stamp;
  if (started == 0) Fail("the command " + command.Arguments[0] + " never reached its execve");
  measured.UserUs = Micros(after.ru_utime) - Micros(before.ru_utime);
  measured.SystemUs = Micros(after.ru_stime) - Micros(before.ru_stime);
  measured.MinorFaults = after.ru_minflt - before.ru_minflt;
  measured.DatagramUs = datagram_at < 0 ? -1 : (datagram_at - started) / 1000;
  measured.EndUs = (ended_at - started) / 1000;
  measured.AllEndedUs = (all_ended_at - started) / 1000;
  return measured;
}

// ---- the machine's load -------------------------------------------------------

// Busy CPU time of the whole machine since it started, in microseconds.
long long BusyUs() {
  std::ifstream stat("/proc/stat");
  std::string cpu;
  long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
  stat >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal;
  static const long ticks = sysconf(_SC_CLK_TCK);
  return (user + nice + system + irq + softirq + steal) * 1'000'000 / ticks;
}

long long MonotonicUs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return Nanos(now) / 1000;
}

// What the rest of the machine kept busy over a stretch, in CPUs: the busy
// time less the stretch's own CPU time, over its wall time.
class LoadMeter {
 public:
  LoadMeter() : busy_(BusyUs()), start_(MonotonicUs()) {}
  double Others(long long own_cpu_us) const {
    const long long wall = MonotonicUs() - start_;
    if (wall <= 0) return 0;
    return std::max(0.0, static_cast<double>(BusyUs() - busy_ - own_cpu_us) / static_cast<double>(wall));
  }

 private:
  long long busy_;
  long long start_;
};

// ---- the samples ---------------------------------------------------------------

class Samples {
 public:
  explicit Samples(fs::path directory) : directory_(std::move(directory)) { fs::create_directories(directory_); }
  template <class Value>
  void Record(const std::string& name, Value value) {
    std::ofstream file(directory_ / name, std::ios::app);
    file << value << "\n";
  }
  void Ratio(const std::string& name, double numerator, double denominator) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", denominator == 0 ? 0.0 : numerator / denominator);
    Record(name, text);
  }
  void Load(const std::string& name, double load) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", load);
    Record(name, text);
  }
  const fs::path& Directory() const { return directory_; }

 private:
  fs::path directory_;
};

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// ---- the plan -----------------------------------------------------------------

struct Plan {
  fs::path Results, Scratch, Repo, BenchBin, Program, Static, Package, NodeScript, Data;
  int Repetitions = 21;
  int CheckRepetitions = 7;
  int Bursts = 5;
  int BurstSize = 1000;
  int SmallBurst = 100;
  int LatenessRuns = 200;
  int LatenessSlots = 5;
  bool Lookups = true;
};

// The demo trap as snmptrap's arguments: the example database's row for
// RecNo 12 / IfIndex 3, sent as the program sends it for "linkDown".
const std::vector<std::string> kSnmptrapArguments = {
    "snmptrap", "-v", "1", "-c", "gardomex", "127.0.0.1:162", "1.3.6.1.4.1.2156.1.15.2", "203.0.113.5", "6", "8", "",
    "1.3.6.1.2.1.2.2.1.1.3", "i", "3",
    "1.3.6.1.2.1.2.2.1.2.3", "s", "FastEthernet0/3",
    "1.3.6.1.2.1.2.2.1.5.3", "s", "100000000",
    "1.3.6.1.2.1.2.2.1.8.3", "i", "2",
    "1.3.6.1.2.1.31.1.1.1.18.3", "s", "Uplink to core",
    "1.3.6.1.4.1.2156.1.15.1.8.1.0", "i", "20",
    "1.3.6.1.4.1.2156.1.15.1.8.2.0", "i", "1"};

class Driver {
 public:
  explicit Driver(Plan plan) : plan_(std::move(plan)), samples_(plan_.Results) {}

  // The parts named, in the order given: lookups, check, runs, bursts,
  // lateness, pause, benchmarks.
  void Parts(const std::vector<std::string>& parts) {
    const std::map<std::string, void (Driver::*)()> known = {
        {"lookups", &Driver::Lookups}, {"check", &Driver::Check},          {"runs", &Driver::Runs},
        {"bursts", &Driver::BurstsOfRuns}, {"lateness", &Driver::Lateness}, {"pause", &Driver::PauseTiming},
        {"benchmarks", &Driver::GoogleBenchmarks}, {"exec", &Driver::ExecCost}};
    for (const std::string& part : parts) {
      auto found = known.find(part);
      if (found == known.end()) Fail("no part of the plan is called " + part);
      if (part != "lookups" || plan_.Lookups) (this->*found->second)();
    }
  }

  // One slot of the lateness runs, in a process of its own.
  void LatenessSlot(int runs, const fs::path& results) {
    // A process of its own, which fork does not make a subreaper.
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) FailCall("prctl(PR_SET_CHILD_SUBREAPER)");
    Samples slot(results);
    for (int i = 0; i < runs; ++i) {
      for (const char* name : {"package", "static", "floor"}) {
        IsolatedHome();
        Measured run = MustSend(name, Whole(name));
        slot.Record(std::string("run.") + name + ".cpu_us", run.CpuUs());
        slot.Record(std::string("run.") + name + ".datagram_late_us", run.DatagramUs - 1'000'000);
        slot.Record(std::string("run.") + name + ".end_late_us", run.EndUs - 2'500'000);
      }
    }
  }

 private:
  // A private HOME (and for snmptrap an empty configuration path and a fresh
  // state directory), so that nothing of one run reaches the next, and a copy
  // of each build in a directory of its own, with no debug log beside it.
  void IsolatedHome() {
    for (const char* directory : {"home", "snmpconf", "snmpstate", "bin"}) {
      fs::remove_all(plan_.Scratch / directory);
      fs::create_directories(plan_.Scratch / directory);
    }
    fs::copy_file(plan_.Program, plan_.Scratch / "bin/vorbaxen");
    fs::copy_file(plan_.Static, plan_.Scratch / "bin/vorbaxen-static");
    fs::copy_file(plan_.Package, plan_.Scratch / "bin/vorbaxen-package");
  }

  // One whole run of the named build, of snmptrap, or of the floor's skeleton.
  Command Whole(const std::string& name) const {
    Command command;
    command.Output = (plan_.Scratch / "out").string();
    command.Errors = command.Output;
    const std::string home = (plan_.Scratch / "home").string();
    if (name == "floor") {
      command.Arguments = {(plan_.BenchBin / "vorbaxen_pause_floor").string(), "162"};
    } else if (name == "snmptrap") {
      command.Arguments = kSnmptrapArguments;
      command.Environment = {{"HOME", home},
                             {"SNMPCONFPATH", (plan_.Scratch / "snmpconf").string()},
                             {"SNMP_PERSISTENT_DIR", (plan_.Scratch / "snmpstate").string()},
                             {"MIBS", ""},
                             {"MIBDIRS", ""}};
    } else {
      const char* file = name == "ours" ? "bin/vorbaxen" : name == "static" ? "bin/vorbaxen-static" : "bin/vorbaxen-package";
      command.Arguments = {(plan_.Scratch / file).string(), "examples/sample", "linkDown", "12", "3"};
      command.Directory = plan_.Repo.string();
      command.Environment = {{"HOME", home}};
    }
    return command;
  }

  Measured MustSend(const std::string& name, const Command& command) {
    Measured run = Run(command);
    const std::string out = ReadAll(plan_.Scratch / "out");
    if (run.Status != 0) Fail(name + " exited with " + std::to_string(run.Status) + ": " + out.substr(0, 300));
    if (run.DatagramUs < 0) Fail(name + " sent nothing");
    if (name != "snmptrap" && name != "floor" && !out.empty()) Fail(name + " printed: " + out.substr(0, 300));
    return run;
  }

  // What starting the package build costs: its page faults (every shared
  // object it maps adds some) and CPU time, for --version, which starts the
  // program and reads no database, and for the whole run of the sample.
  void ExecCost() {
    std::fprintf(stderr, "exec cost: the package build's --version and its whole run, %d repetitions\n",
                 plan_.Repetitions);
    for (int i = 0; i < plan_.Repetitions; ++i) {
      IsolatedHome();
      Command version = Whole("package");
      version.Arguments = {version.Arguments.front(), "--version"};
      Measured started = Run(version);
      if (started.Status != 0) Fail("vorbaxen --version ended with status " + std::to_string(started.Status));
      samples_.Record("exec.version.minflt", started.MinorFaults);
      samples_.Record("exec.version.cpu_us", started.CpuUs());
      Measured run = MustSend("package", Whole("package"));
      samples_.Record("exec.run.minflt", run.MinorFaults);
      samples_.Record("exec.run.cpu_us", run.CpuUs());
    }
  }

  void Runs() {
    std::fprintf(stderr, "whole run: vorbaxen examples/sample linkDown 12 3 (dynamic, package flags and static) "
                         "against snmptrap and the sleep floor, %d repetitions\n", plan_.Repetitions);
    for (int i = 0; i < plan_.Repetitions; ++i) {
      LoadMeter load;
      std::map<std::string, Measured> runs;
      long long own = 0;
      for (const char* name : {"ours", "package", "static", "snmptrap", "floor"}) {
        IsolatedHome();
        Measured run = MustSend(name, Whole(name));
        own += run.CpuUs();
        runs[name] = run;
        const std::string prefix = std::string("run.") + name;
        samples_.Record(prefix + ".wall_us", run.EndUs);
        samples_.Record(prefix + ".cpu_us", run.CpuUs());
        samples_.Record(prefix + ".rss_kb", run.MaxRssKb);
        samples_.Record(prefix + ".datagram_us", run.DatagramUs);
        samples_.Record(prefix + ".datagram_late_us", run.DatagramUs - 1'000'000);
        samples_.Record(prefix + ".end_late_us", run.EndUs - 2'500'000);
        samples_.Record(prefix + ".datagram_bytes", run.DatagramBytes);
      }
      samples_.Load("run.load", load.Others(own));
      const double snmp = static_cast<double>(runs["snmptrap"].CpuUs());
      const double floor = static_cast<double>(runs["floor"].CpuUs());
      for (const char* name : {"ours", "package", "static"}) {
        const double cpu = static_cast<double>(runs[name].CpuUs());
        const std::string prefix = std::string("run.") + name;
        samples_.Ratio(prefix + ".over_snmptrap", cpu, snmp);
        samples_.Record(prefix + ".above_floor_us", runs[name].CpuUs() - runs["floor"].CpuUs());
        samples_.Ratio(prefix + ".above_floor_over_snmptrap", cpu - floor, snmp);
        samples_.Ratio(prefix + ".rss_over_snmptrap", static_cast<double>(runs[name].MaxRssKb),
                       static_cast<double>(runs["snmptrap"].MaxRssKb));
      }
      samples_.Ratio("run.floor.over_snmptrap", floor, snmp);
      samples_.Ratio("run.static.over_ours", static_cast<double>(runs["static"].CpuUs()),
                     static_cast<double>(runs["ours"].CpuUs()));
      samples_.Ratio("run.static.rss_over_ours", static_cast<double>(runs["static"].MaxRssKb),
                     static_cast<double>(runs["ours"].MaxRssKb));

      // The floor of any process on this machine.
      Command nothing;
      nothing.Arguments = {"/bin/true"};
      Measured run = Run(nothing);
      samples_.Record("run.true.cpu_us", run.CpuUs());
      samples_.Record("run.true.rss_kb", run.MaxRssKb);
    }
  }

  // What a monitor does in a storm of link events: many runs started at once,
  // in one namespace with one listener. CPU is summed over all of them and
  // their readers; wall time is from the burst's start until the last of
  // their processes has ended. The floor is the same number of skeletons.
  void BurstsOfRuns() {
    std::fprintf(stderr, "%d and %d runs at once: vorbaxen (dynamic, package flags and static) and the sleep floor, "
                         "%d bursts of each\n", plan_.BurstSize, plan_.SmallBurst, plan_.Bursts);
    samples_.Record("burst.size", plan_.BurstSize);
    samples_.Record("burst.small_size", plan_.SmallBurst);
    IsolatedHome();
    for (int i = 0; i < plan_.Bursts; ++i) {
      for (int size : {plan_.BurstSize, plan_.SmallBurst}) {
        const std::string prefix = size == plan_.BurstSize ? "burst" : "burst.small";
        std::map<std::string, Measured> bursts;
        for (const char* name : {"ours", "package", "static", "floor"}) {
          Command command = Whole(name);
          std::vector<std::string> arguments = {(plan_.BenchBin / "vorbaxen_bench_burst").string(),
                                                std::to_string(size), "--"};
          arguments.insert(arguments.end(), command.Arguments.begin(), command.Arguments.end());
          command.Arguments = arguments;
          LoadMeter load;
          Measured burst = Run(command);
          if (burst.Status != 0) Fail("a burst of " + std::string(name) + " failed: " + ReadAll(plan_.Scratch / "out").substr(0, 300));
          bursts[name] = burst;
          const std::string figure = prefix + "." + name;
          samples_.Load(figure + ".load", load.Others(burst.CpuUs()));
          samples_.Record(figure + ".cpu_us", burst.CpuUs());
          samples_.Record(figure + ".wall_us", burst.AllEndedUs);
          samples_.Record(figure + ".cpu_per_run_us", burst.CpuUs() / size);
        }
        for (const char* name : {"ours", "package", "static"}) {
          const std::string figure = prefix + "." + name;
          samples_.Ratio(figure + ".cpu_over_floor", static_cast<double>(bursts[name].CpuUs()),
                         static_cast<double>(bursts["floor"].CpuUs()));
          samples_.Ratio(figure + ".wall_over_floor", static_cast<double>(bursts[name].AllEndedUs),
                         static_cast<double>(bursts["floor"].AllEndedUs));
        }
      }
    }
  }

  // How late the datagram and the run's end are, counted over many runs: the
  // package's build, the static one and the floor's skeleton take turns in
  // each of a few slots that run at once, each run in a namespace of its own.
  void Lateness() {
    const int per_slot = (plan_.LatenessRuns + plan_.LatenessSlots - 1) / plan_.LatenessSlots;
    std::fprintf(stderr, "lateness: %d runs each of the package-flags build, the static build and the floor, %d at once\n",
                 per_slot * plan_.LatenessSlots, plan_.LatenessSlots);
    LoadMeter load;
    rusage before{};
    getrusage(RUSAGE_CHILDREN, &before);
    std::vector<pid_t> slots;
    for (int slot = 0; slot < plan_.LatenessSlots; ++slot) {
      const pid_t child = fork();
      if (child < 0) FailCall("fork");
      if (child == 0) {
        Plan plan = plan_;
        plan.Scratch = plan_.Scratch / ("slot." + std::to_string(slot));
        fs::create_directories(plan.Scratch);
        Driver(plan).LatenessSlot(per_slot, plan_.Results / ("lateness-slot." + std::to_string(slot)));
        std::exit(0);
      }
      slots.push_back(child);
    }
    bool failed = false;
    for (pid_t slot : slots) {
      int status = 0;
      while (waitpid(slot, &status, 0) < 0 && errno == EINTR) {
      }
      failed = failed || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    }
    if (failed) Fail("a lateness slot failed");
    rusage after{};
    getrusage(RUSAGE_CHILDREN, &after);
    const long long own = Micros(after.ru_utime) + Micros(after.ru_stime) - Micros(before.ru_utime) - Micros(before.ru_stime);
    samples_.Load("lateness.load", load.Others(own));
    samples_.Record("lateness.slots", plan_.LatenessSlots);
    for (const char* name : {"package", "static", "floor"}) {
      for (const char* figure : {"datagram_late_us", "end_late_us"}) {
        std::ofstream merged(plan_.Results / (std::string("lateness.") + name + "." + figure));
        for (int slot = 0; slot < plan_.LatenessSlots; ++slot) {
          merged << ReadAll(plan_.Results / ("lateness-slot." + std::to_string(slot)) /
                            (std::string("run.") + name + "." + figure));
        }
      }
    }
  }

  // Where the time to the datagram goes, from the system calls' own times
  // (strace -ttt -T; strace slows each call a little): from the program's
  // execve to its first sleep, how much longer than 1000 ms the first pause
  // took from its first sleep's call to its 50th sleep's end, and from there
  // to the send.
  void PauseTiming() {
    std::fprintf(stderr, "pause timing under strace, 5 runs\n");
    const fs::path trace = plan_.Scratch / "pause.trace";
    for (int i = 0; i < 5; ++i) {
      IsolatedHome();
      Command command = Whole("ours");
      const std::vector<std::string> strace = {"strace", "-f", "-ttt", "-T", "-qq", "-o", trace.string(),
                                               "-e", "trace=execve,clock_nanosleep,nanosleep,sendto"};
      command.Arguments.insert(command.Arguments.begin(), strace.begin(), strace.end());
      Run(command);
      std::ifstream lines(trace);
      std::string main_pid;
      double start = 0, first = 0, end50 = 0, sent = 0;
      int sleeps = 0;
      for (std::string line; std::getline(lines, line);) {
        std::stringstream fields(line);
        std::string pid;
        double stamp = 0;
        fields >> pid >> stamp;
        if (main_pid.empty()) {
          if (line.find("execve(") != std::string::npos) {
            main_pid = pid;
            start = stamp;
          }
          continue;
        }
        if (pid != main_pid) continue;
        if (line.find("nanosleep(") != std::string::npos && line.find(" = 0 <") != std::string::npos) {
          const double took = std::atof(line.c_str() + line.rfind('<') + 1);
          ++sleeps;
          if (sleeps == 1) first = stamp;
          if (sleeps == 50) end50 = stamp + took;
        }
        if (sent == 0 && line.find("sendto(") != std::string::npos && line.find("htons(162)") != std::string::npos) {
          sent = stamp;
        }
      }
      samples_.Record("pause.start_to_first_sleep_us", static_cast<long long>((first - start) * 1e6));
      samples_.Record("pause.end_to_send_us", static_cast<long long>((sent - end50) * 1e6));
      samples_.Record("pause.first_pause_over_us", static_cast<long long>((end50 - first - 1.0) * 1e6));
      samples_.Record("pause.sleeps", sleeps);
    }
  }

  // The in-process work, from the Google Benchmark program.
  void GoogleBenchmarks() {
    std::fprintf(stderr, "google benchmark (in-process work)\n");
    Command command;
    command.Arguments = {(plan_.BenchBin / "vorbaxen_benchmarks").string(), "--benchmark_min_time=0.2"};
    command.Output = (plan_.Results / "google-benchmark.txt").string();
    if (Run(command).Status != 0) Fail("vorbaxen_benchmarks failed");
  }

  // The directory a benchmark database is unpacked in.
  fs::path Database(const std::string& name) const { return plan_.Data / name; }

  // --check over the million rows of huge-indexed against mdb-export of the
  // same table and the reader's own whole-table read in this process
  // (TableRead/in-process), and over the 100,000 rows of big-indexed, one
  // after another in every repetition, so that each ratio is taken under the
  // same load.
  void Check() {
    std::fprintf(stderr, "--check: huge-indexed against mdb-export and TableRead/in-process, and big-indexed, "
                         "%d repetitions\n", plan_.CheckRepetitions);
    const fs::path out = plan_.Scratch / "out";
    for (int i = 0; i < plan_.CheckRepetitions; ++i) {
      LoadMeter load;
      Command check;
      check.Arguments = {plan_.Program.string(), "--check", Database("huge-indexed").string()};
      check.Output = out.string();
      Measured checked = Run(check);
      if (checked.Status != 0) Fail("--check did not give OK: " + ReadAll(out));

      Command exported;
      exported.Arguments = {"mdb-export", (Database("huge-indexed") / "Reports.mdb").string(), "VLAN"};
      Measured exported_run = Run(exported);
      if (exported_run.Status != 0) Fail("mdb-export failed");

      Command table_read;
      table_read.Arguments = {(plan_.BenchBin / "vorbaxen_benchmarks").string(),
                              "--benchmark_filter=^TableRead/in-process/huge-indexed$", "--benchmark_min_time=0",
                              "--benchmark_format=csv"};
      table_read.Output = out.string();
      Measured read_run = Run(table_read);
      const double read_cpu_us = BenchmarkCpuUs(ReadAll(out));
      if (read_run.Status != 0 || read_cpu_us <= 0) Fail("TableRead/in-process failed: " + ReadAll(out));

      Command small;
      small.Arguments = {plan_.Program.string(), "--check", Database("big-indexed").string()};
      small.Output = out.string();
      Measured small_run = Run(small);
      if (small_run.Status != 0) Fail("--check of big-indexed did not give OK: " + ReadAll(out));

      samples_.Load("check.load", load.Others(checked.CpuUs() + exported_run.CpuUs() + read_run.CpuUs() +
                                              small_run.CpuUs()));
      samples_.Record("check.huge.cpu_us", checked.CpuUs());
      samples_.Record("check.huge.wall_us", checked.AllEndedUs);
      samples_.Record("check.huge.rss_kb", checked.MaxRssKb);
      samples_.Record("check.big.cpu_us", small_run.CpuUs());
      samples_.Record("check.export.cpu_us", exported_run.CpuUs());
      samples_.Record("check.export.rss_kb", exported_run.MaxRssKb);
      samples_.Record("check.tableread.cpu_us", static_cast<long long>(read_cpu_us));
      samples_.Ratio("check.over_export", static_cast<double>(checked.CpuUs()), static_cast<double>(exported_run.CpuUs()));
      samples_.Ratio("check.over_tableread", static_cast<double>(checked.CpuUs()), read_cpu_us);
      samples_.Ratio("check.huge_over_big", static_cast<double>(checked.CpuUs()), static_cast<double>(small_run.CpuUs()));
    }
  }

  // The CPU time of the one benchmark in Google Benchmark's CSV, in µs.
  static double BenchmarkCpuUs(const std::string& csv) {
    std::stringstream lines(csv);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("\"TableRead", 0) != 0) continue;
      std::vector<std::string> fields;
      std::stringstream parts(line);
      for (std::string field; std::getline(parts, field, ',');) fields.push_back(field);
      if (fields.size() < 5) return -1;
      const double value = std::atof(fields[3].c_str());
      const std::string& unit = fields[4];
      return unit == "ms" ? value * 1000 : unit == "us" ? value : unit == "ns" ? value / 1000 : value * 1e6;
    }
    return -1;
  }

  // The identifying part of a found row (IpAddr and IfDescr), to check that
  // every tool found the same one: ours prints "US IP|DESCR|...", node's the same.
  static std::string RowOfOurs(const std::string& out) {
    std::string row = out.substr(std::min(out.size(), out.find(' ') + 1));
    std::size_t first = row.find('|');
    std::size_t second = first == std::string::npos ? first : row.find('|', first + 1);
    return row.substr(0, second == std::string::npos ? row.find('\n') : second);
  }

  // mdb-sql's tab-separated line: its fifth and sixth fields.
  static std::string RowOfMdbSql(const std::string& out) {
    std::stringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> fields;
      std::stringstream parts(line);
      for (std::string field; std::getline(parts, field, '\t');) fields.push_back(field);
      if (fields.size() > 5) return fields[4] + "|" + fields[5];
    }
    return "";
  }

  void Lookups() {
    const std::vector<std::pair<std::string, std::pair<int, int>>> keys = {
        {"big-plain", {2000, 50}}, {"big-indexed", {2000, 50}}, {"huge-indexed", {20000, 50}}};
    LoadMeter load;
    const fs::path out = plan_.Scratch / "out";
    const fs::path errors = plan_.Scratch / "err";
    for (const auto& [database, key] : keys) {
      const std::string directory = Database(database).string();
      const std::string file = directory + "/Reports.mdb";
      const std::string rec_no = std::to_string(key.first);
      const std::string if_index = std::to_string(key.second);
      const std::string sql = "SELECT * FROM VLAN WHERE RecNo=" + rec_no + " AND IfIndex=" + if_index;
      std::ofstream(plan_.Scratch / "sql") << sql << "\n";
      std::fprintf(stderr, "lookup %s (%s), %d repetitions\n", database.c_str(), sql.c_str(), plan_.Repetitions);
      std::string ours_row, mdbsql_row, node_row;
      for (int i = 0; i < plan_.Repetitions; ++i) {
        Command ours;
        ours.Arguments = {(plan_.BenchBin / "vorbaxen_lookup_once").string(), directory, rec_no, if_index};
        ours.Output = out.string();
        ours.Errors = errors.string();
        Measured run = Run(ours);
        if (run.Status != 0) Fail("vorbaxen_lookup_once failed on " + database + ": " + ReadAll(errors));
        std::string text = ReadAll(out);
        samples_.Record(database + ".ours.lookup_us", text.substr(0, text.find(' ')));
        samples_.Record(database + ".ours.wall_us", run.EndUs);
        samples_.Record(database + ".ours.cpu_us", run.CpuUs());
        if (i == 0) ours_row = RowOfOurs(text);

        Command mdbsql;
        mdbsql.Arguments = {"mdb-sql", "-P", "-H", "-F", file};
        mdbsql.Input = (plan_.Scratch / "sql").string();
        mdbsql.Output = out.string();
        mdbsql.Errors = errors.string();
        run = Run(mdbsql);
        if (run.Status != 0) Fail("mdb-sql failed on " + database + ": " + ReadAll(errors));
        samples_.Record(database + ".mdbsql.wall_us", run.EndUs);
        samples_.Record(database + ".mdbsql.cpu_us", run.CpuUs());
        if (i == 0) mdbsql_row = RowOfMdbSql(ReadAll(out));

        Command in_process = ours;
        in_process.Arguments.insert(in_process.Arguments.begin() + 1, "--in-process");
        run = Run(in_process);
        if (run.Status == 0) {
          text = ReadAll(out);
          samples_.Record(database + ".inproc.lookup_us", text.substr(0, text.find(' ')));
          samples_.Record(database + ".inproc.wall_us", run.EndUs);
        }

        Command node;
        node.Arguments = {"node", plan_.NodeScript.string(), file, rec_no, if_index};
        node.Output = out.string();
        node.Errors = errors.string();
        run = Run(node);
        if (run.Status != 0) Fail("node mdb-reader failed on " + database + ": " + ReadAll(errors));
        text = ReadAll(out);
        samples_.Record(database + ".node.lookup_us", text.substr(0, text.find(' ')));
        samples_.Record(database + ".node.wall_us", run.EndUs);
        if (i == 0) node_row = RowOfOurs(text);
      }
      // A figure for a different row would compare nothing.
      if (ours_row != mdbsql_row || ours_row != node_row) {
        Fail("the tools found different rows in " + database + ": ours " + ours_row + ", mdb-sql " + mdbsql_row +
             ", node " + node_row);
      }
      for (const char* tool : {"ours", "mdbsql", "node"}) {
        std::ofstream(plan_.Results / (database + "." + tool + ".row")) << ours_row << "\n";
      }
    }
    // One process at a time: of this, at most one CPU is the lookups' own.
    samples_.Load("lookup.load", load.Others(0));
  }

  Plan plan_;
  Samples samples_;
};

int Usage() {
  std::fprintf(stderr,
               "usage: vorbaxen_bench_driver --results DIR --scratch DIR --repo DIR --bench-bin DIR --program FILE "
               "--static FILE --package FILE --data DIR [--node-script FILE] [--repetitions N] "
               "[--check-repetitions N] [--bursts N] [--burst-size N] [--small-burst N] [--lateness-runs N] "
               "[--lateness-slots N] [--lookups 0|1] [--parts lookups,check,runs,bursts,lateness,pause,benchmarks,exec]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Plan plan;
  std::vector<std::string> parts = {"lookups", "check", "runs", "bursts", "lateness", "pause", "benchmarks"};
  std::map<std::string, fs::path*> paths = {{"--results", &plan.Results},   {"--scratch", &plan.Scratch},
                                            {"--repo", &plan.Repo},         {"--bench-bin", &plan.BenchBin},
                                            {"--program", &plan.Program},   {"--static", &plan.Static},
                                            {"--package", &plan.Package},   {"--node-script", &plan.NodeScript},
                                            {"--data", &plan.Data}};
  std::map<std::string, int*> numbers = {{"--repetitions", &plan.Repetitions},
                                         {"--check-repetitions", &plan.CheckRepetitions},
                                         {"--bursts", &plan.Bursts},
                                         {"--burst-size", &plan.BurstSize},
                                         {"--small-burst", &plan.SmallBurst},
                                         {"--lateness-runs", &plan.LatenessRuns},
                                         {"--lateness-slots", &plan.LatenessSlots}};
  for (int i = 1; i < argc; i += 2) {
    if (i + 1 >= argc) return Usage();
    const std::string option = argv[i];
    if (auto path = paths.find(option); path != paths.end()) {
      *path->second = fs::absolute(argv[i + 1]);
    } else if (auto number = numbers.find(option); number != numbers.end()) {
      *number->second = std::atoi(argv[i + 1]);
    } else if (option == "--lookups") {
      plan.Lookups = std::strcmp(argv[i + 1], "0") != 0;
    } else if (option == "--parts") {
      parts.clear();
      std::stringstream names(argv[i + 1]);
      for (std::string name; std::getline(names, name, ',');) parts.push_back(name);
    } else {
      return Usage();
    }
  }
  if (plan.Results.empty() || plan.Scratch.empty() || plan.Repo.empty() || plan.BenchBin.empty() ||
      plan.Program.empty() || plan.Static.empty() || plan.Package.empty() || plan.Data.empty()) {
    return Usage();
  }
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) FailCall("prctl(PR_SET_CHILD_SUBREAPER)");
  fs::create_directories(plan.Scratch);
  Driver(plan).Parts(parts);
  return 0;
}
