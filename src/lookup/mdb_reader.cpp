/*
 * Finds the first row of table VLAN whose RecNo and IfIndex equal a key, in an Access database
 * read through libmdb, and decodes its columns on request. Open must succeed before Execute, which
 * loads the table definition, checks the page map, and then tries the rows an index names or scans
 * the table's pages. TryRow copies the matching row's page and field positions into the reader;
 * Field decodes from that copy and returns to the file just for a memo kept outside its row. The
 * methods share the libmdb handle, its page buffer and the table definition, and report damage as
 * RunFailure.
 */
#include "lookup/mdb_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <span>

#include "lookup/jet_text.h"
#include "core/run_failure.h"

namespace vorbaxen {

namespace {

// A row's entry on its page mixes the start offset with flag bits. The mask keeps the low 13 bits,
// so an entry of 0x4F00 is a deleted row that starts at 0x0F00.
constexpr int kOffsetMask = 0x1FFF;
constexpr int kDeletedRow = 0x4000;
// ReadMemo takes length and flags from bytes 0 to 3 of this header and the row pointer from bytes
// 4 to 7; inline text begins at byte 12.
constexpr std::size_t kMemoHeaderSize = 12;
// A memo longer than this is taken for damage: Access itself stops at 1 GB,
// but no interface description comes near a few megabytes.
constexpr std::size_t kMemoLimit = std::size_t{64} << 20;

// Built byte by byte, so neither alignment nor the host's byte order matters: 78 56 34 12 gives
// 0x12345678. The caller must have checked that four bytes are there.
std::uint32_t ReadU32(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
std::uint64_t ReadU64(const std::uint8_t* bytes) {
  return static_cast<std::uint64_t>(ReadU32(bytes)) | static_cast<std::uint64_t>(ReadU32(bytes + 4)) << 32;
}

// Used in failure texts; a type without a name is given by its number, so the message still
// identifies it.
std::string TypeName(int type) {
  switch (type) {
    case MDB_BOOL: return "Yes/No";
    case MDB_BYTE: return "Byte";
    case MDB_INT: return "Integer";
    case MDB_LONGINT: return "Long Integer";
    case MDB_MONEY: return "Currency";
    case MDB_FLOAT: return "Single";
    case MDB_DOUBLE: return "Double";
    case MDB_DATETIME: return "Date/Time";
    case MDB_BINARY: return "Binary";
    case MDB_TEXT: return "Text";
    case MDB_OLE: return "OLE Object";
    case MDB_MEMO: return "Memo";
    case MDB_REPID: return "Replication ID";
    case MDB_NUMERIC: return "Decimal";
    case MDB_COMPLEX: return "Attachment";
    default: return "unknown type " + std::to_string(type);
  }
}

// Days since 1899-12-30 (whole part) and the time of day (the fraction, its
// sign ignored for dates before that day), as Access keeps Date/Time.
DateTime DateFromJet(double stored) {
  // Truncation goes toward zero, which keeps the day and the time apart for both signs: 2.25 is
  // day 2 at 06:00, and -1.25 is day -1 at 06:00.
  double whole = std::trunc(stored);
  // Rounded rather than cut, because a double seldom holds a fraction of a day exactly and a time
  // could otherwise read one second early.
  auto seconds = static_cast<std::int64_t>(std::llround(std::fabs(stored - whole) * 86400.0));
  auto days = static_cast<std::int64_t>(whole);
  if (seconds >= 86400) {
    seconds -= 86400;
    days += stored < 0 ? -1 : 1;
  }
  // Civil date from days since 1970-01-01 (Howard Hinnant's algorithm).
  std::int64_t z = days - 25569 + 719468;
  // Eras are 400-year blocks of 146097 days, counted from 1 March of year 0. The shift for
  // negative z makes the division round down: z = -1 gives era -1, not 0, and day_of_era stays
  // within 0 to 146096.
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  // Traced for a stored 2.0: z is 693901, era 4, day_of_era 109513, year_of_era 299 and
  // day_of_year 306, which the steps below turn into 1 January 1900.
  std::int64_t day_of_era = z - era * 146097;
  std::int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Years start in March here, so a leap day falls at the end and month lengths follow one
  // formula. Index 0 is March and 11 is February: day_of_year 306 gives index 10, January, and day
  // 1.
  std::int64_t month_index = (5 * day_of_year + 2) / 153;
  std::int64_t day = day_of_year - (153 * month_index + 2) / 5 + 1;
  std::int64_t month = month_index < 10 ? month_index + 3 : month_index - 9;
  // January and February close a year that began in March, so they belong to the next calendar
  // year: 299 + 1600 + 1 = 1900.
  std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  DateTime date;
  date.Year = static_cast<int>(year);
  date.Month = static_cast<int>(month);
  date.Day = static_cast<int>(day);
  date.Hour = static_cast<int>(seconds / 3600);
  date.Minute = static_cast<int>(seconds / 60 % 60);
  date.Second = static_cast<int>(seconds % 60);
  return date;
}

// A Single as the double that its shortest text names, so that 0.1 stored as
// Single reads as 0.1, as Access shows it, and not as 0.100000001490116.
double DoubleFromSingle(float value) {
  // Infinities and not-a-number have no digits to go through, so they are widened directly.
  if (!std::isfinite(value)) return static_cast<double>(value);
  char buffer[64];
  // Without a precision, to_chars writes the fewest digits that read back as the same float;
  // from_chars then picks the double nearest to those digits.
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  double widened = static_cast<double>(value);
  if (error != std::errc()) return widened;
  std::from_chars(buffer, end, widened);
  return widened;
}

// Case is ignored for ASCII letters alone; other bytes must match exactly.
bool SameName(const char* stored, const std::string& wanted) { return g_ascii_strcasecmp(stored, wanted.c_str()) == 0; }

}  // namespace

// The result goes first: the table definition refers to a catalog entry that belongs to the
// connection.
MdbReader::~MdbReader() {
  CloseResult();
  CloseConnection();
}

void MdbReader::Open(const std::string& database_file) {
  file_ = database_file;
  // The file is looked at first by us: libmdb opens a directory as if it
  // were a file, blocks on a FIFO, and searches MDBPATH for a missing name.
  struct stat status {};
  // stat follows symbolic links, so a link to a regular file is accepted and judged by its target.
  if (stat(file_.c_str(), &status) != 0) {
    int error = errno;
    if (error == ENOENT) throw RunFailure("the database file " + file_ + " does not exist");
    throw RunFailure("the database file " + file_ + " cannot be examined: " + std::strerror(error));
  }
  if (S_ISDIR(status.st_mode)) throw RunFailure(file_ + " is a directory, not a database file");
  if (!S_ISREG(status.st_mode)) throw RunFailure(file_ + " is not a regular file");
  // A trial open that gives the system's reason, such as a missing permission, where mdb_open
  // would return just null. O_NONBLOCK keeps it from waiting should the path have become a FIFO
  // since stat. The descriptor is not kept, as libmdb opens the file by name.
  int descriptor = open(file_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) {
    throw RunFailure("the database file " + file_ + " cannot be opened for reading: " + std::strerror(errno));
  }
  close(descriptor);
  file_size_ = static_cast<std::uint64_t>(status.st_size);

  mdb_ = mdb_open(file_.c_str(), MDB_NOFLAGS);
  if (mdb_ == nullptr) throw RunFailure(file_ + " is not an Access database: libmdb cannot open it");
  // PagesRead depends on these statistics; they are switched on before the catalog is read, so
  // those reads count too.
  mdb_stats_on(mdb_);
  // Counts whole pages and drops a partial last one: 10000 bytes at 4096 a page give 2, so pages 0
  // and 1 exist. ReadPage and TablePages check page numbers against this limit.
  file_pages_ = static_cast<std::uint32_t>(file_size_ / static_cast<std::uint64_t>(mdb_->fmt->pg_size));
  // A failure here leaves mdb_ open; the destructor closes it.
  if (mdb_read_catalog(mdb_, MDB_TABLE) == nullptr) {
    throw RunFailure("the catalog of " + file_ + " cannot be read: the file is damaged or not an Access database");
  }
}

// Names come in the order of the table definition, and the list is empty while no table is loaded.
std::vector<std::string> MdbReader::ColumnNames() const {
  std::vector<std::string> names;
  if (table_ == nullptr) return names;
  for (unsigned int i = 0; i < table_->num_cols; ++i) {
    names.emplace_back(static_cast<MdbColumn*>(g_ptr_array_index(table_->columns, i))->name);
  }
  return names;
}

// Needs a loaded table, as table_ is not checked here. The pointer returned belongs to the table
// definition and ends with CloseResult. Null means no such column.
MdbColumn* MdbReader::FindColumn(const std::string& name) const {
  for (unsigned int i = 0; i < table_->num_cols; ++i) {
    auto* column = static_cast<MdbColumn*>(g_ptr_array_index(table_->columns, i));
    if (SameName(column->name, name)) return column;
  }
  return nullptr;
}

// Looks up one key and replaces the previous result. A key without a row is no failure: at_end_ is
// set first and stays true unless TryRow finds a match, also when something below throws.
void MdbReader::Execute(const VlanKey& key) {
  if (mdb_ == nullptr) throw RunFailure("the database is not open");
  CloseResult();
  key_ = key;
  at_end_ = true;
  used_index_ = false;

  MdbCatalogEntry* entry = nullptr;
  for (unsigned int i = 0; i < mdb_->num_catalog; ++i) {
    auto* candidate = static_cast<MdbCatalogEntry*>(g_ptr_array_index(mdb_->catalog, i));
    if (candidate->object_type == MDB_TABLE && SameName(candidate->object_name, "VLAN")) {
      entry = candidate;
      break;
    }
  }
  if (entry == nullptr) throw RunFailure("the database has no table VLAN");
  // Stored in the member at once, so if a later check throws, the next CloseResult still frees the
  // definition.
  table_ = mdb_read_table(entry);
  if (table_ == nullptr) throw RunFailure("table VLAN cannot be read: its definition is damaged");
  if (mdb_read_columns(table_) == nullptr || table_->num_cols == 0) {
    throw RunFailure("the columns of table VLAN cannot be read");
  }

  // Both key columns must have a type that KeyValue can turn into a number or truth value.
  // Refusing others here gives a clear type mismatch instead of a failure at some row.
  for (const char* name : {"RecNo", "IfIndex"}) {
    MdbColumn* column = FindColumn(name);
    if (column == nullptr) throw RunFailure(std::string("table VLAN has no column ") + name);
    switch (column->col_type) {
      case MDB_BYTE: case MDB_INT: case MDB_LONGINT: case MDB_MONEY: case MDB_FLOAT: case MDB_DOUBLE: case MDB_BOOL:
        break;
      default:
        throw RunFailure(std::string("column ") + name + " of table VLAN holds " + TypeName(column->col_type) +
                         ", which cannot be compared with a number (data type mismatch)");
    }
    // KeyValue needs the column's position, the number libmdb puts in colnum, not its pointer. The
    // search ends because FindColumn took the pointer from this same array.
    int index = 0;
    while (g_ptr_array_index(table_->columns, static_cast<unsigned>(index)) != column) ++index;
    (std::string(name) == "RecNo" ? rec_no_column_ : if_index_column_) = index;
  }

  // Done before the search method is chosen, so a damaged page map is reported even when an index
  // would answer.
  std::vector<std::uint32_t> pages = TablePages();

  if (row_search_ == RowSearch::UseIndex) {
    mdb_read_indices(table_);
    std::optional<std::vector<RowPointer>> candidates = SeekVlanRows(table_, key.RecNo, key.IfIndex);
    // No list means no usable index, and the scan below runs. An empty list is an answer: the
    // search ends without a row.
    if (candidates) {
      used_index_ = true;
      // Several rows may share the key: the one a scan would meet first wins.
      std::sort(candidates->begin(), candidates->end());
      for (const RowPointer& candidate : *candidates) {
        // TryRow compares the full key again, so an index on RecNo alone also yields the right
        // row.
        if (TryRow(candidate.Page, candidate.Row, PageOrigin::Index)) return;
      }
      return;
    }
  }

  // Pages are tried in the order TablePages gives and the first match ends the scan. TryRow relies
  // on ReadPage having just loaded the page.
  for (std::uint32_t page : pages) {
    if (!ReadPage(page)) continue;
    int rows = mdb_get_int16(mdb_->pg_buf, mdb_->fmt->row_count_offset);
    // A damaged count is refused before it can drive the row loop; 255 is the most accepted.
    if (rows < 0 || rows > 0xFF) throw RunFailure("page " + std::to_string(page) + " of table VLAN is damaged: it claims " + std::to_string(rows) + " rows");
    for (int row = 0; row < rows; ++row) {
      if (TryRow(page, static_cast<std::uint16_t>(row), PageOrigin::Scan)) return;
    }
  }
}

std::vector<std::uint32_t> MdbReader::TablePages() const {
  // The table's page map must stay inside the file: libmdb reads what lies
  // beyond the end as if it were a page, and a damaged map is how a scan
  // goes astray or loops. The map is read here directly, each of its bitmap
  // pages once; libmdb's own walk reads a bitmap page again for every page it
  // finds, which on a large table costs thousands of reads.
  const unsigned char* map = table_->usage_map;
  const auto map_size = static_cast<std::size_t>(table_->map_sz);
  std::vector<std::uint32_t> pages;
  // Page 0 is passed over, as it holds the file header and no rows. The 64-bit page number keeps a
  // large first page plus its bit position from wrapping past the limit check.
  auto add = [&](std::uint64_t page) {
    if (page == 0) return;
    if (page >= file_pages_) {
      throw RunFailure("the page map of table VLAN lists page " + std::to_string(page) +
                       ", beyond the end of the file (" + std::to_string(file_pages_) + " whole pages): the file is damaged");
    }
    pages.push_back(static_cast<std::uint32_t>(page));
  };
  // The lowest bit of a byte stands for the lowest page: with first_page 100, bit 3 of byte 2 is
  // page 100 + 16 + 3 = 119.
  auto add_bitmap = [&](const unsigned char* bitmap, std::size_t bytes, std::uint64_t first_page) {
    for (std::size_t byte = 0; byte < bytes; ++byte) {
      if (bitmap[byte] == 0) continue;
      for (unsigned bit = 0; bit < 8; ++bit) {
        if ((bitmap[byte] >> bit) & 1U) add(first_page + byte * 8 + bit);
      }
    }
  };
  if (map == nullptr || map_size < 1) {
    throw RunFailure("the page map of table VLAN is missing: the file is damaged");
  }
  // Five bytes come before the bits, the kind and the first page. The map 00 64 00 00 00 05 starts
  // at page 100 and has bits 0 and 2 set, so it lists pages 100 and 102.
  if (map[0] == 0 && map_size >= 5) {
    // An inline map: the first page, then one bit for each page from there.
    add_bitmap(map + 5, map_size - 5, ReadU32(map + 1));
  } else if (map[0] == 1) {
    // A map of bitmap pages, each covering the next stretch of the file.
    const auto page_size = static_cast<std::size_t>(mdb_->fmt->pg_size);
    // The first 4 bytes of a bitmap page are its header. A 4096-byte page thus covers 4092 * 8 =
    // 32736 pages, and entry 1 begins at page 32736.
    const std::uint64_t pages_per_bitmap = (page_size - 4) * 8;
    for (std::size_t entry = 0; 1 + entry * 4 + 4 <= map_size; ++entry) {
      std::uint32_t bitmap_page = ReadU32(map + 1 + entry * 4);
      // Zero marks a stretch without a bitmap. The entry number still advances, since it fixes
      // which pages the later bitmaps stand for.
      if (bitmap_page == 0) continue;
      // The limit is tested before the read. The bitmap goes to libmdb's alternate buffer, and
      // add_bitmap must finish with it before the next entry overwrites it.
      if (bitmap_page >= file_pages_ ||
          mdb_read_alt_pg(mdb_, bitmap_page) != static_cast<ssize_t>(page_size)) {
        throw RunFailure("the page map of table VLAN refers to page " + std::to_string(bitmap_page) +
                         ", which cannot be read: the file is damaged");
      }
      add_bitmap(mdb_->alt_pg_buf + 4, page_size - 4, entry * pages_per_bitmap);
    }
  } else {
    // A map of a kind not known here: every page of the file is a candidate,
    // and ReadPage keeps those of the table.
    for (std::uint32_t any = 1; any < file_pages_; ++any) pages.push_back(any);
  }
  return pages;
}

// Leaves the page in libmdb's buffer, reading it just when it is not already the current one.
// False means a page that is not a data page or that belongs to another table: bytes 4 to 7 of a
// data page name its table's definition page. A page outside the file or unreadable throws.
bool MdbReader::ReadPage(std::uint32_t page) {
  if (page == 0 || page >= file_pages_) {
    throw RunFailure("page " + std::to_string(page) + " of table VLAN lies outside the file: the file is damaged");
  }
  if (mdb_->cur_pg != page && mdb_read_pg(mdb_, page) != mdb_->fmt->pg_size) {
    throw RunFailure("page " + std::to_string(page) + " of table VLAN cannot be read");
  }
  return mdb_->pg_buf[0] == MDB_PAGE_DATA &&
         ReadU32(mdb_->pg_buf + 4) == static_cast<std::uint32_t>(table_->entry->table_pg);
}

// Separates damage from Null: no value means the bytes cannot be read as the column's type, while
// a NullValue is a proper answer that matches no key.
std::optional<ColumnValue> MdbReader::KeyValue(int column, std::span<const MdbField> fields) const {
  for (const MdbField& field : fields) {
    if (field.colnum != column) continue;
    auto* definition = static_cast<MdbColumn*>(g_ptr_array_index(table_->columns, static_cast<unsigned>(column)));
    if (definition->col_type == MDB_BOOL) return ColumnValue(field.is_null == 0);
    if (field.is_null) return ColumnValue(NullValue{});
    const auto* bytes = static_cast<const std::uint8_t*>(field.value);
    const std::uint8_t* page_start = mdb_->pg_buf;
    const std::uint8_t* page_end = page_start + mdb_->fmt->pg_size;
    // The bounds must hold before any byte is read, because the position and size come from the
    // row itself.
    if (bytes < page_start || field.siz < 0 || bytes + field.siz > page_end) return std::nullopt;
    auto size = static_cast<std::size_t>(field.siz);
    switch (definition->col_type) {
      case MDB_BYTE: if (size == 1) return ColumnValue(std::int64_t{bytes[0]}); break;
      case MDB_INT: if (size == 2) return ColumnValue(std::int64_t{static_cast<std::int16_t>(bytes[0] | bytes[1] << 8)}); break;
      case MDB_LONGINT: if (size == 4) return ColumnValue(std::int64_t{static_cast<std::int32_t>(ReadU32(bytes))}); break;
      // Currency is scaled to its shown value for the comparison: 70000 stored units give 7.0 and
      // match key 7.
      case MDB_MONEY: if (size == 8) return ColumnValue(static_cast<double>(static_cast<std::int64_t>(ReadU64(bytes))) / 10000.0); break;
      case MDB_FLOAT: if (size == 4) { float value; std::memcpy(&value, bytes, 4); return ColumnValue(static_cast<double>(value)); } break;
      case MDB_DOUBLE: if (size == 8) { double value; std::memcpy(&value, bytes, 8); return ColumnValue(value); } break;
      default: break;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// True makes the row current; false means it is deleted or has another key. For a scan, the caller
// must already have loaded the page.
bool MdbReader::TryRow(std::uint32_t page, std::uint16_t row, PageOrigin origin) {
  // Only a failure needs the row's name; a scan tries every row.
  auto where = [&] { return "row " + std::to_string(row) + " of page " + std::to_string(page) + " of table VLAN"; };
  if (origin == PageOrigin::Index && !ReadPage(page)) {
    throw RunFailure("the index of table VLAN points to page " + std::to_string(page) +
                     ", which holds no rows of the table: the file is damaged");
  }
  int rows = mdb_get_int16(mdb_->pg_buf, mdb_->fmt->row_count_offset);
  if (row >= rows) throw RunFailure("the index of table VLAN points to " + where() + ", which does not exist: the file is damaged");
  int start = 0;
  std::size_t length = 0;
  if (mdb_find_row(mdb_, row, &start, &length) != 0) throw RunFailure(where() + " is damaged: its place on the page is invalid");
  // The deleted flag has to be tested before the mask below removes it.
  if (length == 0 || (start & kDeletedRow)) return false;
  start &= kOffsetMask;

  // Sized once: filling a fresh buffer of MDB_MAX_COLS fields for every row
  // a scan tries costs more than taking the row apart.
  crack_buffer_.resize(std::max<std::size_t>(table_->num_cols, MDB_MAX_COLS) + 1);
  int count = mdb_crack_row(table_, start, length, crack_buffer_.data());
  if (count < 0) throw RunFailure(where() + " is damaged: libmdb cannot take it apart");
  // Limited to the columns of the definition, so a larger count from the row adds no fields.
  const std::span<const MdbField> fields(crack_buffer_.data(),
                                         std::min<std::size_t>(static_cast<std::size_t>(count), table_->num_cols));

  // Compares by value, so a stored 7.5 does not match 7. A Yes/No counts as -1 or 0, as in Access,
  // and Null equals no key, not even 0.
  auto matches = [&](int column, std::int32_t wanted) {
    std::optional<ColumnValue> value = KeyValue(column, fields);
    if (!value) throw RunFailure(where() + " is damaged: its key value cannot be read");
    if (const auto* number = std::get_if<std::int64_t>(&*value)) return *number == wanted;
    if (const auto* number = std::get_if<double>(&*value)) return *number == static_cast<double>(wanted);
    if (const auto* truth = std::get_if<bool>(&*value)) return (*truth ? -1 : 0) == wanted;
    return false;
  };
  // RecNo goes first, so IfIndex is decoded just for rows that pass it.
  if (!matches(rec_no_column_, key_.RecNo) || !matches(if_index_column_, key_.IfIndex)) return false;

  // The row is kept as a copy of its page: reading a memo or an index moves
  // libmdb's own page buffer on.
  const std::uint8_t* page_start = mdb_->pg_buf;
  auto page_size = static_cast<std::size_t>(mdb_->fmt->pg_size);
  page_.assign(page_start, page_start + page_size);
  fields_.clear();
  for (const MdbField& field : fields) {
    CurrentField current;
    current.column = field.colnum;
    current.is_null = field.is_null != 0;
    const auto* bytes = static_cast<const std::uint8_t*>(field.value);
    if (!current.is_null && field.siz > 0) {
      if (bytes < page_start || bytes + field.siz > page_start + page_size) {
        // Not an error yet: Decode throws on this offset when the column is asked for, so the
        // row's other columns stay readable.
        current.offset = page_size + 1;  // marks a value outside its page
      } else {
        // Kept as an offset because bytes points into libmdb's buffer, while Decode works on the
        // copy in page_.
        current.offset = static_cast<std::size_t>(bytes - page_start);
        current.size = static_cast<std::size_t>(field.siz);
      }
    }
    fields_.push_back(current);
  }
  // The row becomes current last, once its page and fields are complete.
  row_ = RowPointer{page, row};
  at_end_ = false;
  return true;
}

bool MdbReader::EndOfResult() const { return at_end_; }

std::optional<RowPointer> MdbReader::CurrentRow() const {
  if (at_end_) return std::nullopt;
  return row_;
}

// Counts from Open onward, and Execute does not reset it; the cost of one lookup is the difference
// between two calls.
unsigned long MdbReader::PagesRead() const {
  if (mdb_ == nullptr || mdb_->stats == nullptr) return 0;
  return mdb_->stats->pg_reads;
}

ColumnValue MdbReader::Field(const std::string& column_name) {
  if (at_end_) throw RunFailure("the result has no current row");
  MdbColumn* column = FindColumn(column_name);
  if (column == nullptr) throw RunFailure("the result has no column " + column_name);
  // Stored fields carry a column number, so each is mapped to its definition and compared by
  // pointer. A known column without a field is damage, unlike an unknown name above.
  for (const CurrentField& field : fields_) {
    auto* definition = static_cast<MdbColumn*>(g_ptr_array_index(table_->columns, static_cast<unsigned>(field.column)));
    if (definition == column) return Decode(*column, field);
  }
  throw RunFailure("the row holds no value for column " + column_name + ": the row is damaged");
}

// Serves Text columns and memos alike. The size is in bytes, and the file's version picks the
// decoder.
std::string MdbReader::DecodeText(const std::uint8_t* bytes, std::size_t size) const {
  std::span<const std::uint8_t> span(bytes, size);
  if (mdb_->f->jet_version == MDB_VER_JET3) return DecodeJet3Text(span);
  return DecodeJet4Text(span);
}

ColumnValue MdbReader::Decode(const MdbColumn& column, const CurrentField& field) {
  std::string name = column.name;
  // Must come before the Null test, which would otherwise turn every No into Null.
  if (column.col_type == MDB_BOOL) return ColumnValue(!field.is_null);  // the null bit is the value
  if (field.is_null) return ColumnValue(NullValue{});
  if (field.offset > page_.size()) {
    throw RunFailure("the stored value of column " + name + " lies outside its page: the row is damaged");
  }
  const std::uint8_t* bytes = page_.data() + field.offset;
  std::size_t size = field.size;
  // The fixed-size types call this before reading, so a short value cannot make them read past its
  // end. Text and memos vary in length and skip it.
  auto expect_size = [&](std::size_t expected) {
    if (size != expected) {
      throw RunFailure("the stored value of column " + name + " has " + std::to_string(size) + " bytes, not " +
                       std::to_string(expected) + ": the row is damaged");
    }
  };
  switch (column.col_type) {
    case MDB_BYTE:
      expect_size(1);
      return ColumnValue(std::int64_t{bytes[0]});
    case MDB_INT:
      expect_size(2);
      return ColumnValue(std::int64_t{static_cast<std::int16_t>(bytes[0] | bytes[1] << 8)});
    case MDB_LONGINT:
      expect_size(4);
      return ColumnValue(std::int64_t{static_cast<std::int32_t>(ReadU32(bytes))});
    case MDB_MONEY: {
      expect_size(8);
      // Currency is a count of ten-thousandths.
      auto units = static_cast<std::int64_t>(ReadU64(bytes));
      // Whole amounts stay integers: 70000 units give 7, while 12500 give the double 1.25.
      if (units % 10000 == 0) return ColumnValue(std::int64_t{units / 10000});
      return ColumnValue(static_cast<double>(units) / 10000.0);
    }
    case MDB_FLOAT: {
      expect_size(4);
      float value;
      // Copied rather than cast, as a value may start at any offset in the page, aligned or not.
      std::memcpy(&value, bytes, 4);
      return ColumnValue(DoubleFromSingle(value));
    }
    case MDB_DOUBLE: {
      expect_size(8);
      double value;
      std::memcpy(&value, bytes, 8);
      return ColumnValue(value);
    }
    case MDB_DATETIME: {
      expect_size(8);
      double value;
      std::memcpy(&value, bytes, 8);
      // DateFromJet casts to integers, which is undefined for infinities, not-a-number and values
      // too large. The limit allows about 8,200 years either way.
      if (!std::isfinite(value) || std::fabs(value) > 3'000'000.0) {
        throw RunFailure("the stored date of column " + name + " is out of range: the row is damaged");
      }
      return ColumnValue(DateFromJet(value));
    }
    case MDB_TEXT:
      return ColumnValue(DecodeText(bytes, size));
    case MDB_MEMO:
      return ColumnValue(ReadMemo(column, field));
    case MDB_REPID: {
      expect_size(16);
      char text[40];
      // The first three groups are little-endian numbers, the last eight bytes keep their stored
      // order: 33 22 11 00 at the start prints as 00112233. The text takes 38 characters and the
      // final zero, which fits in 40.
      std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", ReadU32(bytes),
                    bytes[4] | bytes[5] << 8, bytes[6] | bytes[7] << 8, bytes[8], bytes[9], bytes[10], bytes[11],
                    bytes[12], bytes[13], bytes[14], bytes[15]);
      return ColumnValue(std::string(text));
    }
    default:
      throw RunFailure("column " + name + " holds " + TypeName(column.col_type) + ", which this reader cannot read");
  }
}

// The two top bits of the header's first word choose the layout: inline, one row elsewhere, or a
// chain of rows. Whichever it is, the bytes are gathered first and decoded as one text.
std::string MdbReader::ReadMemo(const MdbColumn& column, const CurrentField& field) {
  std::string name = column.name;
  if (field.size == 0) return std::string();
  if (field.size < kMemoHeaderSize) throw RunFailure("the memo header of column " + name + " is damaged");
  const std::uint8_t* header = page_.data() + field.offset;
  std::uint32_t length_and_flags = ReadU32(header);
  // The low 30 bits are the length in bytes: 0x40000010 means 16 bytes in a single row. The limit
  // below is checked before memory is reserved for them.
  std::size_t length = length_and_flags & 0x3FFFFFFF;
  if (length > kMemoLimit) {
    throw RunFailure("the memo of column " + name + " claims " + std::to_string(length) + " bytes: the file is damaged");
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve(length);

  if (length_and_flags & 0x80000000u) {
    // Kept inline, right after the header.
    std::size_t stored = std::min(length, field.size - kMemoHeaderSize);
    bytes.assign(header + kMemoHeaderSize, header + kMemoHeaderSize + stored);
  } else {
    bool single_page = (length_and_flags & 0x40000000u) != 0;
    if (!single_page && (length_and_flags & 0xC0000000u) != 0) {
      throw RunFailure("the memo of column " + name + " has unknown flags: the file is damaged");
    }
    // One number holds the page and, in its low 8 bits, the row: 0x00012A03 is row 3 of page
    // 0x12A. Zero ends the chain.
    auto pointer = static_cast<int>(ReadU32(header + 4));
    // Each page of a memo carries at least one byte, so a chain longer than
    // its length loops.
    for (std::size_t hops = 0; pointer != 0 && bytes.size() < length; ++hops) {
      if (hops > length) throw RunFailure("the memo of column " + name + " loops: the file is damaged");
      void* buffer = nullptr;
      int start = 0;
      std::size_t row_length = 0;
      if (mdb_find_pg_row(mdb_, pointer, &buffer, &start, &row_length) != 0) {
        throw RunFailure("a page of the memo of column " + name + " cannot be read: the file is damaged");
      }
      const auto* row = static_cast<const std::uint8_t*>(buffer) + start;
      if (single_page) {
        // A single row has no link to a next one, so its text starts at the first byte.
        bytes.insert(bytes.end(), row, row + std::min(row_length, length));
        break;
      }
      // A chained row opens with the 4-byte pointer to the next. One with nothing after it stops
      // the chain, and the length check below reports what is missing.
      if (row_length <= 4) break;
      pointer = static_cast<int>(ReadU32(row));
      // Capped at what the memo still lacks, so a longer last row adds no surplus bytes.
      std::size_t take = std::min(row_length - 4, length - bytes.size());
      bytes.insert(bytes.end(), row + 4, row + 4 + take);
    }
  }
  // Applies to all three layouts: a memo with missing bytes is a failure, not a shortened text.
  if (bytes.size() < length) {
    throw RunFailure("the memo of column " + name + " is cut short: " + std::to_string(bytes.size()) + " of " +
                     std::to_string(length) + " bytes found");
  }
  return DecodeText(bytes.data(), bytes.size());
}

// May be called with no result open, as Execute and the destructor do. Clearing table_ prevents a
// second free, and at_end_ makes Field refuse to read.
void MdbReader::CloseResult() {
  if (table_ != nullptr) {
    mdb_free_tabledef(table_);
    table_ = nullptr;
  }
  at_end_ = true;
  page_.clear();
  fields_.clear();
}

// Call it after CloseResult. With mdb_ null a second call does nothing, and Execute reports that
// the database is not open.
void MdbReader::CloseConnection() {
  if (mdb_ != nullptr) {
    mdb_close(mdb_);
    mdb_ = nullptr;
  }
}

}  // namespace vorbaxen
