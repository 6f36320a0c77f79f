#pragma once

// The reader of a Jet database file, built on this program's own reading of
// the file (JetFile, the table definitions, the row cracker): the operations
// the isolated reader serves, in the process that calls them.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lookup/mdb/index_tree_seek.h"
#include "lookup/mdb/jet_file.h"
#include "lookup/mdb/jet_row.h"
#include "lookup/mdb/jet_table.h"
#include "lookup/mdb/row_search_rules.h"
#include "lookup/mdb/table_visitor.h"
#include "lookup/mdb/usage_map.h"
#include "lookup/report_database.h"

namespace vorbaxen {

class JetReader {
 public:
  explicit JetReader(RowSearch row_search = RowSearch::UseIndex);
  ~JetReader();
  JetReader(const JetReader&) = delete;
  JetReader& operator=(const JetReader&) = delete;

  // Each raises RunFailure with a description of the concrete cause.
  // once_opened, when given, runs as soon as the file is open and its header
  // read, before anything else of the file is read: the isolated reader
  // confines itself there.
  void Open(const std::string& database_file, const std::function<void()>& once_opened = {});
  // Finds the first row of table VLAN, in table order, whose RecNo and IfIndex
  // equal the key.
  void Execute(const VlanKey& key);
  // Reads the definition of table VLAN and checks its key columns as
  // Execute does, without a search; no row is current after it.
  void PrepareVlanTable();
  bool EndOfResult() const;
  ColumnValue Field(const std::string& column_name);
  // The names of the table's columns, in table order.
  std::vector<std::string> ColumnNames() const;
  void CloseResult();
  void CloseConnection();

  // How many rows the definition of table VLAN claims, once Execute has read
  // it; a damaged file may claim anything.
  std::uint32_t TableRowCount() const;

  // Reads every live row of the named table, page by page in the order of
  // its page map, and hands each to the visitor with the values of the named
  // columns (of every column, in table order, when none are named). Only the
  // page at hand and one row's values are held at a time, so a table of a
  // million rows costs no more memory than one of ten. A column the table
  // lacks, or a row or page that cannot be read, raises RunFailure; a value
  // that cannot be decoded comes as its TableValue::Failure and the read
  // goes on. Any current result is closed first, and none is left after.
  // Gives nothing when the live rows met (a moved row once) are as many as
  // the table's definition counts, or the visitor ended the read; otherwise
  // the two counts and the first page concerned, in words that follow "the
  // definition of table VLAN": the rows handed over cannot be the whole
  // table.
  std::optional<std::string> ReadTable(const std::string& table_name, std::span<const std::string> column_names,
                                       TableVisitor& visitor);

  // Extra for testing: the tests look at where the row was found, and how,
  // through tests/lookup/mdb/jet_reader_probe.h, the folder's one seam into
  // the reader; the program has no use for either answer.
  friend class JetReaderProbe;

 private:
  enum class PageOrigin { Scan, Index };

  // Where a row's bytes lie.
  struct StoredRow {
    RowPointer Slot;         // the slot the scan or the index named
    std::uint32_t Page = 0;  // the page holding the bytes (another one for a moved row)
    JetPage Bytes;           // that page
    std::size_t Start = 0;
    std::size_t Length = 0;
  };

  using RowVisit = std::function<bool(const StoredRow&, const std::vector<CrackedField>&)>;

  int FindColumn(const std::string& name) const;
  void LoadTable(const std::string& table_name);
  void FindRow(const VlanKey& key);
  UsageMap PageMap();
  bool NeighboursHoldTheirKeys(const std::vector<IndexEntry>& neighbours, UsageMap& page_map);
  std::optional<std::string> CountShortfall(const ScanTally& tally, UsageMap& page_map);
  void RequireIndexEntriesMet(const std::vector<RowPointer>& named, const std::vector<IndexEntry>& neighbours,
                              UsageMap& page_map);
  ScanTally ScanRows(const RowVisit& visit);
  // The page when it is a data page of the table; null otherwise.
  JetPage DataPage(std::uint32_t page);
  std::optional<RowSlot> ReadSlot(const JetPage& page, std::uint16_t row) const;
  std::optional<StoredRow> LocateRow(std::uint32_t page, std::uint16_t row, PageOrigin origin);
  const std::vector<CrackedField>& CrackRow(const StoredRow& stored);
  bool TryRow(std::uint32_t page, std::uint16_t row, PageOrigin origin);
  bool HoldsKey(const StoredRow& stored, const std::vector<CrackedField>& fields, PageOrigin origin);
  // The row becomes the current one.
  void Keep(const StoredRow& stored, const std::vector<CrackedField>& fields);
  std::string RowName(const RowPointer& where) const;
  std::optional<ColumnValue> KeyValue(int column, const StoredRow& stored,
                                      const std::vector<CrackedField>& fields) const;
  ColumnValue Decode(const JetColumn& column, const CrackedField& field, const JetPage& page);
  std::string ReadMemo(const JetColumn& column, std::span<const std::uint8_t> field);

  RowSearch row_search_;
  std::unique_ptr<JetFile> file_;
  std::unique_ptr<JetCatalog> catalog_;
  std::optional<JetTable> table_;
  std::vector<std::uint8_t> map_;  // the table's page map, as its definition names it
  JetPage map_page_;               // the bitmap page the map read last
  std::string table_name_ = "VLAN";  // as the failure texts name it
  VlanKey key_{};
  int rec_no_column_ = -1;
  int if_index_column_ = -1;
  bool used_index_ = false;
  bool index_covers_if_index_ = false;  // the index used holds IfIndex after RecNo
  bool at_end_ = true;
  RowPointer row_{};
  JetPage row_page_;                 // the page of the current row's bytes
  std::vector<CrackedField> fields_;  // of the current row
  std::vector<CrackedField> crack_buffer_;  // reused for every row a scan tries
};

}  // namespace vorbaxen
