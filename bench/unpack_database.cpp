// Prints the directory holding the named benchmark database, unpacking it
// first when needed: vorbaxen_bench_unpack NAME...
#include <cstdio>
#include <exception>

#include "bench_data.h"

int main(int argc, char** argv) {
  try {
    for (int i = 1; i < argc; ++i) {
      std::printf("%s\n", vorbaxen::bench::UnpackedDirectory(vorbaxen::bench::FindBenchDatabase(argv[i])).c_str());
    }
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "vorbaxen_bench_unpack: %s\n", failure.what());
    return 1;
  }
  return 0;
}
