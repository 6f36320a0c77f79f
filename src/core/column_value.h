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

// One value read from the database, as it is stored: Null, a text (UTF-8), an
// integer, a fractional number, an exact decimal number (Decimal, Currency,
// Single), a truth value or a date.
using ColumnValue = std::variant<NullValue, std::string, std::int64_t, double, DecimalNumber, bool, DateTime>;

}  // namespace vorbaxen
