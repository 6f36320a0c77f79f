// Values from their stored bytes, and dates from their day counts, each from a table.

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "lookup/column_conversion.h"
#include "lookup/mdb/value_decoding.h"

namespace vorbaxen {
namespace {

// Each int is cut to its low eight bits, so 0x80 to 0xFF pass through unchanged, while a number
// above 255 would wrap without an error.
std::vector<std::uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<std::uint8_t> bytes;
  for (int value : values) bytes.push_back(static_cast<std::uint8_t>(value));
  return bytes;
}

// The bytes come out in the host's own order. They agree with the little-endian vectors written by
// hand in the tables only where the host is little-endian too.
std::vector<std::uint8_t> DoubleBytes(double value) {
  std::vector<std::uint8_t> bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

TEST(ValueDecoding, ReplicationIdsAsAccessShowsThem) {
  struct Case {
    const char* title;
    std::vector<std::uint8_t> stored;
    std::string expected;
  } cases[] = {
      {"the first three groups little-endian, the rest in order",
       Bytes({0x78, 0x56, 0x34, 0x12, 0xBC, 0x9A, 0xF0, 0xDE, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}),
       "{12345678-9ABC-DEF0-0123-456789ABCDEF}"},
      {"zeros keep their digits", std::vector<std::uint8_t>(kGuidSize, 0), "{00000000-0000-0000-0000-000000000000}"},
      {"every bit set", std::vector<std::uint8_t>(kGuidSize, 0xFF), "{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.title);
    // GuidText is handed a bare pointer without a length, so the size is asserted before the call.
    ASSERT_EQ(row.stored.size(), kGuidSize);
    EXPECT_EQ(GuidText(row.stored.data()), row.expected);
  }
}

TEST(ValueDecoding, DatesInRangeAndDamage) {
  struct Case {
    const char* title;
    std::vector<std::uint8_t> stored;
    std::optional<DateTime> expected;  // nothing: damage
  } cases[] = {
      {"day zero", DoubleBytes(0.0), DateTime{1899, 12, 30, 0, 0, 0}},
      {"noon of a day", DoubleBytes(45000.5), DateTime{2023, 3, 15, 12, 0, 0}},
      // Counted by hand: 20 whole cycles of 400 years (2,921,940 days) add
      // 8,000 years and keep the month and the day; the other 78,060 days
      // lead from 1899-12-30 to 2113-09-19. So 8,000 years after that.
      {"the last day in range", DoubleBytes(3'000'000.0), DateTime{10113, 9, 19, 0, 0, 0}},
      {"beyond the range", DoubleBytes(3'000'000.5), std::nullopt},
      {"before the range", DoubleBytes(-3'000'001.0), std::nullopt},
      {"not a number", Bytes({0, 0, 0, 0, 0, 0, 0xF8, 0x7F}), std::nullopt},
      {"infinity", Bytes({0, 0, 0, 0, 0, 0, 0xF0, 0x7F}), std::nullopt},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.title);
    ASSERT_EQ(row.stored.size(), kDateSize);
    EXPECT_EQ(DecodeDate(row.stored.data()), row.expected);
  }
}

// A Date/Time is days since 1899-12-30 and, as its fraction, the time of day,
// which runs forward from midnight for dates before that day too: -1.25 is
// 1899-12-29 06:00. A time that rounds to the next midnight moves to the
// following day whatever the sign.
TEST(DateDecoding, TheTimeOfDayRunsForwardForBothSigns) {
  struct Case {
    const char* title;
    double stored;
    const char* expected;
  };
  const Case cases[] = {
      {"the epoch", 0.0, "1899-12-30 00:00:00"},
      {"a day before it, at six", -1.25, "1899-12-29 06:00:00"},
      {"noon of the epoch's day, stored negative", -0.5, "1899-12-30 12:00:00"},
      {"a negative time that rounds up to midnight", -1.99999999, "1899-12-30 00:00:00"},
      {"a positive time that rounds up to midnight", 1.99999999, "1900-01-01 00:00:00"},
      {"one second before midnight stays", -1.0 - 86399.0 / 86400.0, "1899-12-29 23:59:59"},
      {"a day of the corpus", 27293.0, "1974-09-21 00:00:00"},
      // Most fractions of a day times 86400 come back a little short of the
      // whole second they were stored for: the nearest second counts.
      {"one second into the day after the epoch", 1 + 1 / 86400.0, "1899-12-31 00:00:01"},
      {"10:39, read back a little short", 45361 + 38340 / 86400.0, "2024-03-10 10:39:00"},
      {"the last second of a day", 45361 + 86399 / 86400.0, "2024-03-10 23:59:59"},
      {"most of a second before midnight is the next day", 45361 + 86399.6 / 86400.0, "2024-03-11 00:00:00"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.title);
    EXPECT_EQ(DateText(DateFromJet(row.stored)), row.expected);
  }
}

TEST(ValueDecoding, WholeNumbersOfEachSize) {
  struct Case {
    const char* title;
    JetType type;
    std::vector<std::uint8_t> stored;
    ColumnValue expected;
  } cases[] = {
      {"a Byte is unsigned", JetType::Byte, Bytes({0xFF}), ColumnValue(std::int64_t{255})},
      {"an Integer is signed", JetType::Integer, Bytes({0xFE, 0xFF}), ColumnValue(std::int64_t{-2})},
      {"a Long Integer, little-endian", JetType::LongInteger, Bytes({0x78, 0x56, 0x34, 0x12}),
       ColumnValue(std::int64_t{0x12345678})},
      {"the smallest Long Integer", JetType::LongInteger, Bytes({0, 0, 0, 0x80}), ColumnValue(std::int64_t{-2147483648})},
      {"a Double", JetType::Double, DoubleBytes(-1.25), ColumnValue(-1.25)},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.title);
    ASSERT_EQ(row.stored.size(), NumberSize(row.type));
    EXPECT_EQ(DecodeNumber(row.type, row.stored.data()), row.expected);
  }
}

}  // namespace
}  // namespace vorbaxen
