// Values from their stored bytes, each from a table of byte vectors.

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "lookup/mdb/libmdb.h"
#include "lookup/mdb/value_decoding.h"

namespace vorbaxen {
namespace {

std::vector<std::uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<std::uint8_t> bytes;
  for (int value : values) bytes.push_back(static_cast<std::uint8_t>(value));
  return bytes;
}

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
      {"the last day in range", DoubleBytes(3'000'000.0), DateFromJet(3'000'000.0)},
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

TEST(ValueDecoding, WholeNumbersOfEachSize) {
  struct Case {
    const char* title;
    int type;
    std::vector<std::uint8_t> stored;
    ColumnValue expected;
  } cases[] = {
      {"a Byte is unsigned", MDB_BYTE, Bytes({0xFF}), ColumnValue(std::int64_t{255})},
      {"an Integer is signed", MDB_INT, Bytes({0xFE, 0xFF}), ColumnValue(std::int64_t{-2})},
      {"a Long Integer, little-endian", MDB_LONGINT, Bytes({0x78, 0x56, 0x34, 0x12}),
       ColumnValue(std::int64_t{0x12345678})},
      {"the smallest Long Integer", MDB_LONGINT, Bytes({0, 0, 0, 0x80}), ColumnValue(std::int64_t{-2147483648})},
      {"a Double", MDB_DOUBLE, DoubleBytes(-1.25), ColumnValue(-1.25)},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.title);
    ASSERT_EQ(row.stored.size(), NumberSize(row.type));
    EXPECT_EQ(DecodeNumber(row.type, row.stored.data()), row.expected);
  }
}

}  // namespace
}  // namespace vorbaxen
