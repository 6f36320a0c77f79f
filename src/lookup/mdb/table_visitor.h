#pragma once

// What both readers of the file hand out: how a row is searched for, and the
// rows of a whole-table read.

#include <optional>
#include <span>
#include <string>

#include "core/column_value.h"
#include "lookup/mdb/jet_page.h"

namespace vorbaxen {

// How the reader finds the row: through an index on RecNo (and IfIndex) when
// the table has one, or always by reading the whole table. The program always
// uses the index; FullScan is there for the tests and the benchmarks, which
// hold the two ways against each other.
enum class RowSearch { UseIndex, FullScan };

// One value of a row that ReadTable hands over: the value, or why it cannot
// be read (a column of a kind this reader does not decode, a damaged memo).
struct TableValue {
  ColumnValue Value;
  std::optional<std::string> Failure;
};

// What ReadTable hands the rows to.
class TableVisitor {
 public:
  virtual ~TableVisitor() = default;
  // Once, before the first row: the columns whose values every row then
  // carries, in that order, named as the table spells them.
  virtual void Columns(std::span<const std::string> names) = 0;
  // Once for each live row, in the order a scan meets them; where is the
  // row's slot (a moved row is handed over at the slot that points to it).
  // Returning false ends the read.
  virtual bool Row(const RowPointer& where, std::span<const TableValue> values) = 0;
};

}  // namespace vorbaxen
