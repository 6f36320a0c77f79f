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
#include "lookup/mdb/libmdb.h"

namespace vorbaxen {

// The name Access gives a column's data type, for the failure texts.
std::string TypeName(int type);

// The stored size of a number of the column type (Byte, Integer, Long
// Integer, Currency, Single, Double); 0 for every other type.
std::size_t NumberSize(int type);

// A number of the column type from exactly NumberSize(type) stored bytes:
// Currency and Single as exact decimal numbers (a Single by its shortest
// digits; not-a-number and the infinities stay doubles).
ColumnValue DecodeNumber(int type, const std::uint8_t* bytes);

// The stored size of a Decimal: a sign byte, then the magnitude in 16 bytes.
constexpr std::size_t kDecimalSize = 17;

// Decimals hold at most 28 digits, and a scale of 0 to 28.
constexpr int kLargestDecimalPrecision = 28;

// A Decimal of the column named from its kDecimalSize stored bytes, with the
// precision and scale of its column, exactly. libmdb 1.0 keeps the two under
// each other's names (col_scale holds the precision): pass DecimalPrecision()
// and DecimalScale() of the column. A precision or scale beyond 28,
// or a magnitude with more digits than the precision, is damage.
ColumnValue DecodeDecimal(const std::uint8_t* bytes, int precision, int scale, const std::string& column_name);

int DecimalPrecision(const MdbColumn& column);
int DecimalScale(const MdbColumn& column);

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
