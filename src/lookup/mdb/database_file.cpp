/*
 * Turns a database name into a path checked for reading, or raises a RunFailure that says why not.
 * RequireDatabaseFile takes path and status together from FindFileIgnoringCase, rejects by kind,
 * then tests reading. No state is kept between calls, so the result describes the file only as it
 * was when checked.
 */
#include "lookup/mdb/database_file.h"

#include <optional>
#include <string>
#include <vector>

#include "core/run_failure.h"
#include "platform/platform.h"

namespace vorbaxen {

FoundFile FindFileIgnoringCase(const std::string& file) {
  FoundFile found{file, platform::ExamineFile(file)};
  // An exact name wins over its case variants, and a directory of that name is reported as such,
  // not replaced.
  if (found.Status.Kind != platform::FileKind::Missing) return found;
  // Windows finds REPORTS.MDB or reports.mdb under the name Reports.mdb;
  // on a file system that tells letter case apart, the one entry whose name
  // differs only so stands in for it.
  platform::PathParts parts = platform::SplitPath(file);
  const std::string& directory = parts.Directory;
  const std::string& name = parts.Name;
  std::vector<std::string> variants = platform::EntriesNamedIgnoringCase(directory, name);
  // Asked for Reports.mdb beside REPORTS.MDB and reports.mdb, this sees 2 and raises rather than
  // picking one.
  if (variants.size() > 1) {
    std::string listed;
    for (const std::string& variant : variants) listed += (listed.empty() ? "" : ", ") + variant;
    throw RunFailure("the database file " + file + " does not exist, and " + std::to_string(variants.size()) +
                     " entries of " + directory + " differ from its name only in letter case (" + listed +
                     "): which one is meant is unclear");
  }
  if (variants.size() == 1) {
    found.Path = platform::JoinPath(directory, variants.front());
    // The status still says Missing from the first look; left so, RequireDatabaseFile would refuse
    // the entry just found.
    found.Status = platform::ExamineFile(found.Path);
  }
  // With no variant, this is still the given name and Missing.
  return found;
}

std::string RequireDatabaseFile(const std::string& database_file) {
  FoundFile found = FindFileIgnoringCase(database_file);
  const std::string& file = found.Path;
  const platform::FileStatus& status = found.Status;
  switch (status.Kind) {
    case platform::FileKind::Missing:
      throw RunFailure("the database file " + file + " does not exist");
    case platform::FileKind::Unexaminable:
      throw RunFailure("the database file " + file + " cannot be examined: " + status.Reason);
    case platform::FileKind::Directory:
      throw RunFailure(file + " is a directory, not a database file");
    case platform::FileKind::Other:
      throw RunFailure(file + " is not a regular file");
    case platform::FileKind::Regular:
      break;
  }
  // A regular file may still deny reading; an empty result means no obstacle.
  if (std::optional<std::string> reason = platform::ReasonFileCannotBeRead(file)) {
    throw RunFailure("the database file " + file + " cannot be opened for reading: " + *reason);
  }
  return found.Path;
}

}  // namespace vorbaxen
