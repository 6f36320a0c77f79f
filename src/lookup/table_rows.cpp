/*
 * Gives a column's value or raises the failure stored with it, and proves by counting that a
 * whole-table read is complete. RowCountProof is asked ClaimBeyondFile before the rows, CountRow
 * once for each row and AtEnd last. It returns its findings as text and leaves raising them to its
 * caller.
 */
#include "lookup/table_rows.h"

#include <string>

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
  // The division comes first, so a partial last page adds no rows: 5000 bytes make 2 pages and 512
  // rows.
  return file_size / kSmallestPage * kMostRowsPerPage;
}

RowCountProof::RowCountProof(std::uint32_t claimed_rows, std::uint64_t file_size)
    : claimed_rows_(claimed_rows), file_size_(file_size) {}

std::string RowCountProof::Counted() const {
  return "its definition counts " + std::to_string(claimed_rows_) + " rows";
}

std::optional<std::string> RowCountProof::ClaimBeyondFile() const {
  if (claimed_rows_ <= MostRowsInFile(file_size_)) return std::nullopt;
  return Counted() + ", more than the " + std::to_string(MostRowsInFile(file_size_)) + " that a file of " +
         std::to_string(file_size_) + " bytes can hold";
}

// Counts before it compares: with a claim of 3, the fourth call is the first to return false.
bool RowCountProof::CountRow() { return ++rows_read_ <= claimed_rows_; }

std::string RowCountProof::RowsBeyondClaim() const { return Counted() + ", and the reader gave more"; }

std::optional<std::string> RowCountProof::AtEnd(const std::optional<std::string>& shortfall) const {
  // A shortfall is reported even when the two counts agree.
  if (shortfall) return "its definition " + *shortfall;
  if (rows_read_ != claimed_rows_) return Counted() + ", the reader gave " + std::to_string(rows_read_);
  return std::nullopt;
}

}  // namespace vorbaxen
