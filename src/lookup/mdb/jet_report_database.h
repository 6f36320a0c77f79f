#pragma once

// The report database read by JetReader in the caller's own process: the
// seam of a run and the whole-table read of the check, with the same values,
// rules and failure texts as the reader that runs apart from the program.
// The Windows program reads its file so; the Linux program gives the same
// reader a child process of its own (lookup/isolation_linux).

#include <memory>
#include <string>

#include "lookup/mdb/table_visitor.h"
#include "lookup/report_database.h"
#include "lookup/table_rows.h"

namespace vorbaxen {

// A new, closed connection over JetReader.
std::unique_ptr<ReportDatabase> CreateJetReportDatabase(RowSearch row_search = RowSearch::UseIndex);

// Every row of table VLAN through JetReader, as ReadEveryVlanRow gives them:
// the key columns and the six a run reads, those the table has; the table's
// claimed count held to what a file of its size can hold, and the rows read
// held to that count.
void ReadEveryVlanRowInProcess(const std::string& database_file, VlanRowVisitor& visitor);

}  // namespace vorbaxen
