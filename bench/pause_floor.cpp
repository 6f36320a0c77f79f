// The floor that the mandated pauses set for any implementation on this
// machine: the run's 125 sleeps of 20 ms, each followed by a look at the
// pending signals, and nothing else. compare.sh measures its CPU time and its
// overshoot beside the real run's.
#include <signal.h>
#include <time.h>

#include <cerrno>

int main() {
  for (int slice = 0; slice < 125; ++slice) {
    timespec remaining{0, 20'000'000};
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
    sigset_t pending;
    sigpending(&pending);
  }
  return 0;
}
