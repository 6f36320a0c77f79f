/*
 * Tests how JoinArgumentWords builds one argument text from separate words, first against exact
 * expected texts and then by feeding its result to SplitArguments and comparing the four slots.
 * Both tests are tables whose titles name the failing case.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "args/argument_words.h"
#include "args/command_line.h"

namespace vorbaxen {
namespace {

struct JoinCase {
  const char* title;
  std::vector<std::string> words;
  std::string text;
};

// An empty word must appear as a pair of quotes, or it would vanish and later words would move up
// a slot. Blanks and tabs call for quotes; a line feed does not.
TEST(JoinArgumentWords, JoinsWordsByOneBlankAndQuotesWhereNeeded) {
  const JoinCase cases[] = {
      {"no words", {}, ""},
      {"one word", {"linkDown"}, "linkDown"},
      {"four plain words", {"/srv/data", "linkDown", "12", "3"}, "/srv/data linkDown 12 3"},
      {"empty word", {"a", "", "b"}, "a \"\" b"},
      {"only an empty word", {""}, "\"\""},
      {"word with a blank", {"/srv/my data", "up"}, "\"/srv/my data\" up"},
      {"word with a tab", {"a\tb", "c"}, "\"a\tb\" c"},
      {"word that is one blank", {" "}, "\" \""},
      {"line feed is no reason to quote", {"a\nb"}, "a\nb"},
      {"bytes pass unchanged", {"\xFF\xC3\xA9", "\xF0\x9F\x98\x80"}, "\xFF\xC3\xA9 \xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(JoinArgumentWords(c.words), c.text);
  }
}

// The slots are listed apart from the words because they can differ: missing words leave empty
// slots, and extra words end up in the last one.
struct RoundTripCase {
  const char* title;
  std::vector<std::string> words;
  ArgumentSlots slots;
};

// What the shell split comes back word by word from the splitter, so long as
// no word holds a quote character: those have no escape in the argument text.
TEST(JoinArgumentWords, SplitterGivesBackEachWord) {
  const RoundTripCase cases[] = {
      {"plain words", {"/srv/data", "linkDown", "12", "3"}, {"/srv/data", "linkDown", "12", "3"}},
      {"blanks and tabs inside words",
       {"/srv/my data/", "link\tDown", " 12 ", "\t3 "},
       {"/srv/my data/", "link\tDown", " 12 ", "\t3 "}},
      {"backslashes stay", {"C:\\My Data\\", "a\\", "\\", "\\\\"}, {"C:\\My Data\\", "a\\", "\\", "\\\\"}},
      {"empty words keep their slots", {"", "x", "", "y"}, {"", "x", "", "y"}},
      {"fewer than four words", {"a", "b"}, {"a", "b", "", ""}},
      {"beyond U+FFFF and bytes that are not UTF-8",
       {"\xF0\x9F\x98\x80 x", "\xFF\xFE", "\xE2\x80", "\xC3"},
       {"\xF0\x9F\x98\x80 x", "\xFF\xFE", "\xE2\x80", "\xC3"}},
      {"a fifth word joins slot 4", {"a", "b", "c", "3", "7 8"}, {"a", "b", "c", "3 7 8"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // In the last case the joined text is a b c 3 "7 8"; slot 4 takes all the rest and loses the
    // quotes, giving 3 7 8.
    ArgumentSlots slots = SplitArguments(JoinArgumentWords(c.words));
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(slots[i], c.slots[i]) << "slot " << i + 1;
  }
}

}  // namespace
}  // namespace vorbaxen
