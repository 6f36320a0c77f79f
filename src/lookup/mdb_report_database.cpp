#include "lookup/report_database.h"

namespace vorbaxen {

// Placeholder until the libmdb reader lands.
std::unique_ptr<ReportDatabase> CreateReportDatabase() { return nullptr; }

}  // namespace vorbaxen
