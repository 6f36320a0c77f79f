#pragma once

// The benchmark databases are kept gzip-compressed in the source tree; they
// are unpacked on first use into a directory outside it and reused while the
// compressed file is unchanged.

#include <string>
#include <vector>

namespace vorbaxen::bench {

struct BenchDatabase {
  std::string Name;        // "big-plain", "big-indexed", "huge-indexed", "sample"
  std::string Compressed;  // the .gz in the source tree; empty for a plain file
  std::string Plain;       // the uncompressed file in the source tree, if any
  int LastRecNo = 0;       // the key near the end of the table, for the scans
  int LastIfIndex = 0;
};

// The databases the benchmarks and compare.sh use, by name.
const std::vector<BenchDatabase>& BenchDatabases();
const BenchDatabase& FindBenchDatabase(const std::string& name);

// The directory that holds "Reports.mdb" for this database, unpacking it
// first when no current copy is there. VORBAXEN_BENCH_DATA chooses the parent
// directory; the default lies in the build tree. Throws std::runtime_error.
std::string UnpackedDirectory(const BenchDatabase& database);

}  // namespace vorbaxen::bench
