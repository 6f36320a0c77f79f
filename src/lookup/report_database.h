#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/column_value.h"

namespace vorbaxen {

// The key that the query selects by. The reader has no SQL engine, so it is
// handed the key beside the text.
struct VlanKey {
  std::int32_t RecNo = 0;
  std::int32_t IfIndex = 0;
};

// The key columns of table VLAN, which a row is found by: VlanKey's two
// numbers are compared with their values.
inline constexpr std::string_view kRecNoColumn = "RecNo";
inline constexpr std::string_view kIfIndexColumn = "IfIndex";

// The columns of table VLAN that the lookup reads, and the only ones a reader
// that runs apart from the program hands over.
inline constexpr std::array<std::string_view, 6> kInterfaceColumns{"IpAddr", "IfDescr", "IfAlias",
                                                                   "IsTrunk", "VlanID",  "IfSpeed"};

// Whether a whole-table read hands the column over: a key the query selects
// by, or one of the six the lookup reads. Names match without regard to
// letter case.
bool IsKeyOrInterfaceColumn(std::string_view name);

// The only operations through which the lookup reaches the report database,
// called in this order. Every member raises RunFailure with the reader's own
// description of what went wrong.
class ReportDatabase {
 public:
  virtual ~ReportDatabase() = default;
  // The connection text as the log shows it, and the file it names.
  virtual void SetConnectionString(const std::string& connection_text, const std::string& database_file) = 0;
  virtual void Open() = 0;
  // Runs the query; the result then stands on its first row.
  virtual void Execute(const std::string& sql_text, const VlanKey& key) = 0;
  virtual bool EndOfResult() = 0;
  // The value of the named column in the current row; names match without
  // regard to letter case.
  virtual ColumnValue Field(const std::string& column_name) = 0;
  virtual void CloseResult() = 0;
  virtual void CloseConnection() = 0;
};

// Creates a new, closed connection; raises RunFailure when it cannot.
using ReportDatabaseFactory = std::function<std::unique_ptr<ReportDatabase>()>;

// The reader this build uses: on Linux JetReader in a confined child; on
// Windows JetReader in the program's process, or ADO in the ADO build.
std::unique_ptr<ReportDatabase> CreateReportDatabase();

}  // namespace vorbaxen
