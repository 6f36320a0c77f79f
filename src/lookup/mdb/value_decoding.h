#pragma once

// How the reader turns stored bytes into values. The key comparison of the
// row search uses the same decoding as the values the lookup reads, so a key
// column of any numeric type matches by the value Access shows.

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/column_value.h"

namespace vorbaxen {

// The name Access gives a column's data type, for the failure texts.
std::string TypeName(int type);

// The stored size of a number of the column type (Byte, Integer, Long
// Integer, Currency, Single, Double); 0 for every other type.
std::size_t NumberSize(int type);

// A number of the column type from exactly NumberSize(type) stored bytes:
// Currency is an integer when it is whole, a Single the double its shortest
// text names.
ColumnValue DecodeNumber(int type, const std::uint8_t* bytes);

// A stored Date/Time as its calendar date and time of day.
DateTime DateFromJet(double stored);

}  // namespace vorbaxen
