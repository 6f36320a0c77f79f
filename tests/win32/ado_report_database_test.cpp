/*
 * Checks how ADO's VARIANT values turn into the program's ColumnValue, then how a connection that
 * cannot be made is reported. Small builders make a VARIANT of a given type,
 * ColumnValueFromVariant converts it, and Describe writes the result as a kind word and a value,
 * so that a right number in the wrong kind still fails. Damaged or unsupported variants must end
 * in a RunFailure. The last test leaves the converter and drives a whole ReportDatabase against
 * the ADO installed on the system.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/run_failure.h"
#include "lookup/ado/ado_report_database.h"
#include "win32_test_support.h"

namespace vorbaxen::testing {
namespace {

using platform::win32::ScopedVariant;

const std::string kMissingDatabase =
    "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=C:\\missing\\Reports.mdb;Persist Security Info=False";

// The kind word goes before the value because several kinds can print alike: an integer 5 and a
// decimal 5 would otherwise compare equal. std::visit needs an overload for each alternative, so a
// new kind in ColumnValue must get one here.
std::string Describe(const ColumnValue& value) {
  struct Visitor {
    std::string operator()(NullValue) const { return "Null"; }
    std::string operator()(const std::string& text) const { return "text " + text; }
    std::string operator()(std::int64_t number) const { return "integer " + std::to_string(number); }
    // std::to_string writes a double with six places, hence "fraction -32767.500000" for -32767.5
    // in the table below.
    std::string operator()(double number) const { return "fraction " + std::to_string(number); }
    std::string operator()(const DecimalNumber& number) const { return "decimal " + DecimalText(number); }
    std::string operator()(bool truth) const { return truth ? "true" : "false"; }
    std::string operator()(const DateTime& d) const {
      char text[64];
      std::snprintf(text, sizeof text, "date %04d-%02d-%02d %02d:%02d:%02d", d.Year, d.Month, d.Day, d.Hour, d.Minute,
                    d.Second);
      return text;
    }
    // Not made by this reader, which hands over every text whole.
    std::string operator()(const CutText& text) const {
      return "cut text " + text.Start + " of " + std::to_string(text.WholeSize);
    }
  };
  return std::visit(Visitor{}, value);
}

// Sets the type tag and no payload. The caller must store the payload through the matching V_
// macro before the value is read; VT_NULL and VT_EMPTY have none to store.
VARIANT Of(VARTYPE type) {
  VARIANT value;
  VariantInit(&value);
  V_VT(&value) = type;
  return value;
}

// The value is (high * 2^64 + mantissa) / 10^scale, with the sign kept apart: mantissa 250 at
// scale 2 is 2.5.
VARIANT Decimal(std::uint64_t mantissa, BYTE scale, bool negative, ULONG high = 0) {
  VARIANT value;
  VariantInit(&value);
  V_DECIMAL(&value).Hi32 = high;
  V_DECIMAL(&value).Lo64 = mantissa;
  V_DECIMAL(&value).scale = scale;
  V_DECIMAL(&value).sign = negative ? DECIMAL_NEG : 0;
  // A DECIMAL covers the whole VARIANT and its reserved first word lies on the type tag, so the
  // tag is written after the number.
  V_VT(&value) = VT_DECIMAL;
  return value;
}

TEST(AdoValues, EachKindOfVariantBecomesItsColumnValue) {
  struct Case {
    const char* title;
    VARIANT value;
    std::string expected;
  };
  // The variants are copied bit by bit into the table and not cleared afterwards. That holds as
  // long as no case owns memory; a BSTR or an array would need an owner.
  std::vector<Case> cases;
  cases.push_back({"Null", Of(VT_NULL), "Null"});
  cases.push_back({"Empty", Of(VT_EMPTY), "Null"});
  {
    VARIANT v = Of(VT_I1);
    V_I1(&v) = -5;
    cases.push_back({"I1", v, "integer -5"});
  }
  {
    VARIANT v = Of(VT_UI1);
    V_UI1(&v) = 255;
    cases.push_back({"UI1", v, "integer 255"});
  }
  {
    VARIANT v = Of(VT_I2);
    V_I2(&v) = -32768;
    cases.push_back({"I2", v, "integer -32768"});
  }
  {
    VARIANT v = Of(VT_UI2);
    V_UI2(&v) = 65535;
    cases.push_back({"UI2", v, "integer 65535"});
  }
  {
    VARIANT v = Of(VT_I4);
    // Written as a subtraction because 2147483648 does not fit an int, so the minus sign would be
    // applied to a wider literal.
    V_I4(&v) = -2147483647 - 1;
    cases.push_back({"I4", v, "integer -2147483648"});
  }
  {
    VARIANT v = Of(VT_UI4);
    V_UI4(&v) = 4000000000u;
    cases.push_back({"UI4", v, "integer 4000000000"});
  }
  {
    VARIANT v = Of(VT_I8);
    V_I8(&v) = -9000000000000000000LL;
    cases.push_back({"I8", v, "integer -9000000000000000000"});
  }
  {
    VARIANT v = Of(VT_UI8);
    // Above 9223372036854775807, the largest std::int64_t, so the value is expected as a decimal
    // instead of wrapping to a negative integer.
    V_UI8(&v) = 18000000000000000000ULL;
    cases.push_back({"UI8 beyond 63 bits", v, "decimal 18000000000000000000"});
  }
  {
    VARIANT v = Of(VT_R4);
    V_R4(&v) = 2.5f;
    cases.push_back({"R4", v, "decimal 2.5"});
  }
  {
    VARIANT v = Of(VT_R4);
    // Widened to a double this would read 0.10000000149011612; the expected text is the shortest
    // one that still names the same float.
    V_R4(&v) = 0.1f;
    cases.push_back({"R4 by its shortest digits, not widened", v, "decimal 0.1"});
  }
  {
    VARIANT v = Of(VT_R4);
    V_R4(&v) = 1.0e10f;
    cases.push_back({"R4 large, without an exponent", v, "decimal 10000000000"});
  }
  {
    VARIANT v = Of(VT_R8);
    V_R8(&v) = -32767.5;
    cases.push_back({"R8", v, "fraction -32767.500000"});
  }
  cases.push_back({"Decimal whole", Decimal(100000000, 0, false), "decimal 100000000"});
  // Zeros at the end of the places are dropped: 10000 at scale 2 is 100.00 and reads 100.
  cases.push_back({"Decimal whole with a scale", Decimal(10000, 2, false), "decimal 100"});
  cases.push_back({"Decimal negative", Decimal(40000, 0, true), "decimal -40000"});
  cases.push_back({"Decimal fraction", Decimal(250, 2, false), "decimal 2.5"});
  // A zero loses both its places and its sign, so it does not read -0.00.
  cases.push_back({"Decimal zero with a scale", Decimal(0, 2, true), "decimal 0"});
  cases.push_back({"Decimal of 18 digits, exactly", Decimal(123456789012345678ULL, 0, false),
                   "decimal 123456789012345678"});
  // All 96 bits set, which is 2^96 - 1. A double or a 64-bit integer on the way would lose digits
  // here.
  cases.push_back({"Decimal largest", Decimal(~0ULL, 0, false, ~0UL), "decimal 79228162514264337593543950335"});
  cases.push_back({"Decimal smallest", Decimal(~0ULL, 0, true, ~0UL), "decimal -79228162514264337593543950335"});
  cases.push_back({"Decimal at scale 28", Decimal(1, 28, false), "decimal 0.0000000000000000000000000001"});
  {
    VARIANT v = Of(VT_CY);
    // Currency counts ten-thousandths: 50000 / 10000 = 5, and 12345 below is 1.2345.
    V_CY(&v).int64 = 50000;
    cases.push_back({"Currency whole", v, "decimal 5"});
  }
  {
    VARIANT v = Of(VT_CY);
    V_CY(&v).int64 = 12345;
    cases.push_back({"Currency fraction", v, "decimal 1.2345"});
  }
  {
    VARIANT v = Of(VT_CY);
    V_CY(&v).int64 = -9223372036854775807LL - 1;
    cases.push_back({"Currency smallest, exactly", v, "decimal -922337203685477.5808"});
  }
  {
    VARIANT v = Of(VT_BOOL);
    V_BOOL(&v) = VARIANT_TRUE;
    cases.push_back({"Bool true", v, "true"});
  }
  {
    VARIANT v = Of(VT_BOOL);
    V_BOOL(&v) = VARIANT_FALSE;
    cases.push_back({"Bool false", v, "false"});
  }
  {
    VARIANT v = Of(VT_DATE);
    // A DATE counts days from 1899-12-30, the time being the fraction of a day. 09:07:02 is 32822
    // of 86400 seconds, which has no exact binary form, so a reader that cut off instead of
    // rounding could give a second too few.
    V_DATE(&v) = 45358.0 + (9 * 3600 + 7 * 60 + 2) / 86400.0;
    cases.push_back({"Date", v, "date 2024-03-07 09:07:02"});
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(Describe(ColumnValueFromVariant(c.value)), c.expected);
  }
}

TEST(AdoValues, ADecimalWithAScaleBeyond28IsDamage) {
  // Scale 29 is the first one out of range; the table above covers 28 as the last good one.
  VARIANT value = Decimal(250, 29, false);
  try {
    ColumnValueFromVariant(value);
    // FAIL returns from the test, so the message check below runs only for a RunFailure that was
    // thrown.
    FAIL() << "no failure";
  } catch (const RunFailure& failure) {
    EXPECT_NE(std::string(failure.what()).find("scale 29, beyond the 28 places a Decimal holds: the value is damaged"),
              std::string::npos)
        << failure.what();
  }
}

TEST(AdoValues, TextsAreTakenWholeAsUtf8) {
  // The blanks at both ends must survive, hence the two blanks after "text" in the expected
  // string; the dash and the umlaut check the way from UTF-16 to UTF-8.
  ScopedVariant text = ScopedVariant::Text(" Uplink \u2013 Gr\u00FCn ");
  EXPECT_EQ(Describe(ColumnValueFromVariant(text.get())), "text  Uplink \u2013 Gr\u00FCn ");
  // An empty text stays a text and does not become Null.
  ScopedVariant empty = ScopedVariant::Text("");
  EXPECT_EQ(Describe(ColumnValueFromVariant(empty.get())), "text ");
}

TEST(AdoValues, AValueByReferenceIsReadThroughTheReference) {
  LONG number = 4094;
  // With VT_BYREF the variant holds the address of number instead of a value, so number must
  // outlive the conversion and there is nothing to clear.
  VARIANT reference = Of(VT_I4 | VT_BYREF);
  V_I4REF(&reference) = &number;
  EXPECT_EQ(Describe(ColumnValueFromVariant(reference)), "integer 4094");
}

TEST(AdoValues, AnObjectOrAnArrayIsNoColumnValue) {
  VARIANT array = Of(VT_ARRAY | VT_UI1);
  V_ARRAY(&array) = SafeArrayCreateVector(VT_UI1, 0, 4);
  EXPECT_THROW(ColumnValueFromVariant(array), RunFailure);
  // The array still belongs to the test after the throw, so it is freed here; the error variant
  // below owns nothing.
  VariantClear(&array);
  VARIANT error = Of(VT_ERROR);
  V_ERROR(&error) = E_FAIL;
  EXPECT_THROW(ColumnValueFromVariant(error), RunFailure);
}

// The system's own ADO. Wine's has no Jet provider, and its automation
// interface fails as early as the connection text; either way the failure
// carries a description and comes no later than Open.
TEST(AdoSystem, ADatabaseThatCannotBeReachedFailsWithADescriptionByOpen) {
  std::unique_ptr<ReportDatabase> database = CreateReportDatabase();
  ASSERT_TRUE(database);
  try {
    database->SetConnectionString(kMissingDatabase, "C:\\missing\\Reports.mdb");
    database->Open();
    ADD_FAILURE() << "Open succeeded";
  } catch (const RunFailure& failure) {
    EXPECT_FALSE(std::string(failure.what()).empty());
  }
}

}  // namespace
}  // namespace vorbaxen::testing
