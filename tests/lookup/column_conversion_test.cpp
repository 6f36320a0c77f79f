/*
 * Checks how a value read from a database column becomes text, a VlanID number, a trunk code or a
 * 32-bit key. Most tests walk a table of cases and call the conversion once or twice per row,
 * under a trace that names the row. Decimals are built first from digits, 32-bit words, scaled
 * integers or singles, then turned into text or rounded, so an error in building one shows in the
 * result. Values that VlanID, the trunk code or column text cannot take must end in a RunFailure
 * whose description is checked, whereas an unfit key or a non-finite single gives an empty
 * optional.
 */
#include "lookup/column_conversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

#include "core/run_failure.h"

namespace vorbaxen {
namespace {

// Turns the expected RunFailure into its description so that a case can search it. Any other
// exception passes through and fails the test.
std::string FailureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const RunFailure& failure) {
    return failure.what();
  }
  // An action that did not fail gives an empty string. No expected description is found in that,
  // so a missing failure is reported by the same check as a wrong one.
  return "";
}

// Doubles are written in plain digits at both ends of the scale: 1e-7 gives 0.0000001 and 1e21 a
// one with 21 zeros. Negative zero loses its sign, and NaN is a text here although the trunk code
// refuses it.
TEST(ColumnText, GivesEachKindItsTextForm) {
  struct Case {
    const char* title;
    ColumnValue value;
    std::string expected;
  } cases[] = {
      {"text with blanks", std::string("  a b "), "  a b "},
      {"empty text", std::string(""), ""},
      {"integer", std::int64_t{100000000}, "100000000"},
      {"negative integer", std::int64_t{-1}, "-1"},
      {"double integral", 1.5e9, "1500000000"},
      {"double fraction", 2.5, "2.5"},
      {"double nearest", 0.49999, "0.49999"},
      {"double tiny", 1e-7, "0.0000001"},
      {"double huge stays plain", 1e21, "1000000000000000000000"},
      {"negative zero", -0.0, "0"},
      {"not a number", std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {"truth", true, "True"},
      {"falsehood", false, "False"},
      {"date", DateTime{2024, 6, 1, 12, 34, 56}, "2024-06-01 12:34:56"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(ColumnText(c.value, "IfSpeed"), c.expected);
  }
}

// The scale counts the digits after the point, so Dec("250", 2) is 2.50 and Dec("5", 2) is 0.05.
// The digits may be fewer than the scale and may start with zeros.
DecimalNumber Dec(const char* digits, int scale, bool negative = false) {
  return MakeDecimal(negative, digits, scale);
}

// Only zeros behind the point may go: 409400 at scale 2 is 4094.00 and becomes 4094, while
// 100000000 at scale 0 keeps all of its digits. A zero never shows a sign, whatever its scale.
TEST(DecimalNumbers, TextDropsTrailingZerosAndALonePoint) {
  struct Case {
    const char* title;
    DecimalNumber number;
    std::string expected;
  } cases[] = {
      {"2.50", Dec("250", 2), "2.5"},
      {"0.00", Dec("000", 2), "0"},
      {"-0.00 has no sign", Dec("0", 2, true), "0"},
      {"4094.00", Dec("409400", 2), "4094"},
      {"100000000 keeps its zeros", Dec("100000000", 0), "100000000"},
      {"0.05", Dec("5", 2), "0.05"},
      {"-2.50", Dec("250", 2, true), "-2.5"},
      {"18 digits exactly", Dec("123456789012345678", 0), "123456789012345678"},
      {"28 nines at scale 0", Dec("9999999999999999999999999999", 0), "9999999999999999999999999999"},
      {"28 nines at scale 28", Dec("9999999999999999999999999999", 28), "0.9999999999999999999999999999"},
      {"smallest step at scale 28", Dec("1", 28, true), "-0.0000000000000000000000000001"},
      {"leading zeros", Dec("000120", 1), "12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(DecimalText(c.number), c.expected);
    // The column path must give the same text as the direct one, so a Decimal reads alike
    // whichever way it is reached.
    EXPECT_EQ(ColumnText(c.number, "IfSpeed"), c.expected);
  }
}

TEST(DecimalNumbers, FromWordsAndScaledIntegersExactly) {
  // The words run from the most significant to the least. Three full words make 2^96 - 1, which is
  // 79228162514264337593543950335, and scale 28 puts the point after its first digit.
  const std::uint32_t largest[] = {0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  EXPECT_EQ(DecimalText(DecimalFromWords(false, largest, 0)), "79228162514264337593543950335");
  EXPECT_EQ(DecimalText(DecimalFromWords(true, largest, 28)), "-7.9228162514264337593543950335");
  // The value sits in the last word alone, so reading the words in the wrong order would show at
  // once.
  const std::uint32_t billion[] = {0, 0, 0, 1'000'000'000u};
  EXPECT_EQ(DecimalText(DecimalFromWords(false, billion, 0)), "1000000000");
  const std::uint32_t zero[] = {0, 0, 0, 0};
  // A zero drops both its sign and its scale, and so compares equal to a default DecimalNumber.
  EXPECT_EQ(DecimalFromWords(true, zero, 5), DecimalNumber{});
  // The integer counts steps of 10^-4: 25000 / 10000 is 2.5.
  EXPECT_EQ(DecimalText(DecimalFromScaledInteger(25000, 4)), "2.5");
  EXPECT_EQ(DecimalText(DecimalFromScaledInteger(-5000, 4)), "-0.5");
  EXPECT_EQ(DecimalText(DecimalFromScaledInteger(40944999, 4)), "4094.4999");
  // The magnitude of the smallest 64-bit integer is one more than the largest holds, so negating
  // it in the same type would overflow. The last digits, 5808 against 5807 for the maximum, show
  // that it is kept exactly.
  EXPECT_EQ(DecimalText(DecimalFromScaledInteger(std::numeric_limits<std::int64_t>::min(), 4)),
            "-922337203685477.5808");
  EXPECT_EQ(DecimalText(DecimalFromScaledInteger(std::numeric_limits<std::int64_t>::max(), 4)),
            "922337203685477.5807");
}

// The digits are the fewest that still name the same float, so 0.1f gives 0.1 and not its longer
// binary expansion. 16777217 needs 25 bits and a float has 24, so the literal itself is already
// 16777216. The largest float takes 39 digits, more than the 28 that other cases here use at most.
TEST(DecimalNumbers, ASingleGivesItsShortestDigitsWithoutAnExponent) {
  struct Case {
    float value;
    std::string expected;
  } cases[] = {
      {0.1f, "0.1"},
      {1.0e10f, "10000000000"},
      {1.0e8f, "100000000"},
      {16777217.0f, "16777216"},
      {2.5f, "2.5"},
      {-1.0f, "-1"},
      {-0.0f, "0"},
      {1.5e-5f, "0.000015"},
      {std::numeric_limits<float>::max(), "340282350000000000000000000000000000000"},
      {std::numeric_limits<float>::denorm_min(), "0." + std::string(44, '0') + "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    std::optional<DecimalNumber> number = DecimalFromSingle(c.value);
    // Stops the test before an empty optional is dereferenced below.
    ASSERT_TRUE(number);
    std::string text = DecimalText(*number);
    EXPECT_EQ(text, c.expected);
    // Short digits are right only if they read back as the same float. Negative zero passes as
    // well, since 0 and -0 compare equal.
    EXPECT_EQ(std::strtof(text.c_str(), nullptr), c.value);
  }
  // NaN and the infinities have no decimal digits, so they give no number.
  EXPECT_FALSE(DecimalFromSingle(std::numeric_limits<float>::quiet_NaN()));
  EXPECT_FALSE(DecimalFromSingle(-std::numeric_limits<float>::infinity()));
}

// Rounding works on the digits, not through a double: 2.5000000000000000000000000001 would
// collapse to 2.5 and go to 2, but must give 3. The range applies to the rounded value, so
// -32768.5 fits as -32768 while 32767.5 goes to the even 32768 and fails. Digits shorter than the
// scale need their zeros back: "6" at scale 2 is 0.06, and taking it for 0.6 would give 1.
TEST(DecimalNumbers, VlanRoundsHalfToEvenOnTheDigitsAndTruthIsNotZero) {
  struct Case {
    const char* title;
    DecimalNumber number;
    int expected;
    // Where this is set, expected is not looked at.
    const char* failure;  // part of the description, or nullptr
  } cases[] = {
      {"2.50", Dec("250", 2), 2, nullptr},
      {"3.50", Dec("350", 2), 4, nullptr},
      {"-2.50", Dec("250", 2, true), -2, nullptr},
      {"0.5", Dec("5", 1), 0, nullptr},
      {"1.5", Dec("15", 1), 2, nullptr},
      {"2.5000000000000000000000000001 is above the tie", Dec("25000000000000000000000000001", 28), 3, nullptr},
      {"4094.4999", Dec("40944999", 4), 4094, nullptr},
      {"0.05", Dec("5", 2), 0, nullptr},
      {"0.06: the first digit of the fraction is its leading zero", Dec("6", 2), 0, nullptr},
      {"-0.09", Dec("9", 2, true), 0, nullptr},
      {"0.51 is above the tie", Dec("51", 2), 1, nullptr},
      {"0.00", Dec("0", 2), 0, nullptr},
      {"32767.49", Dec("3276749", 2), 32767, nullptr},
      {"-32768.5 goes to the even -32768", Dec("327685", 1, true), -32768, nullptr},
      {"32767.5", Dec("327675", 1), 0, "VlanID value 32767.5 rounds to 32768, which is outside"},
      {"40000.00", Dec("4000000", 2), 0, "VlanID value 40000 is outside the range -32768 to 32767 (overflow)"},
      {"28 digits", Dec("9999999999999999999999999999", 0), 0, "is outside the range"},
      {"-32768.51", Dec("3276851", 2, true), 0, "rounds to -32769, which is outside"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    if (c.failure != nullptr) {
      std::string failure = FailureOf([&] { VlanIdFromValue(c.number); });
      EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
    } else {
      EXPECT_EQ(VlanIdFromValue(c.number), c.expected);
    }
  }
  // The trunk code asks only whether the number is zero and rounds nothing first: 10^-28 gives 1,
  // and so does -0.5, which as a VlanID would round to 0.
  EXPECT_EQ(TrunkCodeFromValue(Dec("0", 2)), 2);
  EXPECT_EQ(TrunkCodeFromValue(Dec("1", 28)), 1);
  EXPECT_EQ(TrunkCodeFromValue(Dec("5", 1, true)), 1);
}

// Null has no text form, and the description carries the column name the caller passed in.
TEST(ColumnText, NullFailsNamingTheColumn) {
  EXPECT_EQ(FailureOf([] { ColumnText(NullValue{}, "IpAddr"); }), "column IpAddr is Null");
}

// Only Null and the empty text are replaced. A single blank counts as an alias and is kept, so
// nothing is trimmed before the check.
TEST(AliasText, NullAndEmptyGiveNotAvailableButBlanksStay) {
  EXPECT_EQ(AliasText(NullValue{}), "n/a");
  EXPECT_EQ(AliasText(std::string("")), "n/a");
  EXPECT_EQ(AliasText(std::string(" ")), " ");
  EXPECT_EQ(AliasText(std::int64_t{7}), "7");
}

// Codes are 1 for true and 2 for false, and Null counts as false, which leaves 0 free to mark a
// failing case. Texts pass as True or False in any letter case or as numbers, but "yes" and the
// empty text fail. The text 1e-400 must give 1 although a double would make it zero.
TEST(TrunkCode, TruthValuesNumbersAndTexts) {
  struct Case {
    const char* title;
    ColumnValue value;
    int expected;  // 0: fails
  } cases[] = {
      {"true", true, 1},           {"false", false, 2},
      {"null", NullValue{}, 2},    {"minus one", std::int64_t{-1}, 1},
      {"seven", std::int64_t{7}, 1}, {"zero", std::int64_t{0}, 2},
      {"fraction", 0.5, 1},        {"NaN", std::numeric_limits<double>::quiet_NaN(), 0},
      {"True", std::string("True"), 1}, {"false any case", std::string("fALSE"), 2},
      {"one as text", std::string("1"), 1}, {"zero as text", std::string(" 0 "), 2},
      {"yes", std::string("yes"), 0}, {"x", std::string("x"), 0},
      {"empty", std::string(""), 0}, {"date", DateTime{2024, 1, 1, 0, 0, 0}, 0},
      {"a number too small for a double, as text", std::string("1e-400"), 1},
      {"zero with an exponent, as text", std::string("0.0e5"), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    if (c.expected == 0) {
      // Only the column name is required of the description, since these cases fail for different
      // reasons.
      EXPECT_NE(FailureOf([&] { TrunkCodeFromValue(c.value); }).find("IsTrunk"), std::string::npos);
    } else {
      EXPECT_EQ(TrunkCodeFromValue(c.value), c.expected);
    }
  }
}

// The neighbours of a tie, taken with nextafter, show that only an exact half goes to the even
// number: 2.5 gives 2, but the next double above gives 3. Texts are judged by their own digits,
// since 2.50000000000000001 read as a double would be 2.5 and give 2 instead of 3. 1e20 does not
// fit in 64 bits, so the range must be settled before any cast to an integer. A truth value fails
// here, though the trunk code accepts one.
TEST(VlanId, RoundsHalfToEvenAndFailsBeyondSixteenBits) {
  struct Case {
    const char* title;
    ColumnValue value;
    int expected;
    const char* failure;  // part of the description, or nullptr
  } cases[] = {
      {"4094", std::int64_t{4094}, 4094, nullptr},
      {"maximum", std::int64_t{32767}, 32767, nullptr},
      {"minimum", std::int64_t{-32768}, -32768, nullptr},
      {"32768", std::int64_t{32768}, 0, "VlanID value 32768 is outside the range -32768 to 32767 (overflow)"},
      {"-32769", std::int64_t{-32769}, 0, "VlanID value -32769 is outside"},
      {"2.5", 2.5, 2, nullptr},
      {"3.5", 3.5, 4, nullptr},
      {"-2.5", -2.5, -2, nullptr},
      {"0.49999", 0.49999, 0, nullptr},
      {"0.5000001", 0.5000001, 1, nullptr},
      {"the double just below 2.5", std::nextafter(2.5, 0.0), 2, nullptr},
      {"the double just above 2.5", std::nextafter(2.5, 3.0), 3, nullptr},
      {"the double just above -3.5", std::nextafter(-3.5, 0.0), -3, nullptr},
      {"-0.4 to zero", -0.4, 0, nullptr},
      {"whole double overflow", 40000.0, 0, "VlanID value 40000 is outside the range -32768 to 32767 (overflow)"},
      {"a double beyond 64 bits", 1e20, 0, "VlanID value 100000000000000000000 is outside the range -32768 to 32767 (overflow)"},
      {"a double beyond 2^62", 5e18, 0, "VlanID value 5000000000000000000 is outside the range -32768 to 32767 (overflow)"},
      {"a double near the top of the range", 32766.5, 32766, nullptr},
      {"-32768.5 goes to the even -32768", -32768.5, -32768, nullptr},
      {"32767.5", 32767.5, 0, "VlanID value 32767.5 rounds to 32768, which is outside"},
      {"infinity", std::numeric_limits<double>::infinity(), 0, "not a finite number"},
      {"text", std::string("4094"), 4094, nullptr},
      {"text with blanks", std::string(" 12 "), 12, nullptr},
      {"text fraction", std::string("2.5"), 2, nullptr},
      {"text signed", std::string("+7"), 7, nullptr},
      {"text overflow", std::string("40000"), 0, "VlanID value \"40000\" is outside"},
      {"text a hair above a half", std::string("2.50000000000000001"), 3, nullptr},
      {"text a hair above a half, near the top", std::string("4094.50000000000001"), 4095, nullptr},
      {"text a tie", std::string("4094.5"), 4094, nullptr},
      {"text with an exponent", std::string("1e3"), 1000, nullptr},
      {"text a tie through an exponent", std::string("25E-1"), 2, nullptr},
      {"text a signed exponent", std::string("-3.5e+0"), -4, nullptr},
      {"text of a vanishing size", std::string("1e-400"), 0, nullptr},
      {"text beyond any double", std::string("1e400"), 0, "VlanID value \"1e400\" is outside"},
      {"text rounding out of range", std::string("32767.5"), 0, "rounds to 32768, which is outside"},
      {"text two signs", std::string("+-5"), 0, "is not a number"},
      {"text exponent without digits", std::string("1e"), 0, "is not a number"},
      {"text not a number", std::string("abc"), 0, "VlanID text \"abc\" is not a number"},
      {"text inf", std::string("inf"), 0, "is not a number"},
      {"empty text", std::string(""), 0, "VlanID text \"\" is not a number"},
      {"null", NullValue{}, 0, "column VlanID is Null"},
      {"truth", true, 0, "not a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    if (c.failure != nullptr) {
      std::string failure = FailureOf([&] { VlanIdFromValue(c.value); });
      EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
    } else {
      EXPECT_EQ(VlanIdFromValue(c.value), c.expected);
    }
  }
}

// The values include the smallest and the largest double, where plain notation is longest. Each
// text must read back as the same value and hold no exponent.
TEST(DoubleText, ReadsBackAsTheSameValue) {
  for (double value : {0.1, 1.0 / 3.0, 123456.789, 5e-324, 1.7976931348623157e308, -2.5}) {
    std::string text = DoubleText(value);
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
    EXPECT_EQ(text.find('e'), std::string::npos) << text;
  }
}

// A value that cannot be a key gives an empty optional instead of a failure. Nothing is rounded,
// so 2.5 is no key, and text is refused even when it is all digits, unlike for VlanID. True counts
// as -1.
TEST(KeyNumber, WholeNumbersWithin32BitsOfAnyKindAndNothingElse) {
  struct Case {
    const char* title;
    ColumnValue value;
    std::optional<std::int32_t> number;
  };
  // At scale 2 these are 12.00 and 2.50: the first is whole despite its scale and gives 12, the
  // second is not.
  const std::uint32_t twelve[] = {0, 0, 0, 1200};
  const std::uint32_t two_and_a_half[] = {0, 0, 0, 250};
  const std::vector<Case> cases = {
      {"integer", std::int64_t{12}, 12},
      {"32-bit minimum", std::int64_t{-2147483648LL}, std::numeric_limits<std::int32_t>::min()},
      {"32-bit maximum", std::int64_t{2147483647}, 2147483647},
      {"one beyond the maximum", std::int64_t{2147483648LL}, std::nullopt},
      {"one below the minimum", std::int64_t{-2147483649LL}, std::nullopt},
      {"whole double", 4.0, 4},
      {"double with a fraction", 2.5, std::nullopt},
      {"double beyond 32 bits", 4294967296.0, std::nullopt},
      {"not a number", std::nan(""), std::nullopt},
      {"whole Decimal with a scale", DecimalFromWords(false, twelve, 2), 12},
      {"Decimal with a fraction", DecimalFromWords(false, two_and_a_half, 2), std::nullopt},
      {"Currency", DecimalFromScaledInteger(-70000, 4), -7},
      {"true", true, -1},
      {"false", false, 0},
      {"Null", NullValue{}, std::nullopt},
      {"text of digits", std::string("12"), std::nullopt},
      {"date", DateTime{2024, 6, 1, 0, 0, 0}, std::nullopt},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.title);
    // Compares the optionals themselves, so a 0 given in place of no number is caught too.
    EXPECT_EQ(KeyNumber(row.value), row.number);
  }
}

}  // namespace
}  // namespace vorbaxen
