#include "lookup/lookup_interface.h"

#include <memory>
#include <vector>

#include <string>

#include "core/run_failure.h"
#include "lookup/column_conversion.h"
#include "platform/platform.h"

namespace vorbaxen {

namespace {

InterfaceRecord NotFoundRecord(const RunArguments& arguments) {
  InterfaceRecord record;
  record.IpAddr = "127.0.0.1";
  record.IfDescr = "Index=" + std::to_string(arguments.IfIndex) +
                   " (Post Not Found For: recNo=" + std::to_string(arguments.RecNo) +
                   ", ifIndex=" + std::to_string(arguments.IfIndex) + ")";
  record.IfAlias = "n/a";
  record.IfSpeed = "n/a";
  record.VlanID = 0;
  record.TrunkCode = 2;
  return record;
}

}  // namespace

namespace {

// Connections that are deliberately never closed. They stay reachable from
// here, never destroyed, so that the end of the process is what releases them.
void HoldUntilProcessEnds(std::unique_ptr<ReportDatabase> database) {
  static auto* held = new std::vector<ReportDatabase*>();
  held->push_back(database.release());
}

}  // namespace

InterfaceRecord LookupInterface(const RunArguments& arguments, RunContext& context,
                                const ReportDatabaseFactory& create_database) {
  // The log's readers know the connection text in its Windows form, so it
  // keeps the backslash; the file itself is reached by the system's path.
  context.DbConnString = "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + arguments.PathOrv +
                         "\\Reports.mdb;Persist Security Info=False";

  std::unique_ptr<ReportDatabase> database = create_database();
  if (!database) throw RunFailure("the database connection cannot be created");
  database->SetConnectionString(context.DbConnString, platform::JoinPath(arguments.PathOrv, "Reports.mdb"));
  database->Open();

  // Built only once the database is open, so that a failure to open leaves
  // it empty in the log.
  context.SqlString = "SELECT * FROM VLAN WHERE RecNo=" + std::to_string(arguments.RecNo) +
                      " AND IfIndex=" + std::to_string(arguments.IfIndex);
  database->Execute(context.SqlString, VlanKey{arguments.RecNo, arguments.IfIndex});

  if (database->EndOfResult()) {
    // Neither the result nor the connection is closed here: both stay open
    // until the process ends, which releases them.
    HoldUntilProcessEnds(std::move(database));
    return NotFoundRecord(arguments);
  }

  InterfaceRecord record;
  record.IpAddr = ColumnText(database->Field("IpAddr"), "IpAddr");
  record.IfDescr = ColumnText(database->Field("IfDescr"), "IfDescr");
  record.IfAlias = AliasText(database->Field("IfAlias"));
  record.TrunkCode = TrunkCodeFromValue(database->Field("IsTrunk"));
  record.VlanID = VlanIdFromValue(database->Field("VlanID"));
  record.IfSpeed = ColumnText(database->Field("IfSpeed"), "IfSpeed");

  database->CloseResult();
  database->CloseConnection();
  return record;
}

}  // namespace vorbaxen
