#include "lookup/mdb/value_decoding.h"

#include <cmath>
#include <cstring>
#include <optional>

#include "core/little_endian.h"
#include "core/run_failure.h"
#include "core/text.h"

namespace vorbaxen {

std::string TypeName(JetType type) {
  switch (type) {
    case JetType::YesNo: return "Yes/No";
    case JetType::Byte: return "Byte";
    case JetType::Integer: return "Integer";
    case JetType::LongInteger: return "Long Integer";
    case JetType::Currency: return "Currency";
    case JetType::Single: return "Single";
    case JetType::Double: return "Double";
    case JetType::DateTime: return "Date/Time";
    case JetType::Binary: return "Binary";
    case JetType::Text: return "Text";
    case JetType::OleObject: return "OLE Object";
    case JetType::Memo: return "Memo";
    case JetType::ReplicationId: return "Replication ID";
    case JetType::Decimal: return "Decimal";
    case JetType::Attachment: return "Attachment";
    default: return "unknown type " + std::to_string(static_cast<int>(type));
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

std::size_t NumberSize(JetType type) {
  switch (type) {
    case JetType::Byte: return 1;
    case JetType::Integer: return 2;
    case JetType::LongInteger: return 4;
    case JetType::Single: return 4;
    case JetType::Currency: return 8;
    case JetType::Double: return 8;
    default: return 0;
  }
}

ColumnValue DecodeNumber(JetType type, const std::uint8_t* bytes) {
  switch (type) {
    case JetType::Byte:
      return ColumnValue(std::int64_t{bytes[0]});
    case JetType::Integer:
      return ColumnValue(std::int64_t{static_cast<std::int16_t>(ReadLittle16(bytes))});
    case JetType::LongInteger:
      return ColumnValue(std::int64_t{static_cast<std::int32_t>(ReadLittle32(bytes))});
    case JetType::Currency:
      // Currency is a count of ten-thousandths.
      return ColumnValue(DecimalFromScaledInteger(static_cast<std::int64_t>(ReadLittle64(bytes)), 4));
    case JetType::Single: {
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

std::optional<DateTime> DecodeDate(const std::uint8_t* bytes) {
  double value;
  std::memcpy(&value, bytes, kDateSize);
  if (!std::isfinite(value) || std::fabs(value) > 3'000'000.0) return std::nullopt;
  return DateFromJet(value);
}

std::string GuidText(const std::uint8_t* bytes) {
  // The first three groups are little-endian numbers, the last eight bytes
  // are written in the order they are stored.
  std::string text = "{";
  AppendHex(text, ReadLittle32(bytes), 8, HexLetters::Capital);
  text += '-';
  AppendHex(text, ReadLittle16(bytes + 4), 4, HexLetters::Capital);
  text += '-';
  AppendHex(text, ReadLittle16(bytes + 6), 4, HexLetters::Capital);
  for (std::size_t i = 8; i < 16; ++i) {
    if (i == 8 || i == 10) text += '-';
    AppendHex(text, bytes[i], 2, HexLetters::Capital);
  }
  text += '}';
  return text;
}

}  // namespace vorbaxen
