// The values of MdbReader's rows: the fields of the current row, a key
// column's value for the row search, and each value as Jet stores it (the
// texts, the memos and their long-value pages). The pure decoding of bytes
// is in value_decoding.cpp.

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/little_endian.h"
#include "core/run_failure.h"
#include "lookup/mdb/jet_page.h"
#include "lookup/mdb/jet_text.h"
#include "lookup/mdb/mdb_reader.h"
#include "lookup/mdb/page_bounds.h"
#include "lookup/mdb/value_decoding.h"

namespace vorbaxen {

namespace {

constexpr std::size_t kMemoHeaderSize = 12;
// A memo longer than this is taken for damage: Access itself stops at 1 GB,
// but no interface description comes near a few megabytes.
constexpr std::size_t kMemoLimit = std::size_t{64} << 20;

// libmdb's type codes are the ones Access stores, which JetType names.
static_assert(MDB_BOOL == static_cast<int>(JetType::YesNo) && MDB_BYTE == static_cast<int>(JetType::Byte) &&
              MDB_INT == static_cast<int>(JetType::Integer) && MDB_LONGINT == static_cast<int>(JetType::LongInteger) &&
              MDB_MONEY == static_cast<int>(JetType::Currency) && MDB_FLOAT == static_cast<int>(JetType::Single) &&
              MDB_DOUBLE == static_cast<int>(JetType::Double) && MDB_DATETIME == static_cast<int>(JetType::DateTime) &&
              MDB_BINARY == static_cast<int>(JetType::Binary) && MDB_TEXT == static_cast<int>(JetType::Text) &&
              MDB_OLE == static_cast<int>(JetType::OleObject) && MDB_MEMO == static_cast<int>(JetType::Memo) &&
              MDB_REPID == static_cast<int>(JetType::ReplicationId) &&
              MDB_NUMERIC == static_cast<int>(JetType::Decimal) && MDB_COMPLEX == static_cast<int>(JetType::Attachment));

// The column definition holds the precision at the place libmdb 1.0 reads as
// the scale, and the scale where it reads the precision.
int DecimalPrecision(const MdbColumn& column) { return column.col_scale; }
int DecimalScale(const MdbColumn& column) { return column.col_prec; }

}  // namespace

ColumnValue MdbReader::Field(const std::string& column_name) {
  if (at_end_) throw RunFailure("the result has no current row");
  MdbColumn* column = FindColumn(column_name);
  if (column == nullptr) throw RunFailure("the result has no column " + column_name);
  for (const CurrentField& field : fields_) {
    auto* definition = static_cast<MdbColumn*>(g_ptr_array_index(table_->columns, static_cast<unsigned>(field.Column)));
    if (definition == column) return Decode(*column, field);
  }
  throw RunFailure("the row holds no value for column " + column_name);
}

std::optional<ColumnValue> MdbReader::KeyValue(int column, std::span<const MdbField> fields) const {
  if (column < 0 || static_cast<std::size_t>(column) >= fields.size()) return std::nullopt;
  const MdbField& field = fields[static_cast<std::size_t>(column)];
  auto* definition = static_cast<MdbColumn*>(g_ptr_array_index(table_->columns, static_cast<unsigned>(column)));
  const bool stored = field.colnum != -1;  // the row stores the column
  if (definition->col_type == MDB_BOOL) return ColumnValue(stored && field.is_null == 0);
  if (!stored) return ColumnValue(NullValue{});
  if (field.is_null) return ColumnValue(NullValue{});
  const auto* bytes = static_cast<const std::uint8_t*>(field.value);
  const std::uint8_t* page_start = mdb_->pg_buf;
  const std::uint8_t* page_end = page_start + mdb_->fmt->pg_size;
  if (bytes < page_start || field.siz < 0 || bytes + field.siz > page_end) return std::nullopt;
  auto size = static_cast<std::size_t>(field.siz);
  std::size_t expected = NumberSize(definition->col_type);
  if (expected != 0 && size == expected) return DecodeNumber(definition->col_type, bytes);
  if (definition->col_type == MDB_NUMERIC && size == kDecimalSize) {
    return DecodeDecimal(bytes, DecimalPrecision(*definition), DecimalScale(*definition), definition->name);
  }
  return std::nullopt;
}

void MdbReader::KeepFields(std::span<const MdbField> fields) {
  const std::uint8_t* page_start = mdb_->pg_buf;
  auto page_size = static_cast<std::size_t>(mdb_->fmt->pg_size);
  fields_.clear();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const MdbField& field = fields[i];
    CurrentField current;
    current.Column = static_cast<int>(i);
    current.IsNull = field.is_null != 0;
    current.Absent = field.colnum == -1;
    const auto* bytes = static_cast<const std::uint8_t*>(field.value);
    if (!current.IsNull && field.siz > 0) {
      if (bytes < page_start || bytes + field.siz > page_start + page_size) {
        current.Offset = page_size + 1;  // marks a value outside its page
      } else {
        current.Offset = static_cast<std::size_t>(bytes - page_start);
        current.Size = static_cast<std::size_t>(field.siz);
      }
    }
    fields_.push_back(current);
  }
}

