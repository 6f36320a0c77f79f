// Runs one command as a whole process and prints what it cost, on one line:
//
//   vorbaxen_bench_run [--listen PORT] [--report FILE] -- COMMAND ARGUMENT...
//   wall_us=.. user_us=.. sys_us=.. maxrss_kb=.. datagram_us=.. datagram_bytes=.. status=.. processes=..
//
// Times count from just before the fork. CPU time is summed over the command
// and every process it starts (this tool is their subreaper, so orphans are
// counted too); maxrss_kb is the largest peak of any one of them. With
// --listen, a UDP socket on 127.0.0.1:PORT is bound before the start, and
// datagram_us is when the first datagram arrived there (-1: none). The line
// goes to FILE when given (the command keeps stdout and stderr to itself),
// else to stdout after the command's own output.

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

long long NowMicros() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

long long Micros(const timeval& value) { return static_cast<long long>(value.tv_sec) * 1'000'000 + value.tv_usec; }

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "vorbaxen_bench_run: %s: %s\n", what, std::strerror(errno));
  std::exit(125);
}

int Usage() {
  std::fprintf(stderr, "usage: vorbaxen_bench_run [--listen PORT] [--report FILE] -- COMMAND ARGUMENT...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int listen_port = 0;
  const char* report = nullptr;
  int first = 1;
  while (first < argc && std::strcmp(argv[first], "--") != 0) {
    if (std::strcmp(argv[first], "--listen") == 0 && first + 1 < argc) {
      listen_port = std::atoi(argv[first + 1]);
      first += 2;
    } else if (std::strcmp(argv[first], "--report") == 0 && first + 1 < argc) {
      report = argv[first + 1];
      first += 2;
    } else {
      return Usage();
    }
  }
  if (first + 1 >= argc) return Usage();
  char** command = argv + first + 1;

  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) Fail("prctl");

  int listener = -1;
  if (listen_port != 0) {
    listener = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0) Fail("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(listen_port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) Fail("bind");
  }

  const long long start = NowMicros();
  const pid_t child = fork();
  if (child < 0) Fail("fork");
  if (child == 0) {
    execvp(command[0], command);
    std::fprintf(stderr, "vorbaxen_bench_run: cannot run %s: %s\n", command[0], std::strerror(errno));
    _exit(127);
  }
  const int child_fd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
  if (child_fd < 0) Fail("pidfd_open");

  long long datagram_at = -1;
  long long datagram_bytes = -1;
  auto receive = [&] {
    char buffer[65536];
    const ssize_t got = recv(listener, buffer, sizeof buffer, 0);
    if (got >= 0 && datagram_at < 0) {
      datagram_at = NowMicros();
      datagram_bytes = got;
    }
  };

  // Until the command itself ends, wake for a datagram or for its end.
  long long ended_at = -1;
  while (ended_at < 0) {
    pollfd waits[2] = {{child_fd, POLLIN, 0}, {listener, POLLIN, 0}};
    const nfds_t count = (listener >= 0 && datagram_at < 0) ? 2 : 1;
    if (poll(waits, count, -1) < 0) {
      if (errno == EINTR) continue;
      Fail("poll");
    }
    if (count == 2 && (waits[1].revents & POLLIN) != 0) receive();
    if ((waits[0].revents & POLLIN) != 0) ended_at = NowMicros();
  }
  if (listener >= 0 && datagram_at < 0) receive();

  // Then every process it left behind, which is reparented to us.
  long long user = 0;
  long long system = 0;
  long maxrss = 0;
  int status = -1;
  int processes = 0;
  for (;;) {
    int wait_status = 0;
    rusage usage{};
    const pid_t done = wait4(-1, &wait_status, 0, &usage);
    if (done < 0) {
      if (errno == EINTR) continue;
      if (errno == ECHILD) break;
      Fail("wait4");
    }
    ++processes;
    user += Micros(usage.ru_utime);
    system += Micros(usage.ru_stime);
    maxrss = std::max(maxrss, usage.ru_maxrss);
    if (done == child) {
      status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    }
  }

  std::FILE* out = stdout;
  if (report != nullptr && (out = std::fopen(report, "w")) == nullptr) Fail("fopen");
  std::fprintf(out, "wall_us=%lld user_us=%lld sys_us=%lld maxrss_kb=%ld datagram_us=%lld datagram_bytes=%lld status=%d processes=%d\n",
              ended_at - start, user, system, maxrss, datagram_at < 0 ? -1 : datagram_at - start, datagram_bytes,
              status, processes);
  return std::fclose(out) == 0 ? 0 : 125;
}
