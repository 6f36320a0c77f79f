// The values of JetReader's rows: the fields of the current row, a key
// column's value for the row search, and each value as Jet stores it. The
// pure decoding of bytes is in value_decoding.cpp, the memo chain in
// long_value.cpp.

#include <string>

#include "core/run_failure.h"
#include "lookup/mdb/jet_reader.h"
#include "lookup/mdb/long_value.h"
#include "lookup/mdb/value_decoding.h"

namespace vorbaxen {

ColumnValue JetReader::Field(const std::string& column_name) {
  // This test comes first because CloseResult empties table_, which FindColumn reads unchecked,
  // and sets at_end_ with it.
  if (at_end_) throw RunFailure("the result has no current row");
  const int column = FindColumn(column_name);
  if (column < 0) throw RunFailure("the result has no column " + column_name);
  const auto index = static_cast<std::size_t>(column);
  // fields_ runs parallel to the table's columns, so one index serves both.
  if (index >= fields_.size()) throw RunFailure("the row holds no value for column " + column_name);
  return Decode(table_->Columns[index], fields_[index], row_page_);
}

// Has three outcomes: a value, a NullValue for a stored Null, and nothing when the bytes give no
// number to compare. A field of the wrong size or outside its page gives nothing here, where
// Decode raises RunFailure.
std::optional<ColumnValue> JetReader::KeyValue(int column, const StoredRow& stored,
                                               const std::vector<CrackedField>& fields) const {
  if (column < 0 || static_cast<std::size_t>(column) >= fields.size()) return std::nullopt;
  const CrackedField& field = fields[static_cast<std::size_t>(column)];
  const JetColumn& definition = table_->Columns[static_cast<std::size_t>(column)];
  // Answered before the Null test, since the null bit of a Yes/No is its value.
  if (definition.Type == JetType::YesNo) return ColumnValue(field.Truth);
  if (!field.Stored || field.IsNull) return ColumnValue(NullValue{});
  // Start is tested first so that the subtraction cannot wrap below zero, and no sum of Start and
  // Size is formed that could overflow.
  if (field.Start > stored.Bytes->size() || field.Size > stored.Bytes->size() - field.Start) return std::nullopt;
  const std::uint8_t* bytes = stored.Bytes->data() + field.Start;
  std::size_t expected = NumberSize(definition.Type);
  // A size of 0 means the type is not one DecodeNumber is given here, so an empty field cannot
  // match it by chance.
  if (expected != 0 && field.Size == expected) return DecodeNumber(definition.Type, bytes);
  if (definition.Type == JetType::Decimal && field.Size == kDecimalSize) {
    return DecodeDecimal(bytes, definition.Precision, definition.Scale, definition.Name);
  }
  return std::nullopt;
}

// The field's Start is an offset on the page, so the page must be the one the field was cracked
// from. ReadTable catches a RunFailure raised here and records it for that value alone, while
// Field lets it pass to its caller.
ColumnValue JetReader::Decode(const JetColumn& column, const CrackedField& field, const JetPage& page) {
  const std::string& name = column.Name;
  // A Yes/No is its null bit, so one the row does not store is No: Jet has
  // no Null Yes/No.
  if (column.Type == JetType::YesNo) return ColumnValue(field.Truth);
  if (!field.Stored || field.IsNull) return ColumnValue(NullValue{});
  // On a page of 4096 bytes, a field at 4090 with 10 bytes fails, as only 6 remain.
  if (field.Start > page->size() || field.Size > page->size() - field.Start) {
    throw RunFailure("the stored value of column " + name + " lies outside its page: the row is damaged");
  }
  const std::uint8_t* bytes = page->data() + field.Start;
  const std::size_t size = field.Size;
  // The decoders of fixed-size values get a bare pointer and no length, so the size must be proved
  // before each of them is called.
  auto expect_size = [&](std::size_t expected) {
    if (size != expected) {
      throw RunFailure("the stored value of column " + name + " has " + std::to_string(size) + " bytes, not " +
                       std::to_string(expected) + ": the row is damaged");
    }
  };
  switch (column.Type) {
    case JetType::Byte: case JetType::Integer: case JetType::LongInteger: case JetType::Currency:
    case JetType::Single: case JetType::Double:
      expect_size(NumberSize(column.Type));
      return DecodeNumber(column.Type, bytes);
    case JetType::Decimal:
      expect_size(kDecimalSize);
      return DecodeDecimal(bytes, column.Precision, column.Scale, name);
    case JetType::DateTime: {
      expect_size(kDateSize);
      std::optional<DateTime> date = DecodeDate(bytes);
      if (!date) throw RunFailure("the stored date of column " + name + " is out of range: the row is damaged");
      return ColumnValue(*date);
    }
    // Text and Memo have no fixed size, so their length travels with the bytes in a span.
    case JetType::Text:
      return ColumnValue(file_->Text(std::span<const std::uint8_t>(bytes, size)));
    case JetType::Memo:
      return ColumnValue(ReadMemo(column, std::span<const std::uint8_t>(bytes, size)));
    case JetType::ReplicationId:
      expect_size(kGuidSize);
      return ColumnValue(GuidText(bytes));
    default:
      throw RunFailure("column " + name + " holds " + TypeName(column.Type) + ", which this reader cannot read");
  }
}

// The field is what the row itself stores of the memo, and ReadMemoBytes asks for further pages
// through the callback.
std::string JetReader::ReadMemo(const JetColumn& column, std::span<const std::uint8_t> field) {
  // Keeps the page last read alive while its span is in use. It is separate from the row's own
  // page, which field points into and which must stay valid throughout.
  JetPage held;
  const LongValuePageReader read = [&](std::uint32_t page, const std::string& referrer) {
    held = file_->Page(page, referrer);
    return std::span<const std::uint8_t>(*held);
  };
  std::vector<std::uint8_t> bytes = ReadMemoBytes(field, column.Name, table_name_, read, file_->Layout().DataRowCount);
  // Converted only once the bytes are complete, so the text is decoded as a whole and not page by
  // page.
  return file_->Text(bytes);
}

}  // namespace vorbaxen
