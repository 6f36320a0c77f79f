/*
 * Checks the two Jet text decoders against literal bytes, expecting UTF-8 out and U+FFFD where the
 * bytes form no character.
 */
#include "lookup/mdb/jet_text.h"

#include <gtest/gtest.h>

#include <vector>

namespace vorbaxen {
namespace {

// In the mixed case FF FE starts compressed text, one byte per character; a 00 switches to
// UTF-16LE, where AC 20 is U+20AC, and the next 00 switches back.
TEST(JetText, DecodesUncompressedCompressedAndMixedTexts) {
  struct Case {
    const char* title;
    std::vector<std::uint8_t> bytes;
    std::string expected;
  } cases[] = {
      {"empty", {}, ""},
      {"UTF-16LE", {'a', 0, ' ', 0}, "a "},
      {"compressed", {0xFF, 0xFE, 'F', 'a', '0', '/', '1'}, "Fa0/1"},
      {"compressed then UTF-16 then compressed",
       {0xFF, 0xFE, 'a', 0x00, 0xAC, 0x20, 0x00, 'b'}, "a\u20ACb"},
      {"surrogate pair", {'l', 0, 0x3D, 0xD8, 0x17, 0xDD}, "l\U0001F517"},
      {"lone high surrogate", {0x3D, 0xD8, 'x', 0}, "\uFFFDx"},
      {"lone low surrogate", {0x17, 0xDD}, "\uFFFD"},
      {"odd byte left over", {'a', 0, 'b'}, "a\uFFFD"},
      {"CJK", {0x0A, 0x4E, 0x54, 0x80}, "\u4E0A\u8054"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(DecodeJet4Text(c.bytes), c.expected);
  }
}

// 0x80 and 0x96 tell Windows-1252 from Latin-1, which has control characters there.
TEST(JetText, Jet3TextIsTheWesternCodePage) {
  std::vector<std::uint8_t> bytes = {'B', 0xFC, 'r', 'o', ' ', 0x80, 0x96};
  EXPECT_EQ(DecodeJet3Text(bytes), "B\u00FCro \u20AC\u2013");
}

}  // namespace
}  // namespace vorbaxen
