#pragma once

// Rows as Jet stores them on data pages: where a live row's bytes lie (a
// moved row followed to its new place), and the row taken apart into one
// field per column of its table.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/run_failure.h"
#include "lookup/mdb/jet_file.h"
#include "lookup/mdb/jet_table.h"

namespace vorbaxen {

// One column's field of a row. Start and Size are offsets on the row's page.
struct CrackedField {
  // False for a column the row does not store (one added after the row was
  // written): it reads as Null, a Yes/No as False.
  bool Stored = false;
  bool IsNull = true;
  // A Yes/No keeps its value in the null mask: set is True. It is never Null.
  bool Truth = false;
  std::size_t Start = 0;
  std::size_t Size = 0;
};

// Takes the row apart whose bytes lie from start to end on the page: one
// field for each of the table's columns, in the order of table.Columns.
// Returns the row's own column count. Raises RunFailure naming row_name for
// a row whose structure cannot be right.
std::uint16_t CrackRow(const JetTable& table, JetVersion version, std::span<const std::uint8_t> page,
                       std::size_t start, std::size_t end, std::vector<CrackedField>& fields,
                       const std::string& row_name);

// A live row found: the slot a scan met (for a moved row, the slot that
// points to it) and where its bytes lie.
struct LocatedRow {
  RowPointer Slot;
  RowPointer Place;  // the page and slot that hold the bytes
  JetPage Page;      // the bytes of Place.Page
  std::size_t Start = 0;
  std::size_t End = 0;
  bool Moved() const { return Place != Slot; }
};

// "row R of page P of table T", as the failure texts name a row.
std::string RowName(const RowPointer& where, const std::string& table_name);

// Calls visit for every live row of the table, page by page in the order of
// its map and slot by slot, until it returns false. A deleted row and the new
// place of a moved row are passed over; a moved row is visited at its old
// slot. Raises RunFailure for a page or a slot that cannot be right, and for
// whatever visit raises; where unreadable is given, a row that cannot be
// right (its slot, where it moved to, or what visit raises for it) is handed
// to it instead, and the scan goes on with the next.
void ScanRows(JetFile& file, const JetTable& table, const std::function<bool(const LocatedRow&)>& visit,
              const std::function<void(const RunFailure&)>& unreadable = {});

}  // namespace vorbaxen
