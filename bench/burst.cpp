// Starts COUNT copies of one command at once, the way a monitor starts
// hundreds of runs for a burst of link events, and waits for all of them.
// Run under vorbaxen_bench_driver, whose CPU sum then covers every copy.
//
//   vorbaxen_bench_burst COUNT -- COMMAND ARGUMENT...
//
// Exits 0 when every copy exited 0; otherwise 1, naming how many did not.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 4 || std::strcmp(argv[2], "--") != 0) {
    std::fprintf(stderr, "usage: vorbaxen_bench_burst COUNT -- COMMAND ARGUMENT...\n");
    return 2;
  }
  const int count = std::atoi(argv[1]);
  int started = 0;
  for (; started < count; ++started) {
    pid_t child = 0;
    const int error = posix_spawnp(&child, argv[3], nullptr, nullptr, argv + 3, environ);
    if (error != 0) {
      std::fprintf(stderr, "vorbaxen_bench_burst: cannot start copy %d: %s\n", started + 1, std::strerror(error));
      break;
    }
  }
  int failed = count - started;
  for (;;) {
    int status = 0;
    const pid_t done = wait(&status);
    if (done < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
  }
  if (failed != 0) {
    std::fprintf(stderr, "vorbaxen_bench_burst: %d of %d copies failed\n", failed, count);
    return 1;
  }
  return 0;
}
