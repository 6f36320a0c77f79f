#pragma once

// What a lookup may leave behind once its connection is released, as the end
// of the process releases a connection the lookup let go of: no reader process
// outlives the next dispatch of a pause, running or unreaped (a reader that
// gave its last answer is left to end by itself, and that dispatch reaps it),
// and no descriptor stays open. The lookup fuzzer holds every input to these
// rules, and the suite a few lookups; neither needs a test framework for it,
// so this header uses none.

#include <dirent.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "core/run_failure.h"
#include "lookup/report_database.h"
#include "platform/platform.h"

namespace vorbaxen::testing {

// The connections that TrackedFactory made and that are not destroyed yet,
// including those the lookup let go of without closing them.
inline std::set<ReportDatabase*>& LiveConnections() {
  static std::set<ReportDatabase*> live;
  return live;
}

// Forwards every call to the connection that another factory made.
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
  void Execute(const std::string& sql_text, const VlanKey& key) override { inner_->Execute(sql_text, key); }
  bool EndOfResult() override { return inner_->EndOfResult(); }
  ColumnValue Field(const std::string& column_name) override { return inner_->Field(column_name); }
  void CloseResult() override { inner_->CloseResult(); }
  void CloseConnection() override { inner_->CloseConnection(); }

 private:
  std::unique_ptr<ReportDatabase> inner_;
};

// The factory's connections, each one that can still be found afterwards.
inline ReportDatabaseFactory TrackedFactory(ReportDatabaseFactory inner) {
  return [inner = std::move(inner)]() -> std::unique_ptr<ReportDatabase> {
    std::unique_ptr<ReportDatabase> made = inner();
    if (!made) throw RunFailure("this build has no report database reader");
    return std::make_unique<TrackedDatabase>(std::move(made));
  };
}

// The third field of a process's stat: Z is a child that ended and was never
// waited for; '?' a process that is gone.
inline char ProcessState(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() ? line[paren + 2] : '?';
}

// What the process holds: its children, running or not yet reaped, and the
// count of its open descriptors.
struct ProcessCensus {
  std::set<std::string> Children;
  std::size_t Descriptors = 0;
};

inline ProcessCensus TakeCensus() {
  ProcessCensus census;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* task = readdir(tasks)) {
      if (task->d_name[0] == '.') continue;
      std::ifstream list(std::string("/proc/self/task/") + task->d_name + "/children");
      for (std::string pid; list >> pid;) census.Children.insert(pid);
    }
    closedir(tasks);
  }
  if (DIR* descriptors = opendir("/proc/self/fd")) {
    while (const dirent* entry = readdir(descriptors)) {
      if (entry->d_name[0] != '.') ++census.Descriptors;
    }
    closedir(descriptors);
  }
  return census;
}

// Releases every tracked connection, gives each child started since the
// census before the lookup a few seconds to end, runs the dispatch of a
// pause, and says what breaks the rules; empty when nothing does. Children
// are compared with those from before: the sanitizers keep a symbolizer of
// their own as a child of the process.
inline std::string WhatOutlivesTheLookup(const ProcessCensus& before) {
  while (!LiveConnections().empty()) delete *LiveConnections().begin();
  for (const std::string& pid : TakeCensus().Children) {
    if (before.Children.count(pid) != 0) continue;
    for (int wait = 0; wait < 5000; ++wait) {
      const char state = ProcessState(pid);
      if (state == 'Z' || state == '?') break;
      usleep(1000);
    }
  }
  platform::DispatchPendingEvents();

  const ProcessCensus after = TakeCensus();
  for (const std::string& pid : after.Children) {
    if (before.Children.count(pid) != 0) continue;
    const char state = ProcessState(pid);
    return state == 'Z' ? "a reader process " + pid + " ended and was left unreaped"
                        : "a reader process " + pid + " outlived its connection (state " + std::string(1, state) + ")";
  }
  if (after.Descriptors != before.Descriptors) return "the lookup left a descriptor open";
  return "";
}

}  // namespace vorbaxen::testing
