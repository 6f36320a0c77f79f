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

std::string ConnectionText(const std::string& path_orv) {
  // The log's readers know the connection text in its Windows form, so it
  // keeps the backslash; the file itself is reached by the system's path.
  return "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + path_orv + "\\Reports.mdb;Persist Security Info=False";
}

std::string DatabaseFile(const std::string& path_orv) { return platform::JoinPath(path_orv, "Reports.mdb"); }

InterfaceRecord RecordFromRow(const ColumnReader& read_column) {
  InterfaceRecord record;
  RecordFromRow(read_column, record);
  return record;
}

void RecordFromRow(const ColumnReader& read_column, InterfaceRecord& record) {
  // Made once: a check reads a million rows.
  static const std::string ip_addr(kInterfaceColumns[0]), if_descr(kInterfaceColumns[1]),
      if_alias(kInterfaceColumns[2]), is_trunk(kInterfaceColumns[3]), vlan_id(kInterfaceColumns[4]),
      if_speed(kInterfaceColumns[5]);
  AssignColumnText(read_column(0, ip_addr), ip_addr, record.IpAddr);
  const ColumnValue& descr = read_column(1, if_descr);
  AssignColumnText(descr, if_descr, record.IfDescr);
  record.IfDescrWholeSize = WholeTextSize(descr);
  const ColumnValue& alias = read_column(2, if_alias);
  AssignAliasText(alias, record.IfAlias);
  record.IfAliasWholeSize = WholeTextSize(alias);
  record.TrunkCode = TrunkCodeFromValue(read_column(3, is_trunk));
  record.VlanID = VlanIdFromValue(read_column(4, vlan_id));
  const ColumnValue& speed = read_column(5, if_speed);
  AssignColumnText(speed, if_speed, record.IfSpeed);
  record.IfSpeedWholeSize = WholeTextSize(speed);
}

InterfaceRecord LookupInterface(const RunArguments& arguments, RunContext& context,
                                const ReportDatabaseFactory& create_database) {
  context.DbConnString = ConnectionText(arguments.PathOrv);

  std::unique_ptr<ReportDatabase> database = create_database();
  if (!database) throw RunFailure("the database connection cannot be created");
  database->SetConnectionString(context.DbConnString, DatabaseFile(arguments.PathOrv));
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

  ColumnValue held;
  InterfaceRecord record = RecordFromRow([&](std::size_t, const std::string& name) -> const ColumnValue& {
    held = database->Field(name);
    return held;
  });

  database->CloseResult();
  database->CloseConnection();
  return record;
}

}  // namespace vorbaxen
