// Looks one key up once, the way the program does, and prints how long the
// lookup took in microseconds and what it found, so that compare.sh can time
// the lookup alone and check that every tool found the same row:
//
//   vorbaxen_lookup_once [--in-process | --full-scan] DIRECTORY RECNO IFINDEX
//
// Without an option the reader runs isolated in its child process, as in the
// program; --in-process runs it here, --full-scan here without the index.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "core/run_context.h"
#include "in_process_database.h"
#include "lookup/lookup_interface.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: vorbaxen_lookup_once [--in-process | --full-scan] DIRECTORY RECNO IFINDEX\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vorbaxen;
  std::string mode = "isolated";
  int first = 1;
  if (argc > 1 && std::strncmp(argv[1], "--", 2) == 0) {
    mode = argv[1] + 2;
    first = 2;
  }
  if (argc - first != 3) return Usage();

  ReportDatabaseFactory factory = CreateReportDatabase;
  if (mode == "in-process") {
    factory = [] { return bench::CreateInProcessDatabase(RowSearch::UseIndex); };
  } else if (mode == "full-scan") {
    factory = [] { return bench::CreateInProcessDatabase(RowSearch::FullScan); };
  } else if (mode != "isolated") {
    return Usage();
  }

  RunArguments arguments;
  arguments.PathOrv = argv[first];
  arguments.TrapType = "linkDown";
  arguments.RecNo = std::atoi(argv[first + 1]);
  arguments.IfIndex = std::atoi(argv[first + 2]);
  RunContext context;
  try {
    const auto start = std::chrono::steady_clock::now();
    const InterfaceRecord record = LookupInterface(arguments, context, factory);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    std::printf("%lld %s|%s|%s|%s|%d|%d\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count()),
                record.IpAddr.c_str(), record.IfDescr.c_str(), record.IfAlias.c_str(), record.IfSpeed.c_str(),
                record.VlanID, record.TrunkCode);
    std::fflush(stdout);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "lookup failed: %s\n", failure.what());
    return 1;
  }
  // As the program does: the process ends at once, releasing what is open.
  std::_Exit(0);
}
