// MdbReader: opening the file and its catalog, finding table VLAN and its key
// columns, and reading a whole table. The search itself is in row_search.cpp,
// the values of the rows in row_values.cpp.

#include "lookup/mdb/mdb_reader.h"

#include <optional>
#include <string>
#include <vector>

#include "core/run_failure.h"
#include "core/text.h"
#include "lookup/mdb/jet_page.h"
#include "lookup/mdb/page_bounds.h"
#include "lookup/mdb/page_map.h"
#include "lookup/mdb/value_decoding.h"

namespace vorbaxen {

namespace {

// Table and column names match whatever their letter case, so a column stored as RECNO answers to
// RecNo.
bool SameName(const char* stored, const std::string& wanted) { return EqualsIgnoringCase(stored, wanted); }

}  // namespace

// The table definition was read through the handle, and CloseConnection does not free it, so the
// result goes first.
MdbReader::~MdbReader() {
  CloseResult();
  CloseConnection();
}

// An entry spelled exactly as asked wins, whatever its kind; only a Missing status starts the
// search of the directory. When no variant turns up, the name asked for comes back still marked
// Missing, and the caller words the failure.
FoundFile FindFileIgnoringCase(const std::string& file) {
  FoundFile found{file, platform::ExamineFile(file)};
  if (found.Status.Kind != platform::FileKind::Missing) return found;
  // Windows finds REPORTS.MDB or reports.mdb under the name Reports.mdb;
  // here the one entry whose name differs only in case stands in for it.
  std::size_t slash = file.find_last_of('/');
  // A bare name is looked for in ".", and "/data/x.mdb" in "/data". For "/x.mdb" the slash is at
  // 0, and keeping one character gives "/" instead of an empty directory.
  std::string directory = slash == std::string::npos ? "." : file.substr(0, slash == 0 ? 1 : slash);
  std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
  std::vector<std::string> variants = platform::EntriesNamedIgnoringCase(directory, name);
  if (variants.size() > 1) {
    std::string listed;
    for (const std::string& variant : variants) listed += (listed.empty() ? "" : ", ") + variant;
    throw RunFailure("the database file " + file + " does not exist, and " + std::to_string(variants.size()) +
                     " entries of " + directory + " differ from its name only in letter case (" + listed +
                     "): which one is meant is unclear");
  }
  if (variants.size() == 1) {
    // The status so far describes the missing name, so the entry found is examined afresh: it may
    // just as well be a directory.
    found.Path = directory + "/" + variants.front();
    found.Status = platform::ExamineFile(found.Path);
  }
  return found;
}

void MdbReader::Open(const std::string& database_file, const std::function<void()>& once_opened) {
  // The file is looked at first by us: libmdb opens a directory as if it
  // were a file, blocks on a FIFO, and searches MDBPATH for a missing name.
  FoundFile found = FindFileIgnoringCase(database_file);
  // From here on the messages and mdb_open use the spelling found on disk, not the one asked for.
  file_ = found.Path;
  const platform::FileStatus& status = found.Status;
  switch (status.Kind) {
    case platform::FileKind::Missing:
      throw RunFailure("the database file " + file_ + " does not exist");
    case platform::FileKind::Unexaminable:
      throw RunFailure("the database file " + file_ + " cannot be examined: " + status.Reason);
    case platform::FileKind::Directory:
      throw RunFailure(file_ + " is a directory, not a database file");
    case platform::FileKind::Other:
      throw RunFailure(file_ + " is not a regular file");
    case platform::FileKind::Regular:
      break;
  }
  // Asked before mdb_open, whose null result carries no reason: an unreadable file would otherwise
  // be reported as not being an Access database.
  if (std::optional<std::string> reason = platform::ReasonFileCannotBeRead(file_)) {
    throw RunFailure("the database file " + file_ + " cannot be opened for reading: " + *reason);
  }

  mdb_ = mdb_open(file_.c_str(), MDB_NOFLAGS);
  if (mdb_ == nullptr) throw RunFailure(file_ + " is not an Access database: libmdb cannot open it");
  // libmdb goes on without its text conversion when the system cannot load
  // it (short of memory, under the reader's limit); every name would then
  // read wrong and a sound file would look damaged.
  if (mdb_->iconv_in == reinterpret_cast<iconv_t>(-1) || mdb_->iconv_out == reinterpret_cast<iconv_t>(-1)) {
    throw RunFailure("the database reader cannot convert the texts of " + file_ +
                     ": the system's text conversion could not be loaded");
  }
  if (once_opened) once_opened();
  // A file cut inside a page is refused here. The count then bounds every page reference checked
  // later, so it must be known before the first CheckTableDefinition.
  file_pages_ = FilePages(mdb_, PartialPage::Damage);
  // The catalog is the table whose definition starts on page 2.
  CheckTableDefinition(mdb_, 2, file_pages_, "the catalog of the database");
  // libmdb follows the definition's page links itself, so it may read the catalog only after the
  // check above has walked them and found both page maps.
  if (mdb_read_catalog(mdb_, MDB_TABLE) == nullptr) {
    throw RunFailure("the catalog of " + file_ + " cannot be read: the file is damaged or not an Access database");
  }
}

std::vector<std::string> MdbReader::ColumnNames() const {
  std::vector<std::string> names;
  if (table_ == nullptr) return names;
  for (unsigned int i = 0; i < table_->num_cols; ++i) {
    names.emplace_back(static_cast<MdbColumn*>(g_ptr_array_index(table_->columns, i))->name);
  }
  return names;
}

// Needs a loaded table, as table_ is not tested here. The column returned belongs to table_ and is
// gone after CloseResult.
MdbColumn* MdbReader::FindColumn(const std::string& name) const {
  for (unsigned int i = 0; i < table_->num_cols; ++i) {
    auto* column = static_cast<MdbColumn*>(g_ptr_array_index(table_->columns, i));
    if (SameName(column->name, name)) return column;
  }
  return nullptr;
}

void MdbReader::LoadTable(const std::string& table_name) {
  if (mdb_ == nullptr) throw RunFailure("the database is not open");
  // Frees the previous definition before table_ is replaced, and drops fields_, whose column
  // indexes refer to it.
  CloseResult();
  MdbCatalogEntry* entry = nullptr;
  for (unsigned int i = 0; i < mdb_->num_catalog; ++i) {
    auto* candidate = static_cast<MdbCatalogEntry*>(g_ptr_array_index(mdb_->catalog, i));
    if (candidate->object_type == MDB_TABLE && SameName(candidate->object_name, table_name)) {
      entry = candidate;
      break;
    }
  }
  // Messages give the name as the catalog stores it; the name asked for serves only when no table
  // matches.
  table_name_ = entry == nullptr ? table_name : std::string(entry->object_name);
  const std::string whose = "table " + table_name_;
  if (entry == nullptr) throw RunFailure("the database has no " + whose);
  CheckTableDefinition(mdb_, static_cast<std::uint32_t>(entry->table_pg), file_pages_,
                       ("the definition of " + whose).c_str());
  table_ = mdb_read_table(entry);
  if (table_ == nullptr) throw RunFailure(whose + " cannot be read: its definition is damaged");
  if (mdb_read_columns(table_) == nullptr || table_->num_cols == 0) {
    throw RunFailure("the columns of " + whose + " cannot be read");
  }
}

void MdbReader::Execute(const VlanKey& key) {
  key_ = key;
  // Cleared before anything can raise, so a failed search does not keep the mark of an earlier
  // one.
  used_index_ = false;
  PrepareVlanTable();
  FindRow(key);
}

void MdbReader::PrepareVlanTable() {
  LoadTable("VLAN");

  for (std::string_view name : {kRecNoColumn, kIfIndexColumn}) {
    MdbColumn* column = FindColumn(std::string(name));
    if (column == nullptr) throw RunFailure("table VLAN has no column " + std::string(name));
    // Any numeric type passes here, while the index seek takes only Long Integer keys: a Double
    // RecNo is accepted but has to be found by a scan.
    switch (column->col_type) {
      case MDB_BYTE: case MDB_INT: case MDB_LONGINT: case MDB_MONEY: case MDB_FLOAT: case MDB_DOUBLE: case MDB_BOOL:
      case MDB_NUMERIC:
        break;
      default:
        throw RunFailure("column " + std::string(name) + " of table VLAN holds " + TypeName(column->col_type) +
                         ", which cannot be compared with a number (data type mismatch)");
    }
    // The column came from this same array, so the search by pointer needs no bound.
    int index = 0;
    while (g_ptr_array_index(table_->columns, static_cast<unsigned>(index)) != column) ++index;
    (name == kRecNoColumn ? rec_no_column_ : if_index_column_) = index;
  }
}

bool MdbReader::EndOfResult() const { return at_end_; }

std::uint32_t MdbReader::TableRowCount() const { return table_ == nullptr ? 0 : table_->num_rows; }

// Settles the columns and announces them to the visitor, then lets ScanRows drive the reading row
// by row, and last compares the rows met with the count in the definition.
std::optional<std::string> MdbReader::ReadTable(const std::string& table_name,
                                               std::span<const std::string> column_names, TableVisitor& visitor) {
  LoadTable(table_name);
  std::vector<int> asked;  // indexes into the table's columns, in the order asked
  std::vector<std::string> names;
  if (column_names.empty()) {
    names = ColumnNames();
    for (int i = 0; i < static_cast<int>(names.size()); ++i) asked.push_back(i);
  } else {
    for (const std::string& name : column_names) {
      MdbColumn* column = FindColumn(name);
      if (column == nullptr) throw RunFailure("table " + table_name_ + " has no column " + name);
      int index = 0;
      while (g_ptr_array_index(table_->columns, static_cast<unsigned>(index)) != column) ++index;
      asked.push_back(index);
      // The visitor gets the stored spelling. names and asked grow together, so a column named
      // twice yields two values in each row.
      names.emplace_back(column->name);
    }
  }
  visitor.Columns(names);

  // One vector serves the whole read; each row overwrites the values of the row before.
  std::vector<TableValue> values(asked.size());
  page_copied_ = 0;
  bool stopped = false;
  ScanTally tally = ScanRows([&](const StoredRow& stored, std::span<const MdbField> fields) {
    // Values are decoded from a copy of their page, made once per page:
    // reading a memo borrows libmdb's buffers.
    if (page_copied_ != stored.Page) {
      // The copy follows the page holding the bytes, not the slot's page. If a row of page 12 has
      // moved to page 30, page 30 is copied for it, and page 12 again for the next row stored
      // there.
      page_.assign(mdb_->pg_buf, mdb_->pg_buf + mdb_->fmt->pg_size);
      page_copied_ = stored.Page;
    }
    // The places kept are relative to page_, so the copy has to be current by now.
    KeepFields(fields);
    for (std::size_t i = 0; i < asked.size(); ++i) {
      const CurrentField& field = fields_[static_cast<std::size_t>(asked[i])];
      auto* column = static_cast<MdbColumn*>(g_ptr_array_index(table_->columns, static_cast<unsigned>(field.Column)));
      // Without this, a failure from an earlier row would stick to a good value in this one.
      values[i].Failure.reset();
      try {
        values[i].Value = Decode(*column, field);
      } catch (const RunFailure& failure) {
        // Replaces the previous row's value, which would otherwise stand beside the failure.
        values[i].Value = NullValue{};
        values[i].Failure = failure.what();
      }
    }
    stopped = !visitor.Row(stored.Slot, values);
    return !stopped;
  });
  std::optional<std::string> shortfall;
  // A read the visitor ended has met only part of the rows, so its tally says nothing about the
  // definition's count.
  if (!stopped) {
    TablePageMap page_map(mdb_, *table_, file_pages_);
    shortfall = CountShortfall(tally, page_map);
  }
  // Comes after the shortfall is worked out, since the page map is built from table_.
  CloseResult();
  return shortfall;
}

// May be called repeatedly, as table_ is nulled once freed. The connection and file_pages_ stay,
// so another table can be loaded afterwards.
void MdbReader::CloseResult() {
  if (table_ != nullptr) {
    mdb_free_tabledef(table_);
    table_ = nullptr;
  }
  at_end_ = true;
  page_.clear();
  page_copied_ = 0;
  fields_.clear();
}

// Leaves table_ alone, so CloseResult belongs before it. With mdb_ null, a second call does
// nothing and LoadTable raises.
void MdbReader::CloseConnection() {
  if (mdb_ != nullptr) {
    mdb_close(mdb_);
    mdb_ = nullptr;
  }
}

}  // namespace vorbaxen
