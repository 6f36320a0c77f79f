// Date/Time values from their stored form: days since 1899-12-30 and the time
// of day as the fraction of a day, which a double holds only approximately.

#include <gtest/gtest.h>

#include <string>

#include "lookup/column_conversion.h"
#include "lookup/mdb/value_decoding.h"

namespace vorbaxen {
namespace {

TEST(DateDecoding, TheTimeOfDayIsTheNearestWholeSecond) {
  struct Case {
    const char* title;
    double stored;
    const char* date;
  };
  // Each as Access stores it: the day plus the seconds over 86400, rounded
  // to a double. Most such fractions times 86400 come back a little short of
  // the whole second they were.
  const Case cases[] = {
      {"noon of the first day", 0.5, "1899-12-30 12:00:00"},
      {"one second into the next day", 1 + 1 / 86400.0, "1899-12-31 00:00:01"},
      {"10:39, read back a little short", 45361 + 38340 / 86400.0, "2024-03-10 10:39:00"},
      {"the last second of a day", 45361 + 86399 / 86400.0, "2024-03-10 23:59:59"},
      {"most of a second before midnight is the next day", 45361 + 86399.6 / 86400.0, "2024-03-11 00:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(DateText(DateFromJet(c.stored)), c.date);
  }
}

}  // namespace
}  // namespace vorbaxen