std::string MdbReader::DecodeText(const std::uint8_t* bytes, std::size_t size) const {
  std::span<const std::uint8_t> span(bytes, size);
  if (mdb_->f->jet_version == MDB_VER_JET3) return DecodeJet3Text(span);
  return DecodeJet4Text(span);
}

ColumnValue MdbReader::Decode(const MdbColumn& column, const CurrentField& field) {
  // Used only in failure texts: building it for every value would cost more
  // than decoding most values.
  const char* name = column.name;
  // A Yes/No is its null bit, so one the row does not store is No: Jet
  // has no Null Yes/No.
  if (column.col_type == MDB_BOOL) return ColumnValue(!field.Absent && !field.IsNull);
  if (field.Absent) return ColumnValue(NullValue{});  // the null bit is the value
  if (field.IsNull) return ColumnValue(NullValue{});
  if (field.Offset > page_.size()) {
    throw RunFailure(std::string("the stored value of column ") + name + " lies outside its page: the row is damaged");
  }
  const std::uint8_t* bytes = page_.data() + field.Offset;
  std::size_t size = field.Size;
  auto expect_size = [&](std::size_t expected) {
    if (size != expected) {
      throw RunFailure(std::string("the stored value of column ") + name + " has " + std::to_string(size) + " bytes, not " +
                       std::to_string(expected) + ": the row is damaged");
    }
  };
  switch (column.col_type) {
    case MDB_BYTE: case MDB_INT: case MDB_LONGINT: case MDB_MONEY: case MDB_FLOAT: case MDB_DOUBLE:
      expect_size(NumberSize(column.col_type));
      return DecodeNumber(column.col_type, bytes);
    case MDB_NUMERIC:
      expect_size(kDecimalSize);
      return DecodeDecimal(bytes, DecimalPrecision(column), DecimalScale(column), name);
    case MDB_DATETIME: {
      expect_size(kDateSize);
      std::optional<DateTime> date = DecodeDate(bytes);
      if (!date) {
        throw RunFailure(std::string("the stored date of column ") + name + " is out of range: the row is damaged");
      }
      return ColumnValue(*date);
    }
    case MDB_TEXT:
      return ColumnValue(DecodeText(bytes, size));
    case MDB_MEMO:
      return ColumnValue(ReadMemo(column, field));
    case MDB_REPID: {
      expect_size(kGuidSize);
      return ColumnValue(GuidText(bytes));
    }
    default:
      throw RunFailure(std::string("column ") + name + " holds " + TypeName(column.col_type) + ", which this reader cannot read");
  }
}

