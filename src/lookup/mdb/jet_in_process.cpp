// The reader of a build that gives it no process of its own: the Windows
// program's by default. Windows offers no confinement of a child that would
// hold the reader to its open file, as the Linux program's child is held, so
// a child would only add a process start to every run; the reader runs in
// the program's process, and its robustness on damaged files is what the
// fuzzers and the sanitizer builds on Linux try.

#include "lookup/mdb/jet_report_database.h"

namespace vorbaxen {

std::unique_ptr<ReportDatabase> CreateReportDatabase() { return CreateJetReportDatabase(); }

void ReadEveryVlanRow(const std::string&, const std::string& database_file, VlanRowVisitor& visitor) {
  ReadEveryVlanRowInProcess(database_file, visitor);
}

}  // namespace vorbaxen
