#pragma once

namespace vorbaxen {

// A calendar date and a time of day, to the second, without a time zone: the
// local time the log stamps and a Date/Time value read from the database.
struct DateTime {
  int Year = 0;
  int Month = 0;
  int Day = 0;
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  friend bool operator==(const DateTime&, const DateTime&) = default;
};

}  // namespace vorbaxen