namespace {

// The bytes that one row of a long-value page holds. The page must be a data
// page with the long-value signature where a table's pages name their table,
// and the row one of its live rows, lying between the page's row offsets and
// its end. libmdb's own lookup of such a row checks none of this: it reads a
// zeroed or overwritten page, or an offset with flags in it, as memo bytes.
std::vector<std::uint8_t> LongValueRow(MdbHandle* mdb, std::uint32_t pointer, std::uint32_t file_pages,
                                       const std::string& whose) {
  const std::uint32_t page = pointer >> 8;
  const std::uint32_t row = pointer & 0xFFu;
  ReadAlternatePageInFile(mdb, page, file_pages, whose.c_str());
  const unsigned char* bytes = mdb->alt_pg_buf;
  const auto page_size = static_cast<std::size_t>(mdb->fmt->pg_size);
  auto damaged = [&](const std::string& what) {
    return RunFailure(whose + " refers to row " + std::to_string(row) + " of page " + std::to_string(page) + ", " +
                      what + ": the file is damaged");
  };
  if (bytes[0] != kDataPage || std::memcmp(bytes + kPageOwnerOffset, "LVAL", 4) != 0) {
    throw damaged("which is no long-value page");
  }
  std::optional<RowSlot> slot = ReadRowSlot(std::span<const std::uint8_t>(bytes, page_size),
                                            static_cast<std::size_t>(mdb->fmt->row_count_offset), row);
  if (!slot) throw damaged("which the page does not hold");
  // A deleted or moved row holds no part of a memo.
  if (slot->Flags != 0) throw damaged("which holds no long value");
  if (slot->Start < slot->SlotsEnd || !slot->LiesInPage(page_size)) throw damaged("whose place lies outside the page");
  return std::vector<std::uint8_t>(bytes + slot->Start, bytes + slot->End);
}

}  // namespace

std::string MdbReader::ReadMemo(const MdbColumn& column, const CurrentField& field) {
  std::string name = column.name;
  if (field.Size == 0) return std::string();
  if (field.Size < kMemoHeaderSize) throw RunFailure("the memo header of column " + name + " is damaged");
  const std::uint8_t* header = page_.data() + field.Offset;
  std::uint32_t length_and_flags = ReadLittle32(header);
  std::size_t length = length_and_flags & 0x3FFFFFFF;
  if (length > kMemoLimit) {
    throw RunFailure("the memo of column " + name + " claims " + std::to_string(length) + " bytes: the file is damaged");
  }
  auto not_its_length = [&](std::size_t found) {
    return RunFailure("the memo of column " + name + " claims " + std::to_string(length) + " bytes, but " +
                      std::to_string(found) + " are stored: the file is damaged");
  };
  std::vector<std::uint8_t> bytes;

  if (length_and_flags & 0x80000000u) {
    // Kept inline, right after the header.
    std::size_t stored = std::min(length, field.Size - kMemoHeaderSize);
    bytes.assign(header + kMemoHeaderSize, header + kMemoHeaderSize + stored);
  } else {
    bool single_page = (length_and_flags & 0x40000000u) != 0;
    if (!single_page && (length_and_flags & 0xC0000000u) != 0) {
      throw RunFailure("the memo of column " + name + " has unknown flags: the file is damaged");
    }
    const std::string whose = "the memo of column " + name + " of table " + table_name_;
    std::uint32_t pointer = ReadLittle32(header + 4);
    if (single_page) {
      // One row holds the whole memo, and nothing else.
      bytes = LongValueRow(mdb_, pointer, file_pages_, whose);
      if (bytes.size() != length) throw not_its_length(bytes.size());
    } else {
      bytes.reserve(length);
      // Each row of a chain holds the next row's place, then a part of the
      // memo; the parts add up to its length. Each carries at least one byte,
      // so a chain longer than its length loops.
      for (std::size_t hops = 0; bytes.size() < length; ++hops) {
        if (pointer == 0 || hops > length) break;
        std::vector<std::uint8_t> row = LongValueRow(mdb_, pointer, file_pages_, whose);
        if (row.size() <= 4) throw RunFailure(whose + " holds an empty part: the file is damaged");
        pointer = ReadLittle32(row.data());
        if (bytes.size() + row.size() - 4 > length) throw not_its_length(bytes.size() + row.size() - 4);
        bytes.insert(bytes.end(), row.begin() + 4, row.end());
      }
    }
  }
  if (bytes.size() < length) {
    throw RunFailure("the memo of column " + name + " is cut short: " + std::to_string(bytes.size()) + " of " +
                     std::to_string(length) + " bytes found");
  }
  return DecodeText(bytes.data(), bytes.size());
}

}  // namespace vorbaxen
