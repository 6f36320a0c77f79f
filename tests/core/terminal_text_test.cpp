// The one escaper for text that a person reads on a terminal or in the log.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/terminal_text.h"

namespace vorbaxen {
namespace {

// The bare form leaves quotes and backslashes alone; the double-quoted form adds the surrounding
// quotes and puts a backslash before each of the two. Controls and broken octets come out alike in
// both.
TEST(EscapeText, ControlsAndBrokenUtf8AreEscapedEveryOtherCharacterKept) {
  struct Case {
    const char* title;
    std::string text;
    std::string bare;
    std::string quoted;
  };
  // Broken UTF-8 is escaped octet by octet: E2 82 at the end of the text becomes \xe2\x82, while
  // the complete E2 82 AC is kept. C2 9F and C2 A0 mark the border between C1 controls and kept
  // characters. Some literals are split after a hex escape because C++ would otherwise take a
  // following hex digit, such as the 2 of 2J, into it. The text with a NUL inside needs its
  // length, 4, given.
  const std::vector<Case> cases = {
      {"plain", "Uplink to core", "Uplink to core", "\"Uplink to core\""},
      {"empty", "", "", "\"\""},
      {"quote and backslash", "Rack \"B\", C:\\temp", "Rack \"B\", C:\\temp", "\"Rack \\\"B\\\", C:\\\\temp\""},
      {"tab, line feed, carriage return", "a\tb\nc\rd", "a\\tb\\nc\\rd", "\"a\\tb\\nc\\rd\""},
      {"escape", "\x1b[2Jx", "\\x1b[2Jx", "\"\\x1b[2Jx\""},
      {"delete, and the characters either side of it", "~\x7f ", "~\\x7f ", "\"~\\x7f \""},
      {"a nul inside, and U+001F", std::string("a\0b\x1f", 4), "a\\x00b\\x1f", "\"a\\x00b\\x1f\""},
      {"C1 control U+009B as UTF-8", "a\xc2\x9b" "2J", "a\\xc2\\x9b2J", "\"a\\xc2\\x9b2J\""},
      {"C1 control 0x9B as a bare octet", "a\x9b" "2J", "a\\x9b2J", "\"a\\x9b2J\""},
      {"the first and last C1 controls", "\xc2\x80\xc2\x9f", "\\xc2\\x80\\xc2\\x9f", "\"\\xc2\\x80\\xc2\\x9f\""},
      {"U+00A0 is kept", "\xc2\xa0", "\xc2\xa0", "\"\xc2\xa0\""},
      {"Latin-1 letters and the euro sign", "\xc3\x9c" "bergang B\xc3\xbcro \xe2\x80\x93 \xe2\x82\xac" "5",
       "\xc3\x9c" "bergang B\xc3\xbcro \xe2\x80\x93 \xe2\x82\xac" "5",
       "\"\xc3\x9c" "bergang B\xc3\xbcro \xe2\x80\x93 \xe2\x82\xac" "5\""},
      {"outside the BMP", "link \xf0\x9f\x94\x97", "link \xf0\x9f\x94\x97", "\"link \xf0\x9f\x94\x97\""},
      {"a byte that is no UTF-8", "a\xff" "b", "a\\xffb", "\"a\\xffb\""},
      {"overlong slash", "\xc0\xaf", "\\xc0\\xaf", "\"\\xc0\\xaf\""},
      {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80", "\"\\xed\\xa0\\x80\""},
      {"cut short at the end", "x\xe2\x82", "x\\xe2\\x82", "\"x\\xe2\\x82\""},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80", "\"\\xf4\\x90\\x80\\x80\""},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.title);
    // The call without a quoting argument pins the bare form as the default.
    EXPECT_EQ(EscapeText(row.text), row.bare);
    EXPECT_EQ(EscapeText(row.text, Quoting::Double), row.quoted);
  }
}

}  // namespace
}  // namespace vorbaxen
