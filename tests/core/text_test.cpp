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
    std::string text = "=";
    AppendHexOctet(text, row.octet);
    EXPECT_EQ(text, row.expected);
  }
}

}  // namespace
}  // namespace vorbaxen
