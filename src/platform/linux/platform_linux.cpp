// The Linux implementation of the platform contract. The code in this folder
// is written for Linux and nothing else: it uses calls and files that only
// Linux has (fallocate, CLOCK_BOOTTIME, close_range, pidfd_open,
// PR_SET_PDEATHSIG, seccomp, /proc). Nothing outside src/platform may depend
// on what is done here.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include "core/run_failure.h"
#include "platform/platform.h"

namespace vorbaxen::platform {

namespace {

std::vector<std::string> g_argument_words;

// The signals that ask the program to close. They stay blocked for the whole
// run and are looked at only at a dispatch inside Pause.
constexpr int kCloseRequests[] = {SIGTERM, SIGINT, SIGHUP};

sigset_t CloseRequestSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : kCloseRequests) sigaddset(&set, signal_number);
  return set;
}

[[noreturn]] void RaiseFailure(const char* call, int error_number) {
  throw RunFailure(std::string(call) + ": " + std::strerror(error_number));
}

[[noreturn]] void RaiseFailure(const std::string& call, int error_number) {
  throw RunFailure(call + ": " + std::strerror(error_number));
}

}  // namespace

namespace {

// What the caller's process left behind survives the exec and must not
// change the outcome; the same for a run and for an answer on the console.
void ResetInheritedSignals(const sigset_t& held_back) {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  // An ignored SIGCHLD would have the kernel reap the database reader itself,
  // so that its end could no longer be told.
  action.sa_handler = SIG_DFL;
  sigaction(SIGCHLD, &action, nullptr);
  // A write beyond the file-size limit, or to a pipe nobody reads any more,
  // fails as a write (EFBIG, EPIPE) and takes the failure path like any other
  // failed write, instead of ending the process (and leaving a core file in
  // the caller's working directory).
  action.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &action, nullptr);
  sigaction(SIGPIPE, &action, nullptr);
  // Every signal is let through, whatever the caller had blocked, but those
  // held back here.
  sigprocmask(SIG_SETMASK, &held_back, nullptr);
}

}  // namespace

void StartProcess(int argc, char** argv) {
  g_argument_words.clear();
  for (int i = 1; i < argc; ++i) g_argument_words.emplace_back(argv[i]);
  // The close requests the program holds back itself.
  ResetInheritedSignals(CloseRequestSet());
}

void StartConsoleAnswer() {
  // Nothing held back: an answer has no pause to look at a close request in,
  // so an interrupt from the keyboard ends it as it ends any command.
  sigset_t none;
  sigemptyset(&none);
  ResetInheritedSignals(none);
}

std::optional<std::vector<std::string>> ConsoleWords(int argc, char** argv) {
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
  return words;
}

