/*
 * Checks the two helpers that append hexadecimal digits to a string, one for a single octet and
 * one for a value with a chosen digit count and letter case.
 */
#include "core/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace vorbaxen {
namespace {

TEST(AppendHexOctet, TwoSmallDigitsAfterWhatTheTextHeld) {
  struct Case {
    std::uint8_t octet;
    const char* expected;
  };
  const Case cases[] = {{0x00, "=00"}, {0x09, "=09"}, {0x0A, "=0a"}, {0x7F, "=7f"},
                        {0x80, "=80"}, {0x9B, "=9b"}, {0xF0, "=f0"}, {0xFF, "=ff"}};
  for (const Case& row : cases) {
    SCOPED_TRACE(row.expected);
    // Starting from a non-empty text shows that the call appends and keeps what was there.
    std::string text = "=";
    AppendHexOctet(text, row.octet);
    EXPECT_EQ(text, row.expected);
  }
}

TEST(AppendHex, TheLowestDigitsAskedForInEitherLetters) {
  struct Case {
    std::uint64_t value;
    int digits;
    HexLetters letters;
    const char* expected;
  };
  // The digit count both pads and cuts: 0x2A in four digits is 002A, and 0x123 in two is 23, its
  // upper digit dropped.
  const Case cases[] = {
      {0x0, 1, HexLetters::Capital, "=0"},
      {0x2A, 4, HexLetters::Capital, "=002A"},
      {0x2A, 4, HexLetters::Small, "=002a"},
      {0x123, 2, HexLetters::Capital, "=23"},
      {0xDEADBEEF, 8, HexLetters::Small, "=deadbeef"},
      {0xDEADBEEF, 8, HexLetters::Capital, "=DEADBEEF"},
      {0x0123456789ABCDEF, 16, HexLetters::Capital, "=0123456789ABCDEF"},
      {0xFFFFFFFFFFFFFFFF, 16, HexLetters::Small, "=ffffffffffffffff"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.expected);
    std::string text = "=";
    AppendHex(text, row.value, row.digits, row.letters);
    EXPECT_EQ(text, row.expected);
  }
}

}  // namespace
}  // namespace vorbaxen
