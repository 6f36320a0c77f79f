#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "core/date_time.h"
#include "core/decimal_number.h"

namespace vorbaxen {

struct NullValue {
  friend bool operator==(NullValue, NullValue) = default;
};

// The start of a text too long to be held whole, with the length in bytes
// that the whole text has. Only its start is ever at hand; the whole length
// is what the size of a trap that would carry the text is measured by.
struct CutText {
  std::string Start;
  std::uint64_t WholeSize = 0;

  friend bool operator==(const CutText&, const CutText&) = default;
};

// One value read from the database, as it is stored: Null, a text (UTF-8), an
// integer, a fractional number, an exact decimal number (Decimal, Currency,
// Single), a truth value or a date; or the start of a text that was too long
// to pass whole.
using ColumnValue = std::variant<NullValue, std::string, std::int64_t, double, DecimalNumber, bool, DateTime, CutText>;

}  // namespace vorbaxen
