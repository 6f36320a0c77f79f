// Decimals from their stored bytes: exact at every scale, and a definition or
// a value beyond what a Decimal holds taken for damage.

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "core/run_failure.h"
#include "lookup/column_conversion.h"
#include "lookup/mdb/value_decoding.h"

namespace vorbaxen {
namespace {

// The stored form: a sign byte, then four little-endian 32-bit words, the
// most significant first.
std::array<std::uint8_t, kDecimalSize> Stored(bool negative, std::array<std::uint32_t, 4> words) {
  // The highest index written is 1 + 4 * 3 + 3 = 16, so kDecimalSize must be at least 17 for the
  // writes below to stay inside the array.
  std::array<std::uint8_t, kDecimalSize> bytes{};
  bytes[0] = negative ? 0x80 : 0x00;
  for (std::size_t i = 0; i < 4; ++i) {
    // Each word goes out lowest byte first, whatever the byte order of the host. The words {0, 0,
    // 0, 1000} put 0xE8 at bytes[13] and 0x03 at bytes[14], since 1000 is 0x3E8.
    for (std::size_t b = 0; b < 4; ++b) bytes[1 + 4 * i + b] = static_cast<std::uint8_t>(words[i] >> (8 * b));
  }
  return bytes;
}

// 10^28 - 1, the largest magnitude of 28 digits: 0x204FCE5E 3E250261 0FFFFFFF.
constexpr std::array<std::uint32_t, 4> kTwentyEightNines = {0, 0x204FCE5Eu, 0x3E250261u, 0x0FFFFFFFu};

// Each row is encoded by Stored, decoded and turned into text. The expected texts carry no
// trailing zeros: 250 at scale 2 is "2.5", and zero at scale 2 is "0" with no point.
TEST(DecimalDecoding, EveryScaleExactly) {
  struct Case {
    const char* title;
    bool negative;
    std::array<std::uint32_t, 4> words;
    int precision;
    int scale;
    std::string expected;  // the text, or part of the failure
    // Left out of the rows that must decode, which are then compared with the whole text.
    bool damage = false;
  } cases[] = {
      {"2.50", false, {0, 0, 0, 250}, 18, 2, "2.5"},
      {"-2.50", true, {0, 0, 0, 250}, 18, 2, "-2.5"},
      {"0.00", false, {0, 0, 0, 0}, 18, 2, "0"},
      {"18 digits at scale 0", false, {0, 0, 0x01B69B4Bu, 0xA630F34Eu}, 18, 0, "123456789012345678"},
      {"100000000000 beyond 32 bits", false, {0, 0, 0x17u, 0x4876E800u}, 18, 0, "100000000000"},
      {"largest of 28 digits", false, kTwentyEightNines, 28, 0, "9999999999999999999999999999"},
      {"smallest of 28 digits", true, kTwentyEightNines, 28, 0, "-9999999999999999999999999999"},
      {"28 digits at scale 28", false, kTwentyEightNines, 28, 28, "0.9999999999999999999999999999"},
      {"smallest step at scale 28", true, {0, 0, 0, 1}, 28, 28, "-0.0000000000000000000000000001"},
      {"scale 1", false, {0, 0, 0, 12345}, 5, 1, "1234.5"},
      {"scale 27", false, {0, 0, 0, 7}, 28, 27, "0.000000000000000000000000007"},
      {"scale 29 is damage", false, {0, 0, 0, 250}, 28, 29, "and scale 29, beyond the 28 digits", true},
      {"scale 255 is damage", false, {0, 0, 0, 250}, 18, 255, "table definition is damaged", true},
      {"precision 29 is damage", false, {0, 0, 0, 250}, 29, 2, "precision 29 and scale 2", true},
      {"precision 0 is damage", false, {0, 0, 0, 250}, 0, 0, "precision 0 and scale 0", true},
      {"more digits than the precision", false, {0, 0, 0, 1000}, 3, 0,
       "has 4 digits, more than its precision 3: the row is damaged", true},
      {"a magnitude beyond 96 bits", false, {1, 0, 0, 0}, 28, 0, "more than its precision 28", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    auto bytes = Stored(c.negative, c.words);
    // Holds either the decoded text or the failure's message, so a RunFailure in one case is
    // judged below like any other result and the remaining cases still run.
    std::string result;
    try {
      result = ColumnText(DecodeDecimal(bytes.data(), c.precision, c.scale, "VlanID"), "VlanID");
    } catch (const RunFailure& failure) {
      result = failure.what();
    }
    if (c.damage) {
      // A damaged case that decodes without throwing fails here too, because a plain number
      // contains neither of the two phrases looked for.
      EXPECT_NE(result.find(c.expected), std::string::npos) << result;
      EXPECT_NE(result.find("damaged"), std::string::npos) << result;
    } else {
      EXPECT_EQ(result, c.expected);
    }
  }
}

// The same 28 nines are stored each time and only the scale moves, so the expected text is built
// from strings, without arithmetic that could round.
TEST(DecimalDecoding, TheLargestMagnitudeAtEachScaleFrom0To28) {
  const std::string nines(28, '9');
  for (int scale = 0; scale <= 28; ++scale) {
    SCOPED_TRACE(scale);
    auto bytes = Stored(true, kTwentyEightNines);
    std::string expected = "-";
    // Scale 3 leaves 25 nines before the point and puts 3 after it. Scale 28 leaves none, so a
    // single "0" stands there.
    expected += scale == 28 ? std::string("0") : nines.substr(0, static_cast<std::size_t>(28 - scale));
    // Scale 0 must give no point at all.
    if (scale > 0) {
      expected += '.';
      expected += nines.substr(0, static_cast<std::size_t>(scale));
    }
    EXPECT_EQ(ColumnText(DecodeDecimal(bytes.data(), 28, scale, "IfSpeed"), "IfSpeed"), expected);
  }
}

}  // namespace
}  // namespace vorbaxen
