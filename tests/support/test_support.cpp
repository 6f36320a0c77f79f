#include "support/test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace vorbaxen::testing {

namespace {

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

void ReadAll(int descriptor, std::string& into) {
  char buffer[4096];
  ssize_t got;
  while ((got = read(descriptor, buffer, sizeof buffer)) > 0) into.append(buffer, static_cast<std::size_t>(got));
}

}  // namespace

TempDir::TempDir() {
  char pattern[] = "/tmp/vorbaxen-test-XXXXXX";
  if (mkdtemp(pattern) == nullptr) Fail("mkdtemp");
  path_ = pattern;
}

std::string TempDir::operator/(const std::string& name) const { return path_ + "/" + name; }

TempDir::~TempDir() {
  std::error_code ignored;
  // A test that mounted something over the directory (read-only, or a small
  // file system) leaves the mount in its own namespace; the directory can
  // only be emptied and removed once that is gone. Where nothing is mounted
  // this fails, and nothing changes.
  umount2(path_.c_str(), MNT_DETACH);
  // Make everything writable again first, so that tests of read-only files
  // and directories leave nothing behind.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    if (!it->is_symlink(ignored)) chmod(it->path().c_str(), 0700);
  }
  chmod(path_.c_str(), 0700);
  std::filesystem::remove_all(path_, ignored);
}

void CopyFile(const std::string& from, const std::string& to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

bool FileExists(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0;
}

std::string FixturePath(const std::string& name) { return std::string(VORBAXEN_FIXTURES) + "/" + name; }

std::string InstallBinary(const TempDir& dir) {
  std::string target = dir / "vorbaxen";
  CopyFile(VORBAXEN_BINARY, target);
  chmod(target.c_str(), 0755);
  return target;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ProcessOptions& options)
    : deadline_(std::chrono::steady_clock::now() + options.timeout) {
  int out_pipe[2];
  int err_pipe[2];
  int lost_pipe[2] = {-1, -1};
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) Fail("pipe2");
  if (options.stdout_to_closed_pipe) {
    if (pipe2(lost_pipe, O_CLOEXEC) != 0) Fail("pipe2");
    close(lost_pipe[0]);
  }

  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string item(*entry);
    std::string name = item.substr(0, item.find('='));
    bool dropped = options.set_environment.count(name) > 0;
    for (const auto& unset : options.unset_environment) dropped = dropped || unset == name;
    if (!dropped) environment.push_back(item);
  }
  for (const auto& [name, value] : options.set_environment) environment.push_back(name + "=" + value);

  std::vector<char*> arguments;
  for (const auto& word : argv) arguments.push_back(const_cast<char*>(word.c_str()));
  arguments.push_back(nullptr);
  std::vector<char*> environment_pointers;
  for (auto& item : environment) environment_pointers.push_back(item.data());
  environment_pointers.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0) Fail("fork");
  if (pid_ == 0) {
    int null_input = open("/dev/null", O_RDONLY);
    dup2(null_input, 0);
    dup2(out_pipe[1], 1);
    if (!options.stdout_path.empty()) dup2(open(options.stdout_path.c_str(), O_WRONLY), 1);
    if (options.stdout_to_closed_pipe) dup2(lost_pipe[1], 1);
    dup2(err_pipe[1], 2);
    if (options.own_process_group) setpgid(0, 0);
    for (const auto& [resource, value] : options.resource_limits) {
      rlimit bounds{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
      setrlimit(static_cast<__rlimit_resource_t>(resource), &bounds);
    }
    // The test runner may block signals; the child starts with none blocked,
    // unless it is to start with a signal pending, which survives the exec.
    for (int signal_number : options.ignored_signals) signal(signal_number, SIG_IGN);
    sigset_t mask;
    sigemptyset(&mask);
    if (options.block_every_signal) sigfillset(&mask);
    if (options.pending_signal != 0) sigaddset(&mask, options.pending_signal);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    if (options.pending_signal != 0) kill(getpid(), options.pending_signal);
    execve(arguments[0], arguments.data(), environment_pointers.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (lost_pipe[1] >= 0) close(lost_pipe[1]);
  // Set from both sides, so that the group exists before a signal is sent.
  if (options.own_process_group) setpgid(pid_, pid_);
  out_ = out_pipe[0];
  err_ = err_pipe[0];
}

ChildProcess::~ChildProcess() {
  if (!waited_) {
    kill(pid_, SIGKILL);
    Wait();
  }
}

void ChildProcess::Signal(int signal_number) { kill(pid_, signal_number); }

ProcessResult ChildProcess::Wait() {
  ProcessResult result;
  if (waited_) return result;
  waited_ = true;
  // Drain both pipes while waiting, so that a child that prints a lot cannot
  // block on a full pipe.
  bool out_open = true;
  bool err_open = true;
  while (out_open || err_open) {
    pollfd fds[2] = {{out_open ? out_ : -1, POLLIN, 0}, {err_open ? err_ : -1, POLLIN, 0}};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid_, SIGKILL);
      result.timed_out = true;
      break;
    }
    if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    char buffer[4096];
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      std::string& into = i == 0 ? result.out : result.err;
      if (got > 0) {
        into.append(buffer, static_cast<std::size_t>(got));
      } else {
        (i == 0 ? out_open : err_open) = false;
      }
    }
  }
  int status = 0;
  waitpid(pid_, &status, 0);
  if (result.timed_out) {
    ReadAll(out_, result.out);
    ReadAll(err_, result.err);
  }
  close(out_);
  close(err_);
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.term_signal = WTERMSIG(status);
  return result;
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  return ChildProcess(argv, options).Wait();
}

