/*
 * Checks the UTF-8 decoder and encoder at the borders of each sequence length, around the
 * surrogates and past U+10FFFF. The decoder is walked through whole texts, each step's length
 * moving the position on, and its steps are compared with a table. The encoder's output is
 * compared with fixed octets and then fed back to the decoder, so the second test relies on both.
 */
#include "core/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorbaxen {
namespace {

// Takes ints so that values above 0x7F can stand in the braces without a narrowing error, and
// appends one at a time so that 0x00 is kept as data.
std::string Octets(std::initializer_list<int> values) {
  std::string octets;
  for (int value : values) octets += static_cast<char>(value);
  return octets;
}

struct StepCase {
  const char* title;
  std::string text;
  // The steps from the start to the end: each its length and, where well
  // formed, its code point (0 where not).
  std::vector<std::pair<std::size_t, char32_t>> steps;
};

TEST(DecodeUtf8Step, WellFormedCharactersAreOneStepEveryOtherOctetAStepOfItsOwn) {
  // Many rows stand just on one side of a limit. E0 A0 80 is U+0800, but E0 9F BF would give
  // 0x7FF, which fits two octets, so it is three failed steps. After a failed lead the next octet
  // is tried afresh: in E2 80 22 9C the 22 is still read as itself.
  const StepCase cases[] = {
      {"ASCII, NUL and DEL", Octets({0x41, 0x00, 0x7F}), {{1, 0x41}, {1, 0x00}, {1, 0x7F}}},
      {"the smallest two-octet character", Octets({0xC2, 0x80}), {{2, 0x80}}},
      {"the largest two-octet character", Octets({0xDF, 0xBF}), {{2, 0x7FF}}},
      {"overlong two octets C0 and C1", Octets({0xC0, 0x80, 0xC1, 0xBF}), {{1, 0}, {1, 0}, {1, 0}, {1, 0}}},
      {"the smallest three-octet character", Octets({0xE0, 0xA0, 0x80}), {{3, 0x800}}},
      {"overlong three octets", Octets({0xE0, 0x9F, 0xBF}), {{1, 0}, {1, 0}, {1, 0}}},
      {"the last character below the surrogates", Octets({0xED, 0x9F, 0xBF}), {{3, 0xD7FF}}},
      {"a surrogate", Octets({0xED, 0xA0, 0x80}), {{1, 0}, {1, 0}, {1, 0}}},
      {"the largest three-octet character", Octets({0xEF, 0xBF, 0xBF}), {{3, 0xFFFF}}},
      {"the smallest four-octet character", Octets({0xF0, 0x90, 0x80, 0x80}), {{4, 0x10000}}},
      {"overlong four octets", Octets({0xF0, 0x8F, 0xBF, 0xBF}), {{1, 0}, {1, 0}, {1, 0}, {1, 0}}},
      {"U+10FFFF", Octets({0xF4, 0x8F, 0xBF, 0xBF}), {{4, 0x10FFFF}}},
      {"beyond U+10FFFF", Octets({0xF4, 0x90, 0x80, 0x80}), {{1, 0}, {1, 0}, {1, 0}, {1, 0}}},
      {"leads F5 to FF", Octets({0xF5, 0xFF}), {{1, 0}, {1, 0}}},
      {"a continuation octet alone", Octets({0x80, 0x41}), {{1, 0}, {1, 0x41}}},
      {"a sequence cut by the end of the text", Octets({0x41, 0xE2, 0x80}), {{1, 0x41}, {1, 0}, {1, 0}}},
      {"a sequence cut by an ASCII octet", Octets({0xE2, 0x80, 0x22, 0x9C}), {{1, 0}, {1, 0}, {1, 0x22}, {1, 0}}},
      {"U+201C between letters", Octets({0x61, 0xE2, 0x80, 0x9C, 0x62}), {{1, 0x61}, {3, 0x201C}, {1, 0x62}}},
  };
  for (const StepCase& row : cases) {
    SCOPED_TRACE(row.title);
    std::vector<std::pair<std::size_t, char32_t>> steps;
    // Only the step moves the position, so a step of zero octets would never end the loop.
    for (std::size_t position = 0; position < row.text.size();) {
      Utf8Step step = DecodeUtf8Step(row.text, position);
      // The table shows 0 both for NUL and for a malformed octet; this check tells them apart, as
      // a one-octet step is well formed exactly when the octet is below 0x80.
      EXPECT_EQ(step.WellFormed, step.Bytes > 1 || static_cast<unsigned char>(row.text[position]) < 0x80);
      steps.emplace_back(step.Bytes, step.WellFormed ? step.CodePoint : 0);
      position += step.Bytes;
    }
    EXPECT_EQ(steps, row.steps);
  }
}

TEST(AppendUtf8, EveryLengthAtItsBoundsAndNoScalarValueAsTheReplacementCharacter) {
  struct Case {
    const char* title;
    char32_t code_point;
    std::string expected;
  };
  const std::string replacement = Octets({0xEF, 0xBF, 0xBD});
  const Case cases[] = {
      {"NUL", 0x00, Octets({0x00})},
      {"the largest one-octet character", 0x7F, Octets({0x7F})},
      {"the smallest two-octet character", 0x80, Octets({0xC2, 0x80})},
      {"the largest two-octet character", 0x7FF, Octets({0xDF, 0xBF})},
      {"the smallest three-octet character", 0x800, Octets({0xE0, 0xA0, 0x80})},
      {"the last character below the surrogates", 0xD7FF, Octets({0xED, 0x9F, 0xBF})},
      {"the first surrogate", 0xD800, replacement},
      {"the last surrogate", 0xDFFF, replacement},
      {"the first character above the surrogates", 0xE000, Octets({0xEE, 0x80, 0x80})},
      {"the largest three-octet character", 0xFFFF, Octets({0xEF, 0xBF, 0xBF})},
      {"the smallest four-octet character", 0x10000, Octets({0xF0, 0x90, 0x80, 0x80})},
      {"U+10FFFF", 0x10FFFF, Octets({0xF4, 0x8F, 0xBF, 0xBF})},
      {"beyond U+10FFFF", 0x110000, replacement},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.title);
    std::string text = "=";
    AppendUtf8(text, row.code_point);
    EXPECT_EQ(text, "=" + row.expected);
    // What is written reads back as one well-formed step.
    Utf8Step step = DecodeUtf8Step(text, 1);
    EXPECT_TRUE(step.WellFormed);
    EXPECT_EQ(step.Bytes, row.expected.size());
    // Replaced values do not come back as they went in: for 0xD800, EF BF BD is written and U+FFFD
    // is read.
    EXPECT_EQ(step.CodePoint, row.expected == replacement ? U'\uFFFD' : row.code_point);
  }
}

}  // namespace
}  // namespace vorbaxen
