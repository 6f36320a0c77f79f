#pragma once

// The lookup's seam served by JetReader in this process, without the
// child process that the program puts around it: what the isolation costs is
// the difference between the two.

#include <memory>

#include "lookup/report_database.h"

#include "lookup/isolation_linux/isolated_report_database.h"

namespace vorbaxen::bench {
std::unique_ptr<ReportDatabase> CreateInProcessDatabase(RowSearch search);
}  // namespace vorbaxen::bench
