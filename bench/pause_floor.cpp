// The floor that the mandated pauses set for any implementation on this
// machine, linked statically so that it pays for no shared library: the run's
// three pauses (50, 50 and 25 slices of 20 ms), each slice a sleep to its own
// mark (the pause's start + k x 20 ms) followed by a look at the pending
// signals, and one datagram to 127.0.0.1:PORT after the first pause, where the
// program sends its trap. compare.sh measures its CPU time, when the datagram
// arrives and when it ends, beside the program's.
//
//   vorbaxen_pause_floor [PORT]     (default 162)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace {

void PauseSlices(int slices) {
  timespec mark{};
  clock_gettime(CLOCK_MONOTONIC, &mark);
  for (int slice = 0; slice < slices; ++slice) {
    mark.tv_nsec += 20'000'000;
    if (mark.tv_nsec >= 1'000'000'000) {
      mark.tv_nsec -= 1'000'000'000;
      ++mark.tv_sec;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &mark, nullptr) == EINTR) {
    }
    sigset_t pending;
    sigpending(&pending);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int port = argc > 1 ? std::atoi(argv[1]) : 162;
  const int sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sender < 0) return 1;
  PauseSlices(50);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const unsigned char datagram[212] = {0x30};
  if (sendto(sender, datagram, sizeof datagram, 0, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
    return 1;
  }
  PauseSlices(50);
  close(sender);
  PauseSlices(25);
  return 0;
}
