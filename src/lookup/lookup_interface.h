#pragma once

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

}  // namespace vorbaxen
