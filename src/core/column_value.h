#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "core/date_time.h"

namespace vorbaxen {

struct NullValue {
  friend bool operator==(NullValue, NullValue) = default;
};

// One value read from the database, as it is stored: Null, a text (UTF-8), an
// integer, a fractional number, a truth value or a date.
using ColumnValue = std::variant<NullValue, std::string, std::int64_t, double, bool, DateTime>;

}  // namespace vorbaxen