ChildOutcome RunInChild(const std::function<int(int report)>& body, std::chrono::milliseconds timeout) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) Fail("pipe2");
  pid_t child = fork();
  if (child < 0) Fail("fork");
  if (child == 0) {
    close(report[0]);
    _exit(body(report[1]));
  }
  close(report[1]);
  ChildOutcome outcome;
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      outcome.timed_out = true;
      break;
    }
    usleep(2000);
  }
  ReadAll(report[0], outcome.report);
  close(report[0]);
  if (WIFEXITED(status)) outcome.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.term_signal = WTERMSIG(status);
  return outcome;
}

namespace {

void WriteProcFile(const std::string& path, const std::string& text) {
  int descriptor = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (descriptor < 0) Fail("open(" + path + ")");
  bool written = write(descriptor, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(descriptor);
  if (!written) Fail("write(" + path + ")");
}

// Creates the namespaces in flags, inside a user namespace of the process's
// own when it lacks the rights for them where it is: its user and group are
// root in there, and stay who they were outside. Returns why neither works.
std::string Unshare(int flags, const char* what) {
  if (unshare(flags) == 0) return "";
  if (errno != EPERM) return std::string("unshare(") + what + ") failed: " + std::strerror(errno);
  uid_t user = geteuid();
  gid_t group = getegid();
  if (unshare(CLONE_NEWUSER | flags) != 0) {
    return std::string("user namespaces are refused here (unshare(CLONE_NEWUSER|") + what +
           "): " + std::strerror(errno) + ")";
  }
  WriteProcFile("/proc/self/setgroups", "deny");
  WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(user) + " 1");
  WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(group) + " 1");
  return "";
}

}  // namespace

std::string EnterUnreachableNetwork() { return Unshare(CLONE_NEWNET, "CLONE_NEWNET"); }

bool RefuseCalls(std::initializer_list<int> calls, int error_number) {
  // The call's number is loaded once; each named one jumps to the refusal,
  // which stands after all the comparisons and the allowing return.
  std::vector<sock_filter> filter;
  filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
  auto left = static_cast<unsigned char>(calls.size());
  for (int call : calls) {
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(call), left, 0));
    --left;
  }
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error_number) & SECCOMP_RET_DATA)));
  sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

bool RefuseUserNamespaces() {
  auto refuse = [](int error_number) -> sock_filter {
    return BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error_number) & SECCOMP_RET_DATA));
  };
  // unshare and clone both take their flags as the first argument.
  std::vector<sock_filter> filter = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_unshare, 3, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 0, 3),
      refuse(ENOSYS),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_NEWUSER, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      refuse(EPERM),
  };
  sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
  return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

std::string EnterPrivateNetwork() {
  if (std::string refused = EnterUnreachableNetwork(); !refused.empty()) return refused;
  int control = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (control < 0) Fail("socket");
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  if (ioctl(control, SIOCGIFFLAGS, &request) != 0) Fail("SIOCGIFFLAGS");
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
  if (ioctl(control, SIOCSIFFLAGS, &request) != 0) Fail("SIOCSIFFLAGS");
  close(control);
  return "";
}

bool IsRealRoot() {
  // In the first user namespace, uid 0 maps to itself and every uid is mapped.
  std::istringstream map(ReadFile("/proc/self/uid_map"));
  unsigned long inside = 1, outside = 1, count = 0;
  map >> inside >> outside >> count;
  return geteuid() == 0 && inside == 0 && outside == 0 && count == 4294967295UL;
}

