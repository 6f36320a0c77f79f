#pragma once

// One table of stored values and what the lookup makes of them, run against
// both readers: the project's own reader of the file reads each value from
// its row of a fixture database, the Windows reader from the same value in
// the kind the ADO provider gives for the column's type (served by the test
// stand-in for ADODB.Connection). Both must give the same text, VLAN number,
// TrunkCode or failure.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/interface_record.h"
#include "core/run_context.h"
#include "core/run_failure.h"
#include "lookup/lookup_interface.h"

namespace vorbaxen::testing {

// The column's type in the database, and so the kind of value ADO gives.
enum class StoredKind {
  Integer,      // 16-bit, VT_I2
  LongInteger,  // 32-bit, VT_I4
  Single,       // VT_R4
  Double,       // VT_R8
  Currency,     // VT_CY
  Decimal,      // VT_DECIMAL, the scale as many places as the value is written with
  Text,         // VT_BSTR
};

struct StoredConversion {
  const char* Fixture;  // the folder under tests/fixtures that holds the row
  std::int32_t RecNo;
  std::int32_t IfIndex;
  const char* Column;  // IsTrunk, VlanID or IfSpeed
  StoredKind Kind;
  const char* Stored;  // the stored value as the fixture's notes write it; nullptr for Null
  // IfSpeed's text, VlanID's number, IsTrunk's TrunkCode, in decimal; or
  // nullptr when the lookup fails with a description that holds Failure.
  const char* Result;
  const char* Failure = nullptr;
};

inline constexpr StoredConversion kStoredConversions[] = {
    // Integer and Long Integer (numeric-types).
    {"numeric-types", 200, 1, "IsTrunk", StoredKind::Integer, "0", "2"},
    {"numeric-types", 200, 2, "IsTrunk", StoredKind::Integer, "-1", "1"},
    {"numeric-types", 200, 4, "IsTrunk", StoredKind::Integer, "7", "1"},
    {"numeric-types", 200, 5, "IsTrunk", StoredKind::Integer, nullptr, "2"},
    {"numeric-types", 200, 6, "VlanID", StoredKind::LongInteger, "40000", nullptr,
     "VlanID value 40000 is outside the range -32768 to 32767 (overflow)"},
    {"numeric-types", 200, 7, "VlanID", StoredKind::LongInteger, "32768", nullptr, "VlanID value 32768 is outside"},
    {"numeric-types", 200, 9, "VlanID", StoredKind::LongInteger, "32767", "32767"},
    {"numeric-types", 200, 10, "VlanID", StoredKind::LongInteger, "-32768", "-32768"},
    {"numeric-types", 200, 11, "VlanID", StoredKind::LongInteger, nullptr, nullptr, "column VlanID is Null"},
    {"numeric-types", 200, 13, "IfSpeed", StoredKind::LongInteger, "0", "0"},
    {"numeric-types", 200, 14, "IfSpeed", StoredKind::LongInteger, "-1", "-1"},
    {"numeric-types", 200, 16, "IfSpeed", StoredKind::LongInteger, "2147483647", "2147483647"},
    // Double (double-types).
    {"double-types", 300, 1, "VlanID", StoredKind::Double, "2.5", "2"},
    {"double-types", 300, 2, "VlanID", StoredKind::Double, "3.5", "4"},
    {"double-types", 300, 3, "VlanID", StoredKind::Double, "-2.5", "-2"},
    {"double-types", 300, 4, "VlanID", StoredKind::Double, "32767.5", nullptr,
     "VlanID value 32767.5 rounds to 32768, which is outside"},
    {"double-types", 300, 5, "VlanID", StoredKind::Double, "-32768.5", "-32768"},
    {"double-types", 300, 7, "VlanID", StoredKind::Double, "0.49999", "0"},
    {"double-types", 300, 9, "IfSpeed", StoredKind::Double, "1500000000", "1500000000"},
    {"double-types", 300, 10, "IfSpeed", StoredKind::Double, "2.5", "2.5"},
    {"double-types", 300, 12, "IfSpeed", StoredKind::Double, nullptr, nullptr, "column IfSpeed is Null"},
    // Text (text-types).
    {"text-types", 400, 1, "VlanID", StoredKind::Text, "4094", "4094"},
    {"text-types", 400, 2, "VlanID", StoredKind::Text, "abc", nullptr, "VlanID text \"abc\" is not a number"},
    {"text-types", 400, 3, "VlanID", StoredKind::Text, "2.5", "2"},
    {"text-types", 400, 4, "VlanID", StoredKind::Text, "", nullptr, "VlanID text \"\" is not a number"},
    {"text-types", 400, 5, "VlanID", StoredKind::Text, " 12 ", "12"},
    {"text-types", 400, 6, "VlanID", StoredKind::Text, "40000", nullptr, "VlanID value \"40000\" is outside"},
    {"text-types", 400, 8, "IsTrunk", StoredKind::Text, "True", "1"},
    {"text-types", 400, 9, "IsTrunk", StoredKind::Text, "False", "2"},
    {"text-types", 400, 10, "IsTrunk", StoredKind::Text, "yes", nullptr, "IsTrunk text \"yes\" is not a truth value"},
    {"text-types", 400, 11, "IsTrunk", StoredKind::Text, "1", "1"},
    {"text-types", 400, 12, "IsTrunk", StoredKind::Text, "0", "2"},
    {"text-types", 400, 14, "IsTrunk", StoredKind::Text, "", nullptr, "IsTrunk text \"\" is not a truth value"},
    {"text-types", 400, 15, "IsTrunk", StoredKind::Text, nullptr, "2"},
    // Single and Currency (more-types).
    {"more-types", 600, 1, "IsTrunk", StoredKind::Single, "1.0", "1"},
    {"more-types", 600, 2, "IsTrunk", StoredKind::Single, "0.5", "1"},
    {"more-types", 600, 3, "IsTrunk", StoredKind::Single, "-1.0", "1"},
    {"more-types", 600, 4, "IsTrunk", StoredKind::Single, nullptr, "2"},
    {"more-types", 600, 5, "IsTrunk", StoredKind::Single, "0.0", "2"},
    {"more-types", 600, 5, "VlanID", StoredKind::Currency, "2.5", "2"},
    {"more-types", 600, 6, "VlanID", StoredKind::Currency, "3.5", "4"},
    {"more-types", 600, 7, "VlanID", StoredKind::Currency, "-0.5", "0"},
    {"more-types", 600, 8, "VlanID", StoredKind::Currency, "4094.4999", "4094"},
    {"more-types", 600, 9, "VlanID", StoredKind::Currency, "32767.5", nullptr,
     "VlanID value 32767.5 rounds to 32768, which is outside"},
    {"more-types", 600, 10, "VlanID", StoredKind::Currency, "-32768", "-32768"},
    {"more-types", 600, 1, "IfSpeed", StoredKind::Single, "1.0E8", "100000000"},
    {"more-types", 600, 11, "IfSpeed", StoredKind::Single, "0.1", "0.1"},
    {"more-types", 600, 12, "IfSpeed", StoredKind::Single, "2.5", "2.5"},
    {"more-types", 600, 13, "IfSpeed", StoredKind::Single, "1.0E10", "10000000000"},
    {"more-types", 600, 14, "IfSpeed", StoredKind::Single, "1.6777216E7", "16777216"},
    {"more-types", 600, 15, "IfSpeed", StoredKind::Single, nullptr, nullptr, "column IfSpeed is Null"},
    // Decimal (decimal-types): VlanID of scale 2, IfSpeed of scale 0.
    {"decimal-types", 700, 1, "VlanID", StoredKind::Decimal, "2.50", "2"},
    {"decimal-types", 700, 2, "VlanID", StoredKind::Decimal, "3.50", "4"},
    {"decimal-types", 700, 3, "VlanID", StoredKind::Decimal, "-2.50", "-2"},
    {"decimal-types", 700, 4, "VlanID", StoredKind::Decimal, "4094.00", "4094"},
    {"decimal-types", 700, 5, "VlanID", StoredKind::Decimal, "40000.00", nullptr,
     "VlanID value 40000 is outside the range -32768 to 32767 (overflow)"},
    {"decimal-types", 700, 8, "VlanID", StoredKind::Decimal, nullptr, nullptr, "column VlanID is Null"},
    {"decimal-types", 700, 1, "IfSpeed", StoredKind::Decimal, "100000000", "100000000"},
    {"decimal-types", 700, 6, "IfSpeed", StoredKind::Decimal, "100000000000", "100000000000"},
    {"decimal-types", 700, 7, "IfSpeed", StoredKind::Decimal, "-1", "-1"},
};

// The field of the record that the column gives, as the table writes it.
inline std::string ResultOf(const InterfaceRecord& record, const std::string& column) {
  if (column == "IsTrunk") return std::to_string(record.TrunkCode);
  if (column == "VlanID") return std::to_string(record.VlanID);
  return record.IfSpeed;
}

inline const char* KindName(StoredKind kind) {
  switch (kind) {
    case StoredKind::Integer: return "Integer";
    case StoredKind::LongInteger: return "Long Integer";
    case StoredKind::Single: return "Single";
    case StoredKind::Double: return "Double";
    case StoredKind::Currency: return "Currency";
    case StoredKind::Decimal: return "Decimal";
    case StoredKind::Text: return "Text";
  }
  return "?";
}

// What the trace of a row says: where it is stored, and what.
inline std::string StoredConversionTitle(const StoredConversion& row) {
  return std::string(row.Fixture) + " IfIndex " + std::to_string(row.IfIndex) + ": " + row.Column + " " +
         KindName(row.Kind) + " " + (row.Stored != nullptr ? row.Stored : "Null");
}

// Looks the row's key up through the reader of this build and checks the
// row's result: the converted value, or the failure.
inline void ExpectStoredConversion(const StoredConversion& row, const RunArguments& arguments) {
  RunContext context;
  try {
    InterfaceRecord record = LookupInterface(arguments, context, CreateReportDatabase);
    ASSERT_NE(row.Result, nullptr) << "no failure";
    EXPECT_EQ(ResultOf(record, row.Column), row.Result);
  } catch (const RunFailure& failure) {
    ASSERT_NE(row.Failure, nullptr) << failure.what();
    EXPECT_NE(std::string(failure.what()).find(row.Failure), std::string::npos) << failure.what();
  }
}

}  // namespace vorbaxen::testing
