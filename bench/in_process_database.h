#pragma once

// The lookup's seam served by JetReader in this process, as the Windows
// program serves it, without the child process that the Linux program puts
// around it: what the isolation costs is the difference between the two.

#include <memory>

#include "lookup/mdb/table_visitor.h"
#include "lookup/report_database.h"

namespace vorbaxen::bench {
std::unique_ptr<ReportDatabase> CreateInProcessDatabase(RowSearch search);
}  // namespace vorbaxen::bench
