// The lookup on each database size, through the path the program takes (the
// reader isolated in a child process) and, where the build has it, through
// the in-process reader alone.

#include <benchmark/benchmark.h>

#include <string>

#include "bench_data.h"
#include "core/run_context.h"
#include "lookup/lookup_interface.h"
#include "lookup/report_database.h"

#include "lookup/isolation_linux/isolated_report_database.h"
#include "lookup/mdb/jet_reader.h"

namespace vorbaxen::bench {
namespace {

// UnpackedDirectory may have to unpack the database first, so the benchmarks call this before
// their timed loop, never inside it.
RunArguments LastRowArguments(const BenchDatabase& database) {
  RunArguments arguments;
  arguments.PathOrv = UnpackedDirectory(database);
  arguments.TrapType = "linkDown";
  arguments.RecNo = database.LastRecNo;
  arguments.IfIndex = database.LastIfIndex;
  return arguments;
}

// Each iteration makes its own RunContext and passes the factory, not a ready database, so nothing
// kept in the context carries over to the next lookup.
void LookupIsolated(benchmark::State& state, const std::string& name) {
  const RunArguments arguments = LastRowArguments(FindBenchDatabase(name));
  for (auto _ : state) {
    RunContext context;
    InterfaceRecord record = LookupInterface(arguments, context, CreateReportDatabase);
    // Without this the compiler could treat the unused record as dead and drop work that should be
    // timed.
    benchmark::DoNotOptimize(record);
  }
}

// Drives JetReader directly, so the gap to LookupIsolated also contains whatever LookupInterface
// does around the reader. Opening and closing are inside the loop and count towards the time.
void ReaderInProcess(benchmark::State& state, const std::string& name, RowSearch search) {
  const RunArguments arguments = LastRowArguments(FindBenchDatabase(name));
  const std::string file = DatabaseFile(arguments.PathOrv);
  for (auto _ : state) {
    JetReader reader(search);
    reader.Open(file);
    reader.Execute(VlanKey{arguments.RecNo, arguments.IfIndex});
    // Must come before the Field calls, which need a row. SkipWithError does not leave the loop by
    // itself, hence the break.
    if (reader.EndOfResult()) {
      state.SkipWithError("the key was not found");
      break;
    }
    for (const char* column : {"IpAddr", "IfDescr", "IfAlias", "IsTrunk", "VlanID", "IfSpeed"}) {
      ColumnValue value = reader.Field(column);
      benchmark::DoNotOptimize(value);
    }
    reader.CloseResult();
    reader.CloseConnection();
  }
}

// A key the table does not hold, beside its last row: the way to "not found",
// which must show that the file is consistent before it answers so.
void NotFoundInProcess(benchmark::State& state, const std::string& name, RowSearch search) {
  const RunArguments arguments = LastRowArguments(FindBenchDatabase(name));
  const std::string file = DatabaseFile(arguments.PathOrv);
  for (auto _ : state) {
    JetReader reader(search);
    reader.Open(file);
    // RecNo stays that of the last row; only IfIndex changes, to the largest signed 32-bit value,
    // so the miss rests on the second half of the key.
    reader.Execute(VlanKey{arguments.RecNo, 2147483647});
    if (!reader.EndOfResult()) {
      state.SkipWithError("the key was found");
      break;
    }
    reader.CloseConnection();
  }
}

// Every row of table VLAN with the six columns the lookup reads, as a check
// of the whole database streams them.
void TableReadInProcess(benchmark::State& state, const std::string& name) {
  const std::string file = UnpackedDirectory(FindBenchDatabase(name)) + "/Reports.mdb";
  class CountRows : public TableVisitor {
   public:
    void Columns(std::span<const std::string>) override {}
    bool Row(const RowPointer&, std::span<const TableValue> values) override {
      benchmark::DoNotOptimize(values.data());
      ++rows;
      return true;
    }
    std::int64_t rows = 0;
  };
  // The two key columns come on top of the six, so eight values are requested per row.
  const std::vector<std::string> columns = {"RecNo", "IfIndex", "IpAddr", "IfDescr", "IfAlias",
                                            "IsTrunk", "VlanID", "IfSpeed"};
  for (auto _ : state) {
    JetReader reader;
    reader.Open(file);
    // A new counter for each pass, so rows starts at 0 again.
    CountRows counted;
    reader.ReadTable("VLAN", columns, counted);
    // Assigned, not added: after ten passes over a table of 1000 rows the counter reads 1000, not
    // 10000.
    state.counters["rows"] = static_cast<double>(counted.rows);
    reader.CloseConnection();
  }
}

// Names are built as group/variant/database, such as Lookup/isolated/sample, so a command-line
// filter can pick one group or one size. The database name is passed as a std::string because the
// benchmark runs after this function has returned and keeps its own copy.
void RegisterAll() {
  for (const char* name : {"sample", "big-plain", "big-indexed", "huge-indexed"}) {
    benchmark::RegisterBenchmark((std::string("Lookup/isolated/") + name).c_str(), LookupIsolated, std::string(name))
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((std::string("Lookup/in-process/") + name).c_str(), ReaderInProcess,
                                 std::string(name), RowSearch::UseIndex)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((std::string("Lookup/in-process-full-scan/") + name).c_str(), ReaderInProcess,
                                 std::string(name), RowSearch::FullScan)
        ->Unit(benchmark::kMicrosecond);
  }
  for (const char* name : {"sample", "big-plain", "big-indexed", "huge-indexed"}) {
    benchmark::RegisterBenchmark((std::string("NotFound/in-process/") + name).c_str(), NotFoundInProcess,
                                 std::string(name), RowSearch::UseIndex)
        ->Unit(benchmark::kMicrosecond);
  }
  // The full-scan miss is registered for this one database only, outside the loop.
  benchmark::RegisterBenchmark("NotFound/in-process-full-scan/big-plain", NotFoundInProcess, std::string("big-plain"),
                               RowSearch::FullScan)
      ->Unit(benchmark::kMicrosecond);
  for (const char* name : {"big-plain", "huge-indexed"}) {
    benchmark::RegisterBenchmark((std::string("TableRead/in-process/") + name).c_str(), TableReadInProcess,
                                 std::string(name))
        ->Unit(benchmark::kMillisecond);
  }
}

// The comma expression runs RegisterAll while this constant is initialised, ahead of main, so the
// benchmarks are known before the library is asked to run them. The value true is only there to
// give the constant something to hold.
const bool registered = (RegisterAll(), true);

}  // namespace
}  // namespace vorbaxen::bench
