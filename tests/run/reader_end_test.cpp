// The end of the database reader, as a run meets it: a reader whose last
// answer has been given is left to end by itself, and the dispatch of the
// pause that follows the lookup reaps it. Whatever the lookup's outcome, once
// its connection is released (as the end of the process releases a connection
// the lookup let go of), no reader runs on and none is left unreaped, and no
// descriptor of the lookup's stays open.

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "core/run_failure.h"
#include "lookup/isolation/isolated_report_database.h"
#include "lookup/lookup_interface.h"
#include "run/pause.h"
#include "support/confined_reader.h"
#include "support/test_support.h"

namespace vorbaxen {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// The connections the lookup was handed and has not destroyed, including
// those it let go of without closing them.
std::set<ReportDatabase*>& LiveConnections() {
  static std::set<ReportDatabase*> live;
  return live;
}

class TrackedDatabase final : public ReportDatabase {
 public:
  explicit TrackedDatabase(std::unique_ptr<ReportDatabase> inner) : inner_(std::move(inner)) {
    LiveConnections().insert(this);
  }
  ~TrackedDatabase() override { LiveConnections().erase(this); }
  void SetConnectionString(const std::string& text, const std::string& file) override {
    inner_->SetConnectionString(text, file);
  }
  void Open() override { inner_->Open(); }
  void Execute(const std::string& sql_text, const VlanKey& key) override { inner_->Execute(sql_text, key); }
  bool EndOfResult() override { return inner_->EndOfResult(); }
  ColumnValue Field(const std::string& column_name) override { return inner_->Field(column_name); }
  void CloseResult() override { inner_->CloseResult(); }
  void CloseConnection() override { inner_->CloseConnection(); }

 private:
  std::unique_ptr<ReportDatabase> inner_;
};

// This process's children, running or ended and not yet reaped.
std::set<std::string> Children() {
  std::set<std::string> children;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return children;
  while (const dirent* task = readdir(tasks)) {
    if (task->d_name[0] == '.') continue;
    std::istringstream list(ReadFile(std::string("/proc/self/task/") + task->d_name + "/children"));
    for (std::string pid; list >> pid;) children.insert(pid);
  }
  closedir(tasks);
  return children;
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

// The state letter of a process's stat: Z for one that ended and was not
// waited for, '?' for one that is gone.
char StateOf(const std::string& pid) {
  const std::string line = ReadFile("/proc/" + pid + "/stat");
  const std::size_t paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() ? line[paren + 2] : '?';
}

TEST(ReaderEnd, NoReaderOutlivesItsConnectionAndThePauseReapsTheOneLeftToEnd) {
  struct Case {
    const char* title;
    std::string directory;
    std::int32_t if_index;
    ReaderBody body;
  };
  const Case cases[] = {
      // The connection is closed after the row's last value.
      {"a row found", FixturePath("sample"), 3, RunReaderChild},
      // The lookup lets go of the connection without closing it.
      {"no row found", FixturePath("sample"), 99, RunReaderChild},
      {"a damaged file", FixturePath("corrupt/segv-rows"), 3, RunReaderChild},
      {"a reader that crashes", FixturePath("sample"), 3, RunningInsideConfinement([] { raise(SIGSEGV); })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const std::set<std::string> children_before = Children();
    const std::size_t descriptors_before = OpenDescriptors();
    RunContext context;
    try {
      LookupInterface(RunArguments{c.directory, "linkDown", 12, c.if_index}, context, [&c] {
        return std::make_unique<TrackedDatabase>(CreateIsolatedReportDatabase(ReaderOptions{}, c.body));
      });
    } catch (const RunFailure&) {
    }
    // What the end of the process would release.
    while (!LiveConnections().empty()) delete *LiveConnections().begin();

    // A reader left to end is given a few seconds to do so; then one pause
    // of a run, its dispatch included, follows.
    for (const std::string& pid : Children()) {
      if (children_before.count(pid) != 0) continue;
      for (int wait = 0; wait < 500 && StateOf(pid) != 'Z' && StateOf(pid) != '?'; ++wait) {
        std::this_thread::sleep_for(10ms);
      }
    }
    Pause(40, PlatformSlices());

    for (const std::string& pid : Children()) {
      if (children_before.count(pid) != 0) continue;
      const char state = StateOf(pid);
      ADD_FAILURE() << (state == 'Z' ? "reader " + pid + " ended and was left unreaped"
                                     : "reader " + pid + " outlived its connection (state " + state + ")");
    }
    EXPECT_EQ(OpenDescriptors(), descriptors_before);
  }
}

}  // namespace
}  // namespace vorbaxen
