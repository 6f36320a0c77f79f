/*
 * Builds the in-process database by passing the row search on to CreateJetReportDatabase.
 */
#include "in_process_database.h"

#include "lookup/mdb/jet_report_database.h"

namespace vorbaxen::bench {

std::unique_ptr<ReportDatabase> CreateInProcessDatabase(RowSearch search) { return CreateJetReportDatabase(search); }

}  // namespace vorbaxen::bench
