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
// dispatch reaps it).
//
// The lookup lets go of a connection that found no row without closing it,
// since the end of the process releases it. A harness process never ends
// between inputs, so the factory hands out connections that it can still
// find afterwards, and the harness releases the ones let go of, as the end of
// the process would.

#include <dirent.h>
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
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/interface_record.h"
#include "core/run_arguments.h"
#include "core/run_context.h"
#include "core/run_failure.h"
#include "lookup/lookup_interface.h"
#include "lookup/report_database.h"
#include "platform/platform.h"

namespace {

using vorbaxen::ColumnValue;
using vorbaxen::ReportDatabase;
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

std::set<ReportDatabase*>& LiveConnections() {
  static std::set<ReportDatabase*> live;
  return live;
}

// Forwards every call to the connection that the build's factory made.
class TrackedDatabase final : public ReportDatabase {
 public:
  explicit TrackedDatabase(std::unique_ptr<ReportDatabase> inner) : inner_(std::move(inner)) {
    LiveConnections().insert(this);
  }
  ~TrackedDatabase() override { LiveConnections().erase(this); }

  void SetConnectionString(const std::string& connection_text, const std::string& database_file) override {
    inner_->SetConnectionString(connection_text, database_file);
  }
  void Open() override { inner_->Open(); }
  void Execute(const std::string& sql_text, const vorbaxen::VlanKey& key) override { inner_->Execute(sql_text, key); }
  bool EndOfResult() override { return inner_->EndOfResult(); }
  ColumnValue Field(const std::string& column_name) override { return inner_->Field(column_name); }
  void CloseResult() override { inner_->CloseResult(); }
  void CloseConnection() override { inner_->CloseConnection(); }

 private:
  std::unique_ptr<ReportDatabase> inner_;
};

std::unique_ptr<ReportDatabase> CreateTrackedDatabase() {
  std::unique_ptr<ReportDatabase> inner = vorbaxen::CreateReportDatabase();
  if (!inner) throw RunFailure("this build has no report database reader");
  return std::make_unique<TrackedDatabase>(std::move(inner));
}

std::size_t OpenDescriptors() {
  std::size_t count = 0;
  DIR* directory = opendir("/proc/self/fd");
  if (directory == nullptr) return 0;
  while (const dirent* entry = readdir(directory)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(directory);
  return count;
}

// The third field of a process's stat: Z is a child that ended and was never
// waited for; '?' a process that is gone.
char StateOf(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() ? line[paren + 2] : '?';
}

// This process's children, running or not yet reaped.
std::set<std::string> Children() {
  std::set<std::string> children;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return children;
  while (const dirent* task = readdir(tasks)) {
    if (task->d_name[0] == '.') continue;
    std::ifstream list(std::string("/proc/self/task/") + task->d_name + "/children");
    for (std::string pid; list >> pid;) children.insert(pid);
  }
  closedir(tasks);
  return children;
}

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
  const std::size_t descriptors_before = OpenDescriptors();
  const std::set<std::string> children_before = Children();

  vorbaxen::RunArguments arguments;
  arguments.PathOrv = g_directory;
  arguments.TrapType = "linkDown";
  arguments.RecNo = 12;
  arguments.IfIndex = 3;
  vorbaxen::RunContext context;
  context.Arguments = arguments;

  std::optional<vorbaxen::InterfaceRecord> record;
  try {
    record = vorbaxen::LookupInterface(arguments, context, CreateTrackedDatabase);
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

  // What the end of the process would release.
  while (!LiveConnections().empty()) delete *LiveConnections().begin();

  // A reader closed after its last answer is left to end by itself: it is
  // given a few seconds to end, and the dispatch of a pause, which follows
  // the lookup in a run, reaps it.
  for (const std::string& pid : Children()) {
    if (children_before.count(pid) != 0) continue;
    for (int wait = 0; wait < 5000; ++wait) {
      const char state = StateOf(pid);
      if (state == 'Z' || state == '?') break;
      usleep(1000);
    }
  }
  vorbaxen::platform::DispatchPendingEvents();

  // Compared with the children from before the lookup: the sanitizers keep
  // a symbolizer of their own as a child of this process.
  for (const std::string& pid : Children()) {
    if (children_before.count(pid) != 0) continue;
    const char state = StateOf(pid);
    Fail(state == 'Z' ? "a reader process " + pid + " ended and was left unreaped"
                      : "a reader process " + pid + " outlived its connection (state " + state + ")");
  }
  Check(OpenDescriptors() == descriptors_before, "the lookup left a descriptor open");

  const std::string after = ReadFile(g_database_file);
  Check(after.size() == size && std::equal(after.begin(), after.end(), reinterpret_cast<const char*>(data)),
        "the lookup changed the database file");
  return 0;
}
