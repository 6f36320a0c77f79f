#pragma once

// Table definitions as Jet stores them over their chain of pages: the
// counts, the page maps, the columns and the index definitions; the pages a
// table's map names; and the catalog, which is itself a table (MSysObjects,
// whose definition starts on page 2).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lookup/mdb/jet_file.h"
#include "lookup/mdb/value_decoding.h"

namespace vorbaxen {

// Column flags of the definition.
constexpr std::uint8_t kColumnFixedLength = 0x01;

struct JetColumn {
  std::string Name;
  JetType Type = JetType::Text;
  // The column's number among every column the table ever had, deleted ones
  // included: its bit in a row's null mask. The columns are kept in this
  // order, whatever order the definition lists them in.
  std::uint16_t Number = 0;
  // The column's entry in a row's table of variable-length offsets.
  std::uint16_t VariableIndex = 0;
  // Where a fixed-length column lies after the row's column count.
  std::uint16_t FixedOffset = 0;
  std::uint16_t Length = 0;
  std::uint8_t Flags = 0;
  // Of a Decimal.
  std::uint8_t Precision = 0;
  std::uint8_t Scale = 0;
  bool Fixed() const { return (Flags & kColumnFixedLength) != 0; }
};

// One column of an index: the column by its Number, and its direction.
struct JetIndexColumn {
  std::uint16_t ColumnNumber = 0;
  bool Ascending = true;
};

// An index as the file stores its entries ("real" index). Several logical
// indexes may share one.
struct JetRealIndex {
  std::vector<JetIndexColumn> Columns;
  std::uint32_t UsageMap = 0;  // a row pointer
  std::uint32_t FirstPage = 0;
  std::uint8_t Flags = 0;  // 0x01 unique, 0x02 ignores Nulls, 0x08 required
};

// An index as Access shows it ("logical" index): its name and kind, and the
// real index that holds its entries.
struct JetIndex {
  std::string Name;
  std::uint32_t Number = 0;
  std::uint32_t RealIndex = 0;  // into JetTable::RealIndexes
  std::uint8_t Kind = 0;        // 1 primary key, 2 foreign key
};

struct JetTable {
  std::string Name;
  // How the failure texts name the definition: "the definition of table
  // <Name>", or "the catalog of the database" for the catalog's.
  std::string DefinitionName;
  std::uint32_t DefinitionPage = 0;
  std::vector<std::uint32_t> DefinitionPages;  // the chain, in order
  std::uint32_t RowCount = 0;
  // How many columns a row of the table can hold: every column it ever had.
  std::uint16_t RowColumns = 0;
  std::uint16_t VariableColumns = 0;
  std::uint32_t UsageMap = 0;      // row pointers to the two page maps
  std::uint32_t FreeSpaceMap = 0;
  std::vector<JetColumn> Columns;  // by Number
  std::vector<JetRealIndex> RealIndexes;
  std::vector<JetIndex> Indexes;
};

// The name of a table, column or index from its stored text: Access ends a
// name at its first NUL character (a name can hold no control character),
// and some files keep NULs after the name in its field.
std::string ObjectName(std::string text);

// The definition of the table named table_name (for the failure texts)
// starting at first_page. Raises RunFailure, naming the structure, the page
// and the table (or definition_name, when given), for a definition that
// cannot be right.
JetTable ReadTableDefinition(JetFile& file, std::uint32_t first_page, const std::string& table_name,
                             const std::string& definition_name = "");

// The pages that the table's usage map names, in ascending order. Raises
// RunFailure for a map that cannot be right.
std::vector<std::uint32_t> TablePages(JetFile& file, const JetTable& table);

// A row of the catalog.
struct CatalogEntry {
  std::string Name;
  std::int32_t Id = 0;
  std::int32_t ParentId = 0;
  std::int16_t Type = 0;
  std::uint32_t Flags = 0;
  std::uint32_t DefinitionPage() const { return static_cast<std::uint32_t>(Id) & 0x00FFFFFFu; }
  // A table of the database's own user, not one of Access's.
  bool IsUserTable() const;
};

// The catalog's object type of a table.
constexpr std::int16_t kCatalogTable = 1;

class JetCatalog {
 public:
  // Reads the catalog's rows. A row that cannot be read is passed over and
  // counted: the tables of the others can still be found. Raises RunFailure
  // for a catalog whose rows cannot be reached at all (its definition or its
  // page map damaged).
  explicit JetCatalog(JetFile& file);

  // The rows read, in the catalog's order.
  const std::vector<CatalogEntry>& Entries() const { return entries_; }
  // The user tables, in the catalog's order.
  std::vector<const CatalogEntry*> UserTables() const;
  // The table of that name, in any letter case; nothing when there is none
  // among the rows read.
  const CatalogEntry* FindTable(const std::string& name) const;

  // How many rows could not be read, and why the first of them could not.
  std::size_t UnreadableRows() const { return unreadable_rows_; }
  const std::string& FirstUnreadable() const { return first_unreadable_; }

  // The failure of a search for a table not among the rows read: the
  // database has no such table, or, where some row could not be read, the
  // catalog is damaged, since the table may be the one in that row.
  [[noreturn]] void RaiseTableNotFound(const std::string& name) const;

 private:
  std::vector<CatalogEntry> entries_;
  std::size_t unreadable_rows_ = 0;
  std::string first_unreadable_;
};

}  // namespace vorbaxen
