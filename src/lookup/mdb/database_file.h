#pragma once

// The database file as both readers look at it before they open it: found
// by its name in any letter case, and refused unless it is a regular file
// that can be read.

#include <string>

#include "platform/file_status.h"

namespace vorbaxen {

// The file by the name given or, where there is none, the one entry of its
// directory whose name differs from it only in letter case, and what it is.
// Raises RunFailure when several entries differ only so.
struct FoundFile {
  std::string Path;
  platform::FileStatus Status;
};
FoundFile FindFileIgnoringCase(const std::string& file);

// The path of the database file found for the name given, once it is known
// to be a regular file that can be opened for reading. Raises RunFailure
// saying what it is instead.
std::string RequireDatabaseFile(const std::string& database_file);

}  // namespace vorbaxen