std::string EnterPrivateMounts() {
  static bool entered = false;
  if (entered) return "";
  if (std::string refused = Unshare(CLONE_NEWNS, "CLONE_NEWNS"); !refused.empty()) return refused;
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    // In a chroot whose root directory is not a mount point (as many build
    // roots are), nothing can make the mounts of this namespace private: a
    // mount made here could show up on the machine's own view, so none is.
    if (errno == EINVAL) {
      return "mount(MS_PRIVATE) on / failed: Invalid argument: the root directory is not a mount point (a plain "
             "chroot), so a mount of the test's own cannot be kept off the machine's view";
    }
    Fail("mount(MS_PRIVATE)");
  }
  entered = true;
  return "";
}

std::string MountReadOnly(const std::string& directory) {
  if (std::string refused = EnterPrivateMounts(); !refused.empty()) return refused;
  if (mount(directory.c_str(), directory.c_str(), nullptr, MS_BIND, nullptr) != 0) Fail("mount(MS_BIND)");
  // The flags the file system was mounted with stay: in a user namespace they
  // are locked, and a remount that drops one is refused.
  struct statvfs file_system {};
  if (statvfs(directory.c_str(), &file_system) != 0) Fail("statvfs");
  unsigned long kept = 0;
  if (file_system.f_flag & ST_NOSUID) kept |= MS_NOSUID;
  if (file_system.f_flag & ST_NODEV) kept |= MS_NODEV;
  if (file_system.f_flag & ST_NOEXEC) kept |= MS_NOEXEC;
  if (file_system.f_flag & ST_NOATIME) kept |= MS_NOATIME;
  if (file_system.f_flag & ST_NODIRATIME) kept |= MS_NODIRATIME;
  if (file_system.f_flag & ST_RELATIME) kept |= MS_RELATIME;
  if (mount(nullptr, directory.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY | kept, nullptr) != 0) {
    Fail("mount(MS_REMOUNT|MS_RDONLY)");
  }
  return "";
}

std::string MountSmallFileSystem(const std::string& directory, std::size_t bytes) {
  if (std::string refused = EnterPrivateMounts(); !refused.empty()) return refused;
  std::string options = "size=" + std::to_string(bytes);
  if (mount("tmpfs", directory.c_str(), "tmpfs", 0, options.c_str()) != 0) Fail("mount(tmpfs)");
  return "";
}

Ext2FileSystem::Ext2FileSystem(const std::string& directory, std::size_t bytes) : directory_(directory) {
  if (std::string refused = EnterPrivateMounts(); !refused.empty()) throw std::runtime_error(refused);
  std::string image = image_directory_ / "ext2.img";
  WriteFile(image, "");
  if (truncate(image.c_str(), static_cast<off_t>(bytes)) != 0) Fail("truncate");
  // Blocks of 1 KiB and none kept back for root, so that what is free is the
  // same for every user.
  ProcessResult made = RunProcess({"/usr/sbin/mkfs.ext2", "-q", "-F", "-b", "1024", "-m", "0", image});
  if (made.exit_status != 0) throw std::runtime_error("mkfs.ext2: " + made.err);
  ProcessResult mounted = RunProcess({"/usr/bin/mount", "-t", "ext2", "-o", "loop", image, directory});
  if (mounted.exit_status != 0) throw std::runtime_error("mount -o loop: " + mounted.err);
}

Ext2FileSystem::~Ext2FileSystem() { umount2(directory_.c_str(), MNT_DETACH); }

void Ext2FileSystem::Fill() const {
  // A file that is closed gives back the blocks the file system had set
  // aside for it, so the filling goes on in new files until not even one
  // byte goes into a new one.
  const std::string block(1024, 'f');
  for (int number = 0;; ++number) {
    std::string name = directory_ + "/fill" + std::to_string(number);
    int descriptor = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0) {
      if (errno == ENOSPC) return;
      Fail("open(" + name + ")");
    }
    std::size_t total = 0;
    for (;;) {
      ssize_t written = write(descriptor, block.data(), block.size());
      if (written <= 0) break;
      total += static_cast<std::size_t>(written);
    }
    close(descriptor);
    if (total == 0) return;
  }
}

UdpListener::UdpListener(std::uint16_t port) {
  int descriptor = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (descriptor < 0) Fail("socket");
  handle_ = descriptor;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(static_cast<int>(handle_), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) Fail("bind");
  socklen_t length = sizeof address;
  getsockname(static_cast<int>(handle_), reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
}

UdpListener::~UdpListener() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
}

std::optional<std::vector<std::uint8_t>> UdpListener::Receive(std::chrono::milliseconds timeout) {
  pollfd wait_for{static_cast<int>(handle_), POLLIN, 0};
  if (poll(&wait_for, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
  std::vector<std::uint8_t> datagram(65536);
  ssize_t got = recv(static_cast<int>(handle_), datagram.data(), datagram.size(), 0);
  if (got < 0) return std::nullopt;
  datagram.resize(static_cast<std::size_t>(got));
  return datagram;
}

}  // namespace vorbaxen::testing
