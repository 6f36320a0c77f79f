#include "lookup/table_rows.h"

#include "core/run_failure.h"
#include "core/text.h"

namespace vorbaxen {

ColumnValue FieldOfRow(std::span<const RowColumn> row, const std::string& column_name) {
  for (const RowColumn& column : row) {
    if (!EqualsIgnoringCase(column.Name, column_name)) continue;
    if (column.Failure) throw RunFailure(*column.Failure);
    return column.Value;
  }
  throw RunFailure("the result has no column " + column_name);
}

}  // namespace vorbaxen
