#pragma once

// How the reader turns stored bytes into values: pure functions of the bytes
// (and of the column's definition where a value needs it). The key
// comparison of the row search uses the same decoding as the values the
// lookup reads, so a key column of any numeric type matches by the value
// Access shows.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/column_value.h"

namespace vorbaxen {

// A column's data type by the code Access stores in the table definition.
// The int overloads below take the same codes.
enum class JetType : int {
  YesNo = 0x01,
  Byte = 0x02,
  Integer = 0x03,
  LongInteger = 0x04,
  Currency = 0x05,
  Single = 0x06,
  Double = 0x07,
  DateTime = 0x08,
  Binary = 0x09,
  Text = 0x0A,
  OleObject = 0x0B,
  Memo = 0x0C,
  ReplicationId = 0x0F,
  Decimal = 0x10,
  Attachment = 0x12,
};

// The name Access gives a column's data type, for the failure texts.
std::string TypeName(JetType type);
inline std::string TypeName(int type) { return TypeName(static_cast<JetType>(type)); }

// The stored size of a number of the column type (Byte, Integer, Long
// Integer, Currency, Single, Double); 0 for every other type.
std::size_t NumberSize(JetType type);
inline std::size_t NumberSize(int type) { return NumberSize(static_cast<JetType>(type)); }

// A number of the column type from exactly NumberSize(type) stored bytes:
// Currency and Single as exact decimal numbers (a Single by its shortest
// digits; not-a-number and the infinities stay doubles).
ColumnValue DecodeNumber(JetType type, const std::uint8_t* bytes);
inline ColumnValue DecodeNumber(int type, const std::uint8_t* bytes) {
  return DecodeNumber(static_cast<JetType>(type), bytes);
}

// The stored size of a Decimal: a sign byte, then the magnitude in 16 bytes.
constexpr std::size_t kDecimalSize = 17;

// Decimals hold at most 28 digits, and a scale of 0 to 28.
constexpr int kLargestDecimalPrecision = 28;

// A Decimal of the column named from its kDecimalSize stored bytes, with the
// precision and scale of its column, exactly. A precision or scale beyond 28,
// or a magnitude with more digits than the precision, is damage.
ColumnValue DecodeDecimal(const std::uint8_t* bytes, int precision, int scale, const std::string& column_name);

// A stored Date/Time as its calendar date and time of day.
DateTime DateFromJet(double stored);

// The stored size of a Date/Time: a Double of days since 30 December 1899.
constexpr std::size_t kDateSize = 8;

// A Date/Time from its kDateSize stored bytes; nothing for a value that is
// not finite or lies further than 3,000,000 days from that day: the row is
// damaged.
std::optional<DateTime> DecodeDate(const std::uint8_t* bytes);

// The stored size of a Replication ID.
constexpr std::size_t kGuidSize = 16;

// A Replication ID from its kGuidSize stored bytes, as Access shows it:
// {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX} in capital letters.
std::string GuidText(const std::uint8_t* bytes);

}  // namespace vorbaxen
