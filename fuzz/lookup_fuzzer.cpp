// Mutated report databases through LookupInterface and the reader this build
// uses, isolation included: the input is written as Reports.mdb in a
// directory of its own and looked up for RecNo 12, IfIndex 3, as stage 2 of a
// run does it.
//
// What must hold for every input: the lookup returns or raises RunFailure,
// and never crashes, hangs or lets anything else out in this process (a
// damaged file may crash or stall the reader, which runs in a child process
// with its own limits); DbConnString is complete and SqlString empty or
// complete; a found record has a TrunkCode of 1 or 2; the file is unchanged;
// and once the connection is gone no descriptor is left behind, and no
// reader process outlives the next dispatch of a pause, running or unreaped
// (a reader that gave its last answer is left to end by itself, and that
// dispatch reaps it); the suite's ReaderEnd test holds a few lookups to the
// same rules, in tests/support/reader_census.h.
//
// The lookup lets go of a connection that found no row without closing it,
// since the end of the process releases it. A harness process never ends
// between inputs, so the factory hands out connections that it can still
// find afterwards, and the harness releases the ones let go of, as the end of
// the process would.

#include <pthread.h>
#include <sys/types.h>
#include <unistd.h>

#include <sanitizer/common_interface_defs.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core/interface_record.h"
#include "core/run_arguments.h"
#include "core/run_context.h"
#include "core/run_failure.h"
#include "lookup/lookup_interface.h"
#include "lookup/report_database.h"
#include "support/reader_census.h"

namespace {

using vorbaxen::RunFailure;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "lookup_fuzzer: %s\n", what.c_str());
  std::abort();
}

void Check(bool condition, const std::string& what) {
  if (!condition) Fail(what);
}

std::string g_directory;
std::string g_database_file;

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  Check(static_cast<bool>(file), "cannot write " + path);
}

// The reader's child is this process forked. There it must die of a fault
// the way the tool's own reader would, killed by the signal, and not through
// the fuzzer's handlers, which would take the child's fault for a finding of
// the parent's and write it out as one.
void InChildAfterFork() {
  __sanitizer_set_death_callback(nullptr);
  for (int signal_number : {SIGSEGV, SIGBUS, SIGABRT, SIGILL, SIGFPE, SIGALRM, SIGINT, SIGTERM, SIGXCPU, SIGUSR1,
                            SIGUSR2}) {
    std::signal(signal_number, SIG_DFL);
  }
}

void RemoveDirectory() {
  if (g_directory.empty()) return;
  unlink(g_database_file.c_str());
  rmdir(g_directory.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vorbaxen-lookup-fuzz-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) Fail("mkdtemp failed");
  g_directory = buffer.data();
  g_database_file = g_directory + "/Reports.mdb";
  std::atexit(RemoveDirectory);
  pthread_atfork(nullptr, nullptr, InChildAfterFork);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  WriteFile(g_database_file, data, size);
  const vorbaxen::testing::ProcessCensus before = vorbaxen::testing::TakeCensus();

  vorbaxen::RunArguments arguments;
  arguments.PathOrv = g_directory;
  arguments.TrapType = "linkDown";
  arguments.RecNo = 12;
  arguments.IfIndex = 3;
  vorbaxen::RunContext context;
  context.Arguments = arguments;

  std::optional<vorbaxen::InterfaceRecord> record;
  try {
    record = vorbaxen::LookupInterface(arguments, context,
                                       vorbaxen::testing::TrackedFactory(vorbaxen::CreateReportDatabase));
  } catch (const RunFailure&) {
  }

  const std::string connection = "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + g_directory +
                                 "\\Reports.mdb;Persist Security Info=False";
  const std::string query = "SELECT * FROM VLAN WHERE RecNo=12 AND IfIndex=3";
  Check(context.DbConnString == connection, "DbConnString is not the connection text: " + context.DbConnString);
  Check(context.SqlString.empty() || context.SqlString == query, "SqlString is not the query: " + context.SqlString);
  if (record) {
    Check(context.SqlString == query, "a lookup that returned has no query text");
    Check(record->TrunkCode == 1 || record->TrunkCode == 2, "TrunkCode is neither 1 nor 2");
  }

  // What the end of the process would release, then the dispatch of a pause.
  const std::string left = vorbaxen::testing::WhatOutlivesTheLookup(before);
  Check(left.empty(), left);

  const std::string after = ReadFile(g_database_file);
  Check(after.size() == size && std::equal(after.begin(), after.end(), reinterpret_cast<const char*>(data)),
        "the lookup changed the database file");
  return 0;
}
