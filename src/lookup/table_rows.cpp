#include "lookup/table_rows.h"

#include "core/run_failure.h"
#include "core/text.h"

namespace vorbaxen {

const ColumnValue& ValueOf(const RowColumn& column) {
  if (column.Failure) throw RunFailure(*column.Failure);
  return column.Value;
}

const ColumnValue& FieldOfRow(std::span<const RowColumn> row, const std::string& column_name) {
  for (const RowColumn& column : row) {
    if (EqualsIgnoringCase(column.Name, column_name)) return ValueOf(column);
  }
  throw RunFailure("the result has no column " + column_name);
}

void VlanRowVisitor::Damaged(const std::string& why) { throw RunFailure("table VLAN is damaged: " + why); }

std::uint64_t MostRowsInFile(std::uint64_t file_size) {
  constexpr std::uint64_t kSmallestPage = 2048;
  constexpr std::uint64_t kMostRowsPerPage = 256;
  return file_size / kSmallestPage * kMostRowsPerPage;
}

}  // namespace vorbaxen
