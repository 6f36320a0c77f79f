#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "core/interface_record.h"
#include "core/run_arguments.h"
#include "core/run_context.h"
#include "lookup/report_database.h"

namespace vorbaxen {

// Looks the interface up by RecNo and IfIndex in PathOrv's "Reports.mdb",
// storing DbConnString and SqlString in the context the moment each is built.
// No row gives the not-found values and is no failure; every failure raises
// RunFailure with the reader's or the conversion's description.
InterfaceRecord LookupInterface(const RunArguments& arguments, RunContext& context,
                                const ReportDatabaseFactory& create_database);

// DbConnString for the directory PathOrv, and the file it names.
std::string ConnectionText(const std::string& path_orv);
std::string DatabaseFile(const std::string& path_orv);

// Gives the value of the named column of the row at hand, or raises RunFailure;
// place is where kInterfaceColumns names it. The value must stay as it is
// until the next call.
using ColumnReader = std::function<const ColumnValue&(std::size_t place, const std::string& column_name)>;

// The record of a row that was found: its six columns (kInterfaceColumns)
// read one at a time, in that order, each converted at once. The first read or conversion
// that fails raises its RunFailure, and the later columns are not read.
InterfaceRecord RecordFromRow(const ColumnReader& read_column);
// The same into a record that is used again for row after row, so that its
// texts keep the room they had: the fields before a failure are the row's,
// those after it what they were.
void RecordFromRow(const ColumnReader& read_column, InterfaceRecord& record);

}  // namespace vorbaxen
