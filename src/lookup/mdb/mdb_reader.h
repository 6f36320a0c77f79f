#pragma once

// The in-process reader of a Jet database file through libmdb. It runs only
// inside the isolated reader's child process (and in tests of sound files),
// since libmdb is not safe on damaged files.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lookup/mdb/database_file.h"
#include "lookup/mdb/jet_page.h"
#include "lookup/mdb/libmdb.h"
#include "lookup/mdb/mdb_index_seek.h"
#include "lookup/mdb/row_search_rules.h"
#include "lookup/mdb/table_visitor.h"
#include "lookup/report_database.h"
#include "platform/linux/reader_process.h"

namespace vorbaxen {

class TablePageMap;

class MdbReader {
 public:
  explicit MdbReader(RowSearch row_search = RowSearch::UseIndex) : row_search_(row_search) {}
  ~MdbReader();
  MdbReader(const MdbReader&) = delete;
  MdbReader& operator=(const MdbReader&) = delete;

  // Each raises RunFailure with a description of the concrete cause.
  // once_opened, when given, runs as soon as libmdb holds the file open and
  // has read its header, before anything else of the file is read: the
  // isolated reader confines itself there.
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

  // The tests look at where the row was found, and how, through this.
  friend class MdbReaderProbe;

 private:
  struct CurrentField {
    int Column = 0;  // index into the table's columns
    bool IsNull = false;
    bool Absent = false;  // the row does not store the column: it reads as Null
    std::size_t Offset = 0;  // into page_
    std::size_t Size = 0;
  };

  enum class PageOrigin { Scan, Index };

  // Where a row's bytes lie: on the page now in libmdb's buffer.
  struct StoredRow {
    RowPointer Slot;    // the slot the scan or the index named
    std::uint32_t Page = 0;  // the page holding the bytes (another one for a moved row)
    int Start = 0;
    std::size_t Length = 0;
  };

  MdbColumn* FindColumn(const std::string& name) const;
  // Reads the named table's definition and columns into table_.
  void LoadTable(const std::string& table_name);
  // The search of Execute, once the table and its key columns are known.
  void FindRow(const VlanKey& key);
  // Whether libmdb read the table's index definitions without complaint.
  bool ReadIndexDefinitions();
  // Whether the rows that the index entries beside an absent key name hold
  // the keys the entries give them.
  bool NeighboursHoldTheirKeys(const std::vector<IndexEntry>& neighbours, TablePageMap& page_map);
  // See vorbaxen::CountShortfall.
  std::optional<std::string> CountShortfall(const ScanTally& tally, TablePageMap& page_map);
  // After a scan that did not meet the key: raises unless every index entry
  // the seek read (the rows named for the key, the entries beside its place)
  // is a live row of the key it gives, and none holds the key sought.
  void RequireIndexEntriesMet(const std::vector<RowPointer>& named, const std::vector<IndexEntry>& neighbours,
                              TablePageMap& page_map);
  // Calls visit for every live row of the table, in scan order, with its
  // fields taken apart; visit returns false to end the scan.
  ScanTally ScanRows(const std::function<bool(const StoredRow&, std::span<const MdbField>)>& visit);
  // Whether the page, now in libmdb's buffer, is a data page of the table.
  bool ReadPage(std::uint32_t page);
  // The slot of the row on the page in libmdb's buffer, when the row's bytes
  // lie within the page.
  std::optional<RowSlot> ReadSlot(std::uint16_t row) const;
  // The row in the slot as Jet reads it: nothing for a slot a scan skips, a
  // moved row's new place for a slot that points to one. Raises for a slot
  // or a pointer that cannot be right.
  std::optional<StoredRow> LocateRow(std::uint32_t page, std::uint16_t row, PageOrigin origin);
  // Takes the located row apart into crack_buffer_: one field for each of
  // the table's columns, those the row does not store marked Null.
  std::span<const MdbField> CrackRow(const StoredRow& stored);
  // Whether the row holds the key; it then becomes the current row. Deleted
  // rows are passed over; a row that cannot be read raises: it may be the
  // one sought, so the answer would be a guess.
  bool TryRow(std::uint32_t page, std::uint16_t row, PageOrigin origin);
  // Whether the taken-apart row holds the key sought.
  bool HoldsKey(const StoredRow& stored, std::span<const MdbField> fields, PageOrigin origin);
  // The fields of a row, their places relative to page_.
  void KeepFields(std::span<const MdbField> fields);
  std::string RowName(const RowPointer& where) const;
  ColumnValue Decode(const MdbColumn& column, const CurrentField& field);
  std::optional<ColumnValue> KeyValue(int column, std::span<const MdbField> fields) const;
  std::string ReadMemo(const MdbColumn& column, const CurrentField& field);
  std::string DecodeText(const std::uint8_t* bytes, std::size_t size) const;

  RowSearch row_search_;
  std::string file_;
  std::string table_name_ = "VLAN";  // as the failure texts name it
  std::uint32_t file_pages_ = 0;
  MdbHandle* mdb_ = nullptr;
  MdbTableDef* table_ = nullptr;
  VlanKey key_{};
  int rec_no_column_ = -1;
  int if_index_column_ = -1;
  bool used_index_ = false;
  bool index_covers_if_index_ = false;  // the index used holds IfIndex after RecNo
  bool at_end_ = true;
  RowPointer row_{};
  std::vector<std::uint8_t> page_;
  std::uint32_t page_copied_ = 0;  // the page page_ holds a copy of, during ReadTable
  std::vector<CurrentField> fields_;
  std::vector<MdbField> crack_buffer_;  // reused for every row a scan tries
};

}  // namespace vorbaxen
