#include "lookup/lookup_interface.h"

#include "platform/platform.h"
#include "run/run_failure.h"

namespace vorbaxen {

// Placeholder until the reader lands: builds both texts and gives the
// not-found values.
InterfaceRecord LookupInterface(const RunArguments& arguments, RunContext& context,
                                const ReportDatabaseFactory&) {
  context.DbConnString = "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + arguments.PathOrv +
                         "\\Reports.mdb;Persist Security Info=False";
  context.SqlString = "SELECT * FROM VLAN WHERE RecNo=" + std::to_string(arguments.RecNo) +
                      " AND IfIndex=" + std::to_string(arguments.IfIndex);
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

}  // namespace vorbaxen
