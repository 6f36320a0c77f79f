// MdbReader's read of a whole table: every live row in scan order.

#include <string>
#include <vector>

#include "core/run_failure.h"
#include "core/text.h"
#include "lookup/mdb/mdb_reader.h"
#include "lookup/mdb/page_map.h"

namespace vorbaxen {

// The count comes from the table definition rather than from a scan, and it is 0 while no table is
// loaded.
std::uint32_t MdbReader::TableRowCount() const { return table_ == nullptr ? 0 : table_->num_rows; }

void MdbReader::ReadTable(const std::string& table_name, std::span<const std::string> column_names,
                          TableVisitor& visitor) {
  if (!EqualsIgnoringCase(table_name, "VLAN")) throw RunFailure("only table VLAN can be read whole");
  // The table, its columns and its keys, as the query reads them.
  Execute(VlanKey{});
  // A requested name keeps the caller's spelling, though FindColumn ignores ASCII case. The check
  // runs before the visitor is called, so an unknown column fails with nothing delivered.
  std::vector<std::string> names;
  if (column_names.empty()) {
    names = ColumnNames();
  } else {
    for (const std::string& name : column_names) {
      if (FindColumn(name) == nullptr) throw RunFailure("table VLAN has no column " + name);
      names.push_back(name);
    }
  }
  visitor.Columns(names);

  // One vector serves all rows, with values in the order of names; a visitor that keeps a row must
  // copy it.
  std::vector<TableValue> values(names.size());
  const bool listed = MapListsItsPages(*table_);
  // True just while the loop runs: the early stop, the throw and the normal end each clear it.
  every_row_ = true;
  try {
    for (std::uint32_t page : TablePages(mdb_, *table_, file_pages_)) {
      if (!ReadPage(page)) {
        // Without a listing map the pages are mere candidates, so a foreign page is skipped; a
        // listed one is damage.
        if (!listed) continue;
        throw RunFailure("the page map of table VLAN lists page " + std::to_string(page) +
                         ", which holds no rows of the table: the file is damaged");
      }
      int rows = mdb_get_int16(mdb_->pg_buf, mdb_->fmt->row_count_offset);
      if (rows < 0 || rows > 0xFF) {
        throw RunFailure("page " + std::to_string(page) + " of table VLAN is damaged: it claims " +
                         std::to_string(rows) + " rows");
      }
      for (int row = 0; row < rows; ++row) {
        // Reading a memo moves libmdb's page buffer on.
        if (!ReadPage(page)) throw RunFailure("page " + std::to_string(page) + " of table VLAN changed while read");
        if (!TryRow(page, static_cast<std::uint16_t>(row), PageOrigin::Scan)) continue;
        for (std::size_t i = 0; i < names.size(); ++i) {
          // The previous row's failure must go first. A field that cannot be read becomes Null
          // with its reason, and the row is still delivered.
          values[i].Failure.reset();
          try {
            values[i].Value = Field(names[i]);
          } catch (const RunFailure& failure) {
            values[i].Value = NullValue{};
            values[i].Failure = failure.what();
          }
        }
        // False from the visitor ends the read early, without a failure.
        if (!visitor.Row(RowPointer{page, static_cast<std::uint16_t>(row)}, values)) {
          every_row_ = false;
          CloseResult();
          return;
        }
      }
    }
  } catch (...) {
    every_row_ = false;
    CloseResult();
    throw;
  }
  every_row_ = false;
  CloseResult();
}

}  // namespace vorbaxen
