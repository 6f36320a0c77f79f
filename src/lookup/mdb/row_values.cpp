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
#include "lookup/mdb/long_value.h"
#include "lookup/mdb/mdb_reader.h"
#include "lookup/mdb/page_bounds.h"
#include "lookup/mdb/value_decoding.h"

namespace vorbaxen {

namespace {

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

std::string MdbReader::ReadMemo(const MdbColumn& column, const CurrentField& field) {
  const LongValuePageReader read = [this](std::uint32_t page, const std::string& whose) {
    ReadAlternatePageInFile(mdb_, page, file_pages_, whose.c_str());
    return std::span<const std::uint8_t>(mdb_->alt_pg_buf, static_cast<std::size_t>(mdb_->fmt->pg_size));
  };
  std::vector<std::uint8_t> bytes =
      ReadMemoBytes(std::span<const std::uint8_t>(page_.data() + field.Offset, field.Size), column.name, table_name_,
                    read, static_cast<std::size_t>(mdb_->fmt->row_count_offset));
  return DecodeText(bytes.data(), bytes.size());
}

}  // namespace vorbaxen
