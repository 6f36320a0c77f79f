#include "lookup/mdb/value_decoding.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "core/little_endian.h"
#include "core/run_failure.h"
#include "lookup/mdb/jet_page.h"
#include "lookup/mdb/jet_text.h"
#include "lookup/mdb/mdb_reader.h"
#include "lookup/mdb/page_bounds.h"

namespace vorbaxen {

namespace {

constexpr std::size_t kMemoHeaderSize = 12;
// A memo longer than this is taken for damage: Access itself stops at 1 GB,
// but no interface description comes near a few megabytes.
constexpr std::size_t kMemoLimit = std::size_t{64} << 20;

}  // namespace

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
  double whole = std::trunc(stored);
  auto seconds = static_cast<std::int64_t>(std::llround(std::fabs(stored - whole) * 86400.0));
  auto days = static_cast<std::int64_t>(whole);
  if (seconds >= 86400) {
    seconds -= 86400;
    // The time of day runs forward from midnight for both signs, so a time
    // that rounds up to the next midnight always moves to the next day.
    days += 1;
  }
  // Civil date from days since 1970-01-01 (Howard Hinnant's algorithm).
  std::int64_t z = days - 25569 + 719468;
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t day_of_era = z - era * 146097;
  std::int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  std::int64_t month_index = (5 * day_of_year + 2) / 153;
  std::int64_t day = day_of_year - (153 * month_index + 2) / 5 + 1;
  std::int64_t month = month_index < 10 ? month_index + 3 : month_index - 9;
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

std::size_t NumberSize(int type) {
  switch (type) {
    case MDB_BYTE: return 1;
    case MDB_INT: return 2;
    case MDB_LONGINT: return 4;
    case MDB_FLOAT: return 4;
    case MDB_MONEY: return 8;
    case MDB_DOUBLE: return 8;
    default: return 0;
  }
}

ColumnValue DecodeNumber(int type, const std::uint8_t* bytes) {
  switch (type) {
    case MDB_BYTE:
      return ColumnValue(std::int64_t{bytes[0]});
    case MDB_INT:
      return ColumnValue(std::int64_t{static_cast<std::int16_t>(ReadLittle16(bytes))});
    case MDB_LONGINT:
      return ColumnValue(std::int64_t{static_cast<std::int32_t>(ReadLittle32(bytes))});
    case MDB_MONEY:
      // Currency is a count of ten-thousandths.
      return ColumnValue(DecimalFromScaledInteger(static_cast<std::int64_t>(ReadLittle64(bytes)), 4));
    case MDB_FLOAT: {
      float value;
      std::memcpy(&value, bytes, 4);
      if (std::optional<DecimalNumber> number = DecimalFromSingle(value)) return ColumnValue(*number);
      return ColumnValue(static_cast<double>(value));
    }
    default: {
      double value;
      std::memcpy(&value, bytes, 8);
      return ColumnValue(value);
    }
  }
}

// The column definition holds the precision at the place libmdb reads as the
// scale, and the scale where it reads the precision.
int DecimalPrecision(const MdbColumn& column) { return column.col_scale; }
int DecimalScale(const MdbColumn& column) { return column.col_prec; }

ColumnValue DecodeDecimal(const std::uint8_t* bytes, int precision, int scale, const std::string& column_name) {
  if (precision < 1 || precision > kLargestDecimalPrecision || scale < 0 || scale > kLargestDecimalPrecision) {
    throw RunFailure("column " + column_name + " is a Decimal of precision " + std::to_string(precision) +
                     " and scale " + std::to_string(scale) + ", beyond the 28 digits a Decimal holds: the table " +
                     "definition is damaged");
  }
  // The sign in the top bit of the first byte, then four little-endian
  // 32-bit words, the most significant first.
  std::uint32_t words[4];
  for (int i = 0; i < 4; ++i) words[i] = ReadLittle32(bytes + 1 + 4 * i);
  DecimalNumber number = DecimalFromWords((bytes[0] & 0x80) != 0, words, scale);
  // The significant digits, before the shortest form dropped trailing zeros.
  std::size_t digits = IsZero(number) ? 0 : number.Digits.size() + static_cast<std::size_t>(scale - number.Scale);
  if (digits > static_cast<std::size_t>(precision)) {
    throw RunFailure("the stored Decimal of column " + column_name + " has " + std::to_string(digits) +
                     " digits, more than its precision " + std::to_string(precision) + ": the row is damaged");
  }
  return ColumnValue(number);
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
  if (column.col_type == MDB_BOOL) return ColumnValue(!field.absent && !field.is_null);
  if (field.absent) return ColumnValue(NullValue{});  // the null bit is the value
  if (field.is_null) return ColumnValue(NullValue{});
  if (field.offset > page_.size()) {
    throw RunFailure(std::string("the stored value of column ") + name + " lies outside its page: the row is damaged");
  }
  const std::uint8_t* bytes = page_.data() + field.offset;
  std::size_t size = field.size;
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
      expect_size(8);
      double value;
      std::memcpy(&value, bytes, 8);
      if (!std::isfinite(value) || std::fabs(value) > 3'000'000.0) {
        throw RunFailure(std::string("the stored date of column ") + name + " is out of range: the row is damaged");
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
      std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", ReadLittle32(bytes),
                    bytes[4] | bytes[5] << 8, bytes[6] | bytes[7] << 8, bytes[8], bytes[9], bytes[10], bytes[11],
                    bytes[12], bytes[13], bytes[14], bytes[15]);
      return ColumnValue(std::string(text));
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
  if (field.size == 0) return std::string();
  if (field.size < kMemoHeaderSize) throw RunFailure("the memo header of column " + name + " is damaged");
  const std::uint8_t* header = page_.data() + field.offset;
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
    std::size_t stored = std::min(length, field.size - kMemoHeaderSize);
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