namespace {

void WriteAll(int descriptor, std::string_view text) {
  while (!text.empty()) {
    ssize_t written = write(descriptor, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) RaiseFailure("write", errno);
    if (written == 0) throw RunFailure("write: nothing was written");
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

void WriteStandardOutput(std::string_view text) { WriteAll(STDOUT_FILENO, text); }

void WriteStandardError(std::string_view text) { WriteAll(STDERR_FILENO, text); }

std::optional<std::string> ProgramDirectory() {
  std::string buffer(4096, '\0');
  for (;;) {
    ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return std::nullopt;
    if (static_cast<std::size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(length));
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  std::size_t slash = buffer.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  if (slash == 0) return std::string("/");
  return buffer.substr(0, slash);
}

std::string ArgumentText() { return JoinArgumentWords(g_argument_words); }

std::string JoinPath(std::string_view directory, std::string_view name) {
  std::string path(directory);
  path += '/';
  path += name;
  return path;
}

void EndProcess(int status) { _exit(status); }

std::int64_t MonotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void SleepUntil(std::int64_t monotonic_nanoseconds) {
  if (monotonic_nanoseconds <= 0) return;
  timespec mark{};
  mark.tv_sec = static_cast<time_t>(monotonic_nanoseconds / 1'000'000'000);
  mark.tv_nsec = static_cast<long>(monotonic_nanoseconds % 1'000'000'000);
  // To an absolute mark, a retry after an interruption sleeps just the rest;
  // the call gives its error as its result and leaves errno alone.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &mark, nullptr) == EINTR) {
  }
}

void DispatchPendingEvents() {
  sigset_t pending;
  if (sigpending(&pending) != 0) return;
  for (int signal_number : kCloseRequests) {
    if (sigismember(&pending, signal_number) != 1) continue;
    // A blocked signal is kept pending even where it is ignored. A caller
    // that ignores one on purpose (nohup, the background jobs of sh) has
    // said that it is no request to close.
    struct sigaction current {};
    if (sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    // End the process the way the request itself would have: with the
    // default action of that signal, which terminates it.
    signal(signal_number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    _exit(128 + signal_number);  // not reached: the signal ends the process first
  }
}

std::array<char32_t, 2> CodePageQuotes() { return {U'\u201C', U'\u201D'}; }

std::string ToLogEncoding(std::string_view utf8) { return std::string(utf8); }

bool IsOrdinaryFile(const std::string& path) {
  // The directory entry itself: a symbolic link does not count, whatever it
  // points to, and neither does a FIFO, a device or a directory. Nor does a
  // file with a second name: writing it would write the file behind that
  // other name too.
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 1;
}

namespace {

// The log is opened only where it is a regular file of its own: never
// through a symbolic link (someone who may write the program's directory
// could point it at any file the run may write), and never waiting for a
// FIFO's reader or a device. What else is there is refused after the open.
constexpr int kLogOpenFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;

// Closes a descriptor on every path out of a scope.
class ScopedDescriptor {
 public:
  explicit ScopedDescriptor(int descriptor) : descriptor_(descriptor) {}
  ScopedDescriptor(const ScopedDescriptor&) = delete;
  ScopedDescriptor& operator=(const ScopedDescriptor&) = delete;
  ~ScopedDescriptor() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  int get() const { return descriptor_; }
  int release() { return std::exchange(descriptor_, -1); }

 private:
  int descriptor_;
};

// Whether the file system still has room for bytes appended to a file of
// this size. Used only where the room cannot be reserved; it allows for the
// unused end of the file's last block and for one block of the file system's
// own bookkeeping (an indirect block, say).
bool RoomFor(int descriptor, off_t file_size, std::size_t bytes) {
  struct statvfs space {};
  if (fstatvfs(descriptor, &space) != 0 || space.f_frsize == 0) return true;  // cannot tell: the write itself decides
  const auto block = static_cast<unsigned long long>(space.f_frsize);
  const auto tail = static_cast<unsigned long long>(file_size) % block;
  const unsigned long long unused_in_last_block = tail == 0 ? 0 : block - tail;
  if (bytes <= unused_in_last_block) return true;
  const unsigned long long blocks_needed = (bytes - unused_in_last_block + block - 1) / block + 1;
  // Root may write into the blocks the file system keeps back for it.
  const unsigned long long blocks_free = geteuid() == 0 ? space.f_bfree : space.f_bavail;
  return blocks_free >= blocks_needed;
}

// Opens the file for appending, creating it when it is missing. Tells whether
// this call created it: only a file made here gets its mode set, never one
// somebody else made or changed.
int OpenForAppend(const std::string& path, mode_t create_mode, bool& created) {
  // A file that vanishes between the two opens (a rotation) is made anew; a
  // few rounds are plenty, and there is no end-less loop.
  for (int round = 0; round < 3; ++round) {
    int descriptor = open(path.c_str(), kLogOpenFlags | O_CREAT | O_EXCL, create_mode);
    if (descriptor >= 0) {
      created = true;
      return descriptor;
    }
    if (errno != EEXIST) break;
    descriptor = open(path.c_str(), kLogOpenFlags);
    if (descriptor >= 0 || errno != ENOENT) {
      created = false;
      return descriptor;
    }
  }
  return -1;
}

// What was opened, refused where it is no ordinary file of its own: the one
// test of it, for appending and for the check that appending would work.
struct stat RefuseWhatIsNoFileOfItsOwn(int descriptor, const std::string& path) {
  struct stat status {};
  if (fstat(descriptor, &status) != 0) RaiseFailure("fstat(" + path + ")", errno);
  if (!S_ISREG(status.st_mode)) throw RunFailure("open(" + path + "): not a regular file");
  // A second name of the file (a hard link made by anyone who may write the
  // directory) would have the run append to whatever file that is, the same
  // way a symbolic link would. No name at all is a log removed since the
  // open (a rotation): the block goes nowhere, which harms nobody.
  if (status.st_nlink > 1) {
    throw RunFailure("open(" + path + "): the file has " + std::to_string(status.st_nlink) + " names");
  }
  return status;
}

// Checks what was opened and appends the bytes to it with one write.
void AppendThrough(int descriptor, const std::string& path, std::string_view bytes, bool set_group_mode) {
  ScopedDescriptor file(descriptor);
  struct stat status = RefuseWhatIsNoFileOfItsOwn(file.get(), path);
  // The mask of whoever ran first must not decide who may append afterwards:
  // a root run under umask 022 would leave a file the group cannot write to.
  if (set_group_mode && fchmod(file.get(), 0660) != 0) RaiseFailure("fchmod(" + path + ")", errno);
  if (!bytes.empty()) {
    // Reserve the room first where the file system can, so that a full disk
    // refuses the block as a whole instead of keeping the first half of it;
    // where it cannot, look at the free space instead.
    if (fallocate(file.get(), FALLOC_FL_KEEP_SIZE, status.st_size, static_cast<off_t>(bytes.size())) != 0) {
      int reserve_error = errno;
      if (reserve_error == ENOSPC || reserve_error == EDQUOT) {
        RaiseFailure("fallocate(" + path + ")", reserve_error);
      }
      if (!RoomFor(file.get(), status.st_size, bytes.size())) RaiseFailure("fstatvfs(" + path + ")", ENOSPC);
    }
  }
  // One write for the whole block, so blocks of runs that append at the same
  // time never interleave. A write that still ends short (a file-size limit,
  // the last room taken by another writer) leaves its first part: other runs
  // append without any lock, so bytes behind ours may already be another
  // run's whole block, and cutting the file back could take that away after
  // the other run reported success. Half a block of a failed run is the
  // lesser harm.
  ssize_t written = write(file.get(), bytes.data(), bytes.size());
  int write_error = errno;
  if (written < 0) RaiseFailure("write(" + path + ")", write_error);
  if (static_cast<std::size_t>(written) != bytes.size()) {
    throw RunFailure("write(" + path + "): wrote " + std::to_string(written) + " of " +
                     std::to_string(bytes.size()) + " bytes");
  }
  if (close(file.release()) != 0) RaiseFailure("close(" + path + ")", errno);
}

}  // namespace

void AppendToFile(const std::string& path, std::string_view bytes, NewFileAccess access) {
  bool shared = access == NewFileAccess::OwnerAndGroupWrite;
  bool created = false;
  int descriptor = OpenForAppend(path, shared ? 0660 : 0644, created);
  if (descriptor < 0) RaiseFailure("open(" + path + ")", errno);
  AppendThrough(descriptor, path, bytes, created && shared);
}

bool CheckAppendable(const std::string& path) {
  ScopedDescriptor file(open(path.c_str(), kLogOpenFlags));
  if (file.get() < 0 && errno == ENOENT) return false;
  if (file.get() < 0) RaiseFailure("open(" + path + ")", errno);
  RefuseWhatIsNoFileOfItsOwn(file.get(), path);
  return true;
}

bool AppendToExistingFile(const std::string& path, std::string_view bytes) {
  int descriptor = open(path.c_str(), kLogOpenFlags);
  if (descriptor < 0 && errno == ENOENT) return false;
  if (descriptor < 0) RaiseFailure("open(" + path + ")", errno);
  AppendThrough(descriptor, path, bytes, false);
  return true;
}

DateTime LocalNow() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  return DateTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                       parts.tm_hour,        parts.tm_min,     parts.tm_sec};
}

std::string TimeSeparator() { return ":"; }

std::uint32_t UptimeHundredths() {
  // /proc/uptime gives seconds with two decimals; reading it the same way as
  // the common command-line trap senders keeps our time-stamps comparable.
  if (std::FILE* file = std::fopen("/proc/uptime", "re")) {
    unsigned long long seconds = 0;
    unsigned long long hundredths = 0;
    int fields = std::fscanf(file, "%llu.%2llu", &seconds, &hundredths);
    std::fclose(file);
    if (fields == 2) return static_cast<std::uint32_t>(seconds * 100 + hundredths);
  }
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  auto total = static_cast<unsigned long long>(now.tv_sec) * 100ULL +
               static_cast<unsigned long long>(now.tv_nsec / 10'000'000);
  return static_cast<std::uint32_t>(total);
}

std::optional<std::string> EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

UdpSocket::UdpSocket(UdpSocket&& other) noexcept : handle_(std::exchange(other.handle_, kNoHandle)) {}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  if (this != &other) {
    if (IsOpen()) ::close(static_cast<int>(handle_));
    handle_ = std::exchange(other.handle_, kNoHandle);
  }
  return *this;
}

UdpSocket::~UdpSocket() {
  if (IsOpen()) ::close(static_cast<int>(handle_));
}

UdpSocket UdpSocket::Open() {
  int descriptor = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (descriptor < 0) RaiseFailure("socket", errno);
  return UdpSocket(descriptor);
}

void UdpSocket::SendTo(std::uint32_t address, std::uint16_t port, std::span<const std::uint8_t> datagram) {
  sockaddr_in destination{};
  destination.sin_family = AF_INET;
  destination.sin_port = htons(port);
  destination.sin_addr.s_addr = htonl(address);
  ssize_t sent = sendto(static_cast<int>(handle_), datagram.data(), datagram.size(), 0,
                        reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
  if (sent < 0) RaiseFailure("sendto", errno);
  if (static_cast<std::size_t>(sent) != datagram.size()) {
    throw RunFailure("sendto: sent " + std::to_string(sent) + " of " + std::to_string(datagram.size()) + " octets");
  }
}

void UdpSocket::Close() {
  if (!IsOpen()) return;
  int descriptor = static_cast<int>(std::exchange(handle_, kNoHandle));
  if (::close(descriptor) != 0) RaiseFailure("close(socket)", errno);
}

}  // namespace vorbaxen::platform
