#pragma once

// Every row of table VLAN at once, for the check of a whole database: the
// columns a run reads of a row, as the reader gives them, one row at a time.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/column_value.h"

namespace vorbaxen {

// One column of a row: its name as the table spells it, and its value or the
// reader's description of why it cannot be read.
struct RowColumn {
  std::string Name;
  ColumnValue Value;
  std::optional<std::string> Failure;
};

// The column's value as the lookup's Field gives it: the reader's failure for
// a value it cannot read.
const ColumnValue& ValueOf(const RowColumn& column);

// The value of the named column (names match without regard to letter case),
// as the lookup's Field gives it: the reader's failure for a value it cannot
// read, and a failure for a column the row does not have.
const ColumnValue& FieldOfRow(std::span<const RowColumn> row, const std::string& column_name);

// What the whole-table read hands the rows to.
class VlanRowVisitor {
 public:
  virtual ~VlanRowVisitor() = default;
  // Once, before the first row: how many rows the table's definition claims
  // (only a hint of the size to expect: a damaged file may claim anything),
  // and the names of the columns every row then carries.
  virtual void Start(std::uint32_t claimed_rows, std::span<const std::string> column_names) = 0;
  // Each live row, in the order a scan meets them: its key columns (RecNo,
  // IfIndex) and the six columns a run reads, those the table has, in table
  // order.
  virtual void Row(std::span<const RowColumn> row) = 0;
  // Instead of the end of the rows: the rows given cannot be the whole
  // table, in words that follow "table VLAN is damaged: " (the counts, the
  // first page concerned). No row comes after it. A visitor that does not
  // take it raises it as the read's failure.
  virtual void Damaged(const std::string& why);
};

// The most live rows a file of this size can hold, which bounds whatever is
// sized from what a reader says of the file: Jet names a row within its page
// by one byte wherever it refers to it, so a page holds at most 256 rows,
// and no page is smaller than 2048 bytes.
std::uint64_t MostRowsInFile(std::uint64_t file_size);

// The proof that the rows a reader hands over are the whole table: the count
// its definition claims is no more than the file can hold, no row comes
// beyond it, and at the end the reader met as many as it claims. Each
// failure of the proof is given in words that follow "table VLAN is damaged: ".
class RowCountProof {
 public:
  RowCountProof(std::uint32_t claimed_rows, std::uint64_t file_size);
  // Why the claim cannot be true of a file of this size; nothing when it can.
  std::optional<std::string> ClaimBeyondFile() const;
  // Counts one more row; false when it lies beyond the claim.
  bool CountRow();
  // Why the read was cut off once CountRow said false.
  std::string RowsBeyondClaim() const;
  // At the end of the rows: why they are not the whole table, given the
  // reader's own account of a shortfall (in words that follow "the
  // definition of table VLAN"); nothing when they are.
  std::optional<std::string> AtEnd(const std::optional<std::string>& shortfall) const;

 private:
  std::string Counted() const;

  std::uint32_t claimed_rows_;
  std::uint64_t file_size_;
  std::uint64_t rows_read_ = 0;
};

// Reads every row of table VLAN of the file through the reader a run uses,
// with the same checks of the table and its key columns as a run's query.
// The reader's time limit grows with the size of the file. Raises RunFailure
// with the description a run would log when the file cannot be read. The
// rows are the whole table only as far as the file proves it: the rows read
// equal the count of the table's definition, which is no more than the file
// can hold; otherwise the visitor is told Damaged.
void ReadEveryVlanRow(const std::string& connection_text, const std::string& database_file, VlanRowVisitor& visitor);

}  // namespace vorbaxen
