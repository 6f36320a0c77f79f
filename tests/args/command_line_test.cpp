/*
 * Checks how command-line text becomes run arguments: SplitArguments cuts the text into four
 * slots, BindArguments turns the slots into a path, a trap type and two numbers, and TextToInt32
 * reads one number from text. The tests walk tables of cases through small checking helpers, and
 * most put the case's title or text in the trace so that a failure names its row. Splitting and
 * binding report bad input by throwing RunFailure, while TextToInt32 returns an empty optional.
 * The tests share only constants and helpers, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "args/command_line.h"
#include "core/run_failure.h"

namespace vorbaxen {
namespace {

// Characters spelled out as UTF-8 bytes, so that every case shows exactly
// which bytes it feeds in.
const std::string kLeftQuote = "\xE2\x80\x9C";   // U+201C
// Opening and closing are not tied to the shape of the quote: the cases below open a stretch with
// this one and close another with U+201C.
const std::string kRightQuote = "\xE2\x80\x9D";  // U+201D
// Takes four bytes but counts as two towards the length limit, which tells a count of UTF-16 units
// from a count of bytes or characters.
const std::string kSmile = "\xF0\x9F\x98\x80";   // U+1F600, two UTF-16 units
// Neither a separator for the splitter nor a blank that TextToInt32 skips, although it looks like
// one.
const std::string kNoBreakSpace = "\xC2\xA0";    // U+00A0
const std::string kEAcute = "\xC3\xA9";          // U+00E9, two bytes, one unit
// Repeated 32766 times this is 98298 bytes and still within the limit, so a limit on bytes would
// fail that case.
const std::string kEuro = "\xE2\x82\xAC";        // U+20AC, three bytes, one unit

// Shows bytes outside printable ASCII as \xNN, so a failed case explains itself.
std::string Visible(const std::string& text) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string shown;
  for (char byte : text) {
    // Plain char may be signed. Without this cast a byte such as 0xE2 could be negative, and the
    // shift below would index before the start of kDigits.
    auto c = static_cast<unsigned char>(byte);
    // The upper bound leaves out 0x7F, a control character. A backslash is printable and is shown
    // as it is, not doubled.
    if (c >= 0x20 && c < 0x7F) {
      shown += static_cast<char>(c);
    } else {
      shown += "\\x";
      // High half first: 0xE2 gives E from 0xE2 >> 4 = 14, then 2 from the low half, so it reads
      // \xE2.
      shown += kDigits[c >> 4];
      shown += kDigits[c & 0xF];
    }
  }
  return shown;
}

// Compares the raw bytes; Visible only shapes the message. EXPECT rather than ASSERT lets one run
// show all the slots that differ, which helps when a wrong cut shifts everything after it.
void ExpectSlots(const ArgumentSlots& actual, const ArgumentSlots& expected) {
  for (std::size_t i = 0; i < 4; ++i) {
    // Slots are numbered from 1 in the message, as in the failures of BindArguments.
    EXPECT_EQ(actual[i], expected[i]) << "slot " << i + 1 << ": got \"" << Visible(actual[i]) << "\", want \""
                                      << Visible(expected[i]) << "\"";
  }
}

struct SplitCase {
  const char* title;
  std::string text;
  ArgumentSlots slots;
};

// Each blank or tab outside quotes makes a cut until three are made, and slot 4 takes the rest.
// Separators are not merged: in "C:\Data  linkDown 12 3" the two blanks use up two cuts and leave
// slot 2 empty, the blank after linkDown is the third, and slot 4 becomes "12 3". Quote characters
// are dropped everywhere, slot 4 included.
TEST(SplitArguments, CutsTextIntoFourSlots) {
  // Some literals are written in two pieces, such as "\xC0\xA2" "a b c d", because a hex escape
  // takes in every hex digit that follows it, and the letter a is one.
  const SplitCase cases[] = {
      {"base case", "C:\\Data linkDown 12 3", {"C:\\Data", "linkDown", "12", "3"}},
      {"tabs for blanks", "C:\\Data\tlinkDown\t12\t3", {"C:\\Data", "linkDown", "12", "3"}},
      {"blanks and tabs mixed", "C:\\Data\tlinkDown 12\t3", {"C:\\Data", "linkDown", "12", "3"}},
      {"blank then tab is two separators", "C:\\Data \tlinkDown 12 3", {"C:\\Data", "", "linkDown", "12 3"}},
      {"two blanks leave an empty slot", "C:\\Data  linkDown 12 3", {"C:\\Data", "", "linkDown", "12 3"}},
      {"two blanks before slot 4", "C:\\Data linkDown 12  3", {"C:\\Data", "linkDown", "12", " 3"}},
      {"leading blank moves to slot 2", " C:\\Data linkDown 12 3", {"", "C:\\Data", "linkDown", "12 3"}},
      {"empty text", "", {"", "", "", ""}},
      {"fewer than four tokens", "C:\\Data linkDown 12", {"C:\\Data", "linkDown", "12", ""}},
      {"slot 4 takes a fifth token", "C:\\Data linkDown 12 3 7", {"C:\\Data", "linkDown", "12", "3 7"}},
      {"slot 4 keeps its separators, quotes still drop",
       "a b c d\te \"f g\"\th ",
       {"a", "b", "c", "d\te f g\th "}},
      {"trailing blank stays in slot 4", "C:\\Data linkDown 12 3 ", {"C:\\Data", "linkDown", "12", "3 "}},
      {"trailing blank and an empty quoted stretch", "C:\\Data linkDown 12 3 \"\"",
       {"C:\\Data", "linkDown", "12", "3 "}},
      {"U+0022 around a path with a blank", "\"C:\\My Data\\\" linkDown 12 3",
       {"C:\\My Data\\", "linkDown", "12", "3"}},
      {"U+201C and U+201D around it", kLeftQuote + "C:\\My Data\\" + kRightQuote + " linkDown 12 3",
       {"C:\\My Data\\", "linkDown", "12", "3"}},
      {"U+201D opens, U+0022 closes", kRightQuote + "C:\\My Data\\\" linkDown 12 3",
       {"C:\\My Data\\", "linkDown", "12", "3"}},
      {"U+0022 opens, U+201C closes", "\"a b" + kLeftQuote + " c d e", {"a b", "c", "d", "e"}},
      {"tab inside quotes stays", "\"C:\\My\tData\" linkDown 12 3", {"C:\\My\tData", "linkDown", "12", "3"}},
      {"quoted stretch inside a token", "ab\"c d\"e linkDown 12 3", {"abc de", "linkDown", "12", "3"}},
      {"quoted slot 3 keeps its blanks", "C:\\Data linkDown \" 12 \" 3", {"C:\\Data", "linkDown", " 12 ", "3"}},
      {"empty quoted stretch alone", "\"\" linkDown 12 3", {"", "linkDown", "12", "3"}},
      {"empty quoted stretch adds nothing", "a\"\"b " + kLeftQuote + kRightQuote + "c d e",
       {"ab", "c", "d", "e"}},
      {"unclosed quote takes the rest", "\"C:\\Data linkDown 12 3", {"C:\\Data linkDown 12 3", "", "", ""}},
      {"no-break space, CR and LF are ordinary", "a" + kNoBreakSpace + "b\r\nc d e f",
       {"a" + kNoBreakSpace + "b\r\nc", "d", "e", "f"}},
      {"character beyond U+FFFF passes whole", kSmile + "x\"" + kSmile + " " + kSmile + "\" b c d",
       {kSmile + "x" + kSmile + " " + kSmile, "b", "c", "d"}},
      {"bytes that are not UTF-8 pass through", "\xFF\xFE \x80 \xC3 d", {"\xFF\xFE", "\x80", "\xC3", "d"}},
      {"a cut-off sequence does not swallow the separator", "\xE2\x80 b c d", {"\xE2\x80", "b", "c", "d"}},
      {"an overlong U+0022 is no quote", "\xC0\xA2" "a b c d", {"\xC0\xA2" "a", "b", "c", "d"}},
      {"an encoded surrogate is no character", "\xED\xA0\x80 b c d", {"\xED\xA0\x80", "b", "c", "d"}},
      {"a cut-off U+201C is no quote", "\xE2\x80" "a b c d", {"\xE2\x80" "a", "b", "c", "d"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    ExpectSlots(SplitArguments(c.text), c.slots);
  }
}

// Found by fuzz/argument_text_fuzzer: stray bytes on both sides of a dropped
// quote character would read as one character that the text never held.
TEST(SplitArguments, RefusesStrayBytesThatCloseUpOverAQuote) {
  // In the first row, dropping the quote from E2 80 22 9C would leave E2 80 9C, which is U+201C.
  // In the last, E2 and 82 AC would close up over U+201D into U+20AC.
  const std::pair<const char*, std::string> refused[] = {
      {"into U+201C", "\xE2\x80\"\x9C b c d"},
      {"into U+00E9 over a quoted stretch", "x\xC3\"\xA9\" b c d"},
      {"over two quotes, in slot 4", "a b c \xF0\x9F\"\x98\"\x80"},
      {"over U+201D", "a \xE2" + kRightQuote + "\x82\xAC c d"},
  };
  for (const auto& [title, text] : refused) {
    SCOPED_TRACE(title);
    EXPECT_THROW(SplitArguments(text), RunFailure);
  }
  // Texts that look alike but must still split. In the first two a separator puts C3 and A9 in
  // different slots, so they never meet. In the third, C3 followed by a letter is no character. In
  // the last, C3 A9 is already whole before the quotes, so the stray A9 has nothing to join.
  const std::pair<std::string, ArgumentSlots> kept[] = {
      {"\xC3 \"\"\xA9 c d", {"\xC3", "\xA9", "c", "d"}},
      {"\xC3 \"\xA9\" c d", {"\xC3", "\xA9", "c", "d"}},
      {"\xC3\"\"a b c d", {"\xC3" "a", "b", "c", "d"}},
      {"\xC3\xA9\"\"\xA9 b c d", {"\xC3\xA9\xA9", "b", "c", "d"}},
  };
  for (const auto& [text, slots] : kept) {
    SCOPED_TRACE(text);
    ExpectSlots(SplitArguments(text), slots);
  }
}

// The second argument replaces the pair U+201C and U+201D that applies when it is left out. U+0022
// stays a quote whatever the pair, as "c d" in the first call shows.
TEST(SplitArguments, TakesTheCodePageQuotesItIsGiven) {
  const std::string left_guillemet = "\xC2\xAB";   // U+00AB
  const std::string right_guillemet = "\xC2\xBB";  // U+00BB
  std::array<char32_t, 2> quotes = {U'\u00AB', U'\u00BB'};
  ExpectSlots(SplitArguments(left_guillemet + "a b" + right_guillemet + " \"c d\" e f", quotes),
              {"a b", "c d", "e", "f"});
  // With other code page quotes, U+201C and U+201D are ordinary characters.
  ExpectSlots(SplitArguments(kLeftQuote + "a b" + kRightQuote + " c", quotes),
              {kLeftQuote + "a", "b" + kRightQuote, "c", ""});
}

// The count is in pieces, not bytes or units: 16383 times kSmile is 65532 bytes and 32766 units.
std::string Repeat(const std::string& piece, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += piece;
  return text;
}

struct LengthCase {
  const char* title;
  std::string text;
  // When false, the text must come back whole in slot 1, so a passing case may hold no separator
  // and no quote character.
  bool fails;
};

// The limit applies to the text as given, before anything is dropped. A character up to U+FFFF
// counts one unit, one beyond it two, and a byte that is not UTF-8 one. So 32764 letters and a
// pair make 32766 and pass, while one letter more makes 32767 and throws.
TEST(SplitArguments, SplitsAtMost32766CodeUnits) {
  const LengthCase cases[] = {
      {"32766 ASCII units", Repeat("a", 32766), false},
      {"32767 ASCII units", Repeat("a", 32767), true},
      {"40000 ASCII units", Repeat("a", 40000), true},
      {"32764 units and a pair at the end: 32766", Repeat("a", 32764) + kSmile, false},
      {"32765 units and a pair at the end: 32767", Repeat("a", 32765) + kSmile, true},
      {"16383 pairs: 32766", Repeat(kSmile, 16383), false},
      {"16383 pairs and one unit: 32767", Repeat(kSmile, 16383) + "a", true},
      {"32766 two-byte characters", Repeat(kEAcute, 32766), false},
      {"32767 two-byte characters", Repeat(kEAcute, 32767), true},
      {"32766 three-byte characters", Repeat(kEuro, 32766), false},
      {"32766 bytes that are not UTF-8", Repeat("\xFF", 32766), false},
      {"32767 bytes that are not UTF-8", Repeat("\xFF", 32767), true},
      {"dropped quotes count: 32767 of them", Repeat("\"", 32767), true},
      {"dropped separators count: 32767 of them", Repeat(" ", 32767), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    if (c.fails) {
      EXPECT_THROW(SplitArguments(c.text), RunFailure);
    } else {
      ArgumentSlots slots = SplitArguments(c.text);
      // Guards against a text that is accepted but silently shortened.
      EXPECT_EQ(slots[0], c.text);
    }
  }
}

TEST(SplitArguments, LongestTextKeepsEveryUnitInItsSlot) {
  // 3 + 32754 + 7 + 2 = 32766 units in all.
  constexpr std::size_t kFill = 32754;
  std::string text = "C:\\" + Repeat("d", kFill) + " up 12 " + kSmile;
  ArgumentSlots slots = SplitArguments(text);
  EXPECT_EQ(slots[0], "C:\\" + Repeat("d", kFill));
  EXPECT_EQ(slots[1], "up");
  EXPECT_EQ(slots[2], "12");
  EXPECT_EQ(slots[3], kSmile);
  // The tab comes after the third cut, so by itself it would just be kept in slot 4. It fails only
  // because it is unit 32767.
  EXPECT_THROW(SplitArguments(text + "\t"), RunFailure);
}

// Expected outcome of a bind: the arguments, or the slot the failure names.
using BindOutcome = std::variant<RunArguments, int>;

RunArguments Arguments(std::string path, std::string trap_type, std::int32_t rec_no, std::int32_t if_index) {
  return RunArguments{std::move(path), std::move(trap_type), rec_no, if_index};
}

// Holds both sides of a bind: with expected arguments it compares every field, with a slot number
// it demands a RunFailure that names that slot.
void ExpectBind(const ArgumentSlots& slots, const BindOutcome& expected) {
  if (const auto* arguments = std::get_if<RunArguments>(&expected)) {
    RunArguments bound;
    // A fatal failure leaves only this helper, so the caller's loop goes on to its next case, and
    // the fields of an unfilled result are not compared.
    ASSERT_NO_THROW(bound = BindArguments(slots));
    EXPECT_EQ(bound.PathOrv, arguments->PathOrv);
    EXPECT_EQ(bound.TrapType, arguments->TrapType);
    EXPECT_EQ(bound.RecNo, arguments->RecNo);
    EXPECT_EQ(bound.IfIndex, arguments->IfIndex);
    return;
  }
  // The return above leaves the slot number as the only alternative, so this get cannot throw.
  int failing_slot = std::get<int>(expected);
  try {
    BindArguments(slots);
    ADD_FAILURE() << "bound, but should fail at argument " << failing_slot;
  } catch (const RunFailure& failure) {
    // The blank after the number belongs to the search: it keeps "argument 1 " from matching a
    // message about argument 12. Rewording the failure text around the number breaks these tests.
    EXPECT_NE(std::string(failure.what()).find("argument " + std::to_string(failing_slot) + " "), std::string::npos)
        << failure.what();
  }
}

struct BindCase {
  const char* title;
  ArgumentSlots slots;
  // A plain number in a row is the slot, from 1 to 4, that the failure must name.
  BindOutcome outcome;
};

// Slots are judged from left to right and the first bad one is reported, so "12a" in slot 3 wins
// over an empty slot 4. Slot 1 is tested for emptiness before its trailing backslash goes: a lone
// backslash therefore binds to an empty path, while an empty slot fails.
TEST(BindArguments, BindsSlotsInOrder) {
  const BindCase cases[] = {
      {"base case", {"C:\\Data", "linkDown", "12", "3"}, Arguments("C:\\Data", "linkDown", 12, 3)},
      {"one trailing backslash removed", {"C:\\My Data\\", "x", "1", "2"}, Arguments("C:\\My Data", "x", 1, 2)},
      {"only one of two removed", {"C:\\Data\\\\", "x", "1", "2"}, Arguments("C:\\Data\\", "x", 1, 2)},
      {"drive root", {"C:\\", "x", "1", "2"}, Arguments("C:", "x", 1, 2)},
      {"a lone backslash gives an empty path", {"\\", "x", "1", "2"}, Arguments("", "x", 1, 2)},
      {"a slash is kept", {"/srv/data/", "x", "1", "2"}, Arguments("/srv/data/", "x", 1, 2)},
      {"trap type unchanged", {"p", " LinkDOWN\t", "1", "2"}, Arguments("p", " LinkDOWN\t", 1, 2)},
      {"blanks around numbers", {"p", "x", " 12 ", " 3"}, Arguments("p", "x", 12, 3)},
      {"signs, half and hex", {"p", "x", "-7", "&H1F"}, Arguments("p", "x", -7, 31)},
      {"range edges", {"p", "x", "-2147483648", "2147483647"}, Arguments("p", "x", -2147483648, 2147483647)},
      {"all empty fails at 1", {"", "", "", ""}, 1},
      {"empty slot 1 before a bad number", {"", "x", "abc", "3"}, 1},
      {"empty slot 2", {"p", "", "12", "3"}, 2},
      {"empty slot 3", {"p", "x", "", "3"}, 3},
      {"empty slot 4", {"p", "x", "12", ""}, 4},
      {"bad slot 3 before an empty slot 4", {"p", "x", "12a", ""}, 3},
      {"slot 3 out of range", {"p", "x", "2147483648", "3"}, 3},
      {"slot 4 with a fifth token", {"p", "x", "12", "3 7"}, 4},
      {"slot 4 only blanks", {"p", "x", "12", " "}, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    ExpectBind(c.slots, c.outcome);
  }
}

struct CommandLineCase {
  const char* title;
  std::string text;
  BindOutcome outcome;
};

// The two steps together, as the first stage runs them.
TEST(BindArguments, BindsWhatTheSplitterGives) {
  // Shows where splitting and binding meet. Two blanks before slot 4 leave " 3", which still reads
  // as 3, but two blanks after the path leave slot 2 empty and fail there. An unclosed quote puts
  // everything in slot 1, so the failure names slot 2.
  const CommandLineCase cases[] = {
      {"base case", "C:\\Data linkDown 12 3", Arguments("C:\\Data", "linkDown", 12, 3)},
      {"quoted path", "\"C:\\My Data\\\" linkDown 12 3", Arguments("C:\\My Data", "linkDown", 12, 3)},
      {"curly quotes, tab inside", kLeftQuote + "C:\\My\tData\\" + kRightQuote + " linkDown 12 3",
       Arguments("C:\\My\tData", "linkDown", 12, 3)},
      {"two blanks before slot 4", "C:\\Data linkDown 12  3", Arguments("C:\\Data", "linkDown", 12, 3)},
      {"trailing blank", "C:\\Data linkDown 12 3 ", Arguments("C:\\Data", "linkDown", 12, 3)},
      {"trailing tab", "C:\\Data linkDown 12 3\t", Arguments("C:\\Data", "linkDown", 12, 3)},
      {"trailing blank and quotes", "C:\\Data linkDown 12 3 \"\"", Arguments("C:\\Data", "linkDown", 12, 3)},
      {"quoted slot 3 with blanks", "C:\\Data linkDown \" 12 \" 3", Arguments("C:\\Data", "linkDown", 12, 3)},
      {"lone backslash path goes on", "\\ linkDown 12 3", Arguments("", "linkDown", 12, 3)},
      {"two blanks after the path", "C:\\Data  linkDown 12 3", 2},
      {"fifth token", "C:\\Data linkDown 12 3 7", 4},
      {"leading blank", " C:\\Data linkDown 12 3", 1},
      {"empty text", "", 1},
      {"three tokens", "C:\\Data linkDown 12", 4},
      {"unclosed quote", "\"C:\\Data linkDown 12 3", 2},
      {"empty quoted path", "\"\" linkDown 12 3", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // The split runs before ExpectBind is entered, so a RunFailure thrown by it is not mistaken
    // for the expected bind failure.
    ExpectBind(SplitArguments(c.text), c.outcome);
  }
}

struct ConversionCase {
  // A string rather than a char pointer, so that a case can hold a zero byte in the middle.
  std::string text;
  // Empty means the text is refused, which is distinct from a value of 0.
  std::optional<std::int32_t> value;
};

void ExpectConversions(std::initializer_list<ConversionCase> cases) {
  for (const auto& c : cases) {
    // The text itself serves as the title, with tabs and stray bytes made visible.
    SCOPED_TRACE("text \"" + Visible(c.text) + "\"");
    EXPECT_EQ(TextToInt32(c.text), c.value);
  }
}

constexpr std::int32_t kMax = 2147483647;
// Written as a subtraction because 2147483648, the number the minus sign would apply to, does not
// fit a 32-bit int.
constexpr std::int32_t kMin = -2147483647 - 1;

// Range is judged on the value, not on the number of digits, so a long run of leading zeros is
// fine. 4294967296 is 2^32, whose low 32 bits are all zero: it must be refused, not wrap to 0.
TEST(TextToInt32, ReadsDecimalsWithSignAndBlanks) {
  ExpectConversions({
      {"0", 0},
      {"12", 12},
      {"-7", -7},
      {"+7", 7},
      {"-0", 0},
      {"007", 7},
      {"00000000000000000000012", 12},
      {" 12 ", 12},
      {"\t12\t", 12},
      {" \t -7 \t ", -7},
      {"2147483647", kMax},
      {"+2147483647", kMax},
      {"-2147483648", kMin},
      {"-2147483647", -2147483647},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"4294967296", std::nullopt},
      {"99999999999999999999999999", std::nullopt},
  });
}

TEST(TextToInt32, RoundsHalvesToEvenOnTheDigits) {
  ExpectConversions({
      {"2.5", 2},
      {"3.5", 4},
      {"-2.5", -2},
      {"-3.5", -4},
      {"0.5", 0},
      {"-0.5", 0},
      {"1.5", 2},
      {"2.50000", 2},
      {"2.500001", 3},
      {"2.4999999999", 2},
      {"2.6", 3},
      {"-2.6", -3},
      {"7.0", 7},
      {"5.", 5},
      {".5", 0},
      {".6", 1},
      {"-.5", 0},
      {" 2.5 ", 2},
      // Beyond what a double holds: the digits alone decide.
      {"2147483646.5000000000000000000001", kMax},
      {"2.50000000000000001", 3},
      {"-0.00000000000000000000000000000000000000000000000000000000000000000000000000001", 0},
      {"2147483646.5", 2147483646},
      {"2147483647.4", kMax},
      {"2147483647.4999999999999999999", kMax},
      {"2147483647.5", std::nullopt},
      {"-2147483647.5", kMin},
      {"-2147483648.4", kMin},
      {"-2147483648.5", kMin},
      {"-2147483648.5000000000000000001", std::nullopt},
      {"-2147483648.6", std::nullopt},
  });
}

// The prefix and the digits may be in either case: &H1F is 16 + 15 = 31 and &O17 is 8 + 7 = 15.
// Blanks may stand around the whole but not inside it, and a sign or a fraction is refused.
TEST(TextToInt32, ReadsHexadecimalAndOctal) {
  ExpectConversions({
      {"&H1F", 31},
      {"&h1f", 31},
      {"&HfF", 255},
      {"&H0", 0},
      {"&H000000000000001F", 31},
      {" &H1F\t", 31},
      {"&H7FFFFFFF", kMax},
      {"&O17", 15},
      {"&o17", 15},
      {"&O17777777777", kMax},
      // A value that sets the top bit fails rather than turning negative.
      {"&H80000000", std::nullopt},
      {"&HFFFFFFFF", std::nullopt},
      {"&H100000000", std::nullopt},
      {"&O20000000000", std::nullopt},
      {"&O37777777777", std::nullopt},
      {"&H", std::nullopt},
      {"&O", std::nullopt},
      {"&HG", std::nullopt},
      {"&O8", std::nullopt},
      {"&H1F.5", std::nullopt},
      {"&H1FZ", std::nullopt},
      {"-&H1F", std::nullopt},
      {"+&H1F", std::nullopt},
      {"& H1F", std::nullopt},
      {"&H 1F", std::nullopt},
      {"&X1F", std::nullopt},
      {"&17", std::nullopt},
      {"&", std::nullopt},
  });
}

// At least one digit is required, and only blanks and tabs may surround the number, so a line
// break or a no-break space is refused. Exponents, grouping commas and currency signs are refused
// too. The last case has an explicit length of 3 because a plain literal would end at the zero
// byte and read as "1".
TEST(TextToInt32, RejectsEverythingElse) {
  ExpectConversions({
      {"", std::nullopt},
      {" ", std::nullopt},
      {"\t", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {".", std::nullopt},
      {"-.", std::nullopt},
      {"12a", std::nullopt},
      {"abc", std::nullopt},
      {"a12", std::nullopt},
      {"1 2", std::nullopt},
      {"1. 5", std::nullopt},
      {"1 .5", std::nullopt},
      {"- 7", std::nullopt},
      {"--7", std::nullopt},
      {"+-7", std::nullopt},
      {"7-", std::nullopt},
      {"(7)", std::nullopt},
      {"$7", std::nullopt},
      {"1e3", std::nullopt},
      {"0x1F", std::nullopt},
      {"1,000", std::nullopt},
      {"2,5", std::nullopt},
      {"1.2.3", std::nullopt},
      {"12\n", std::nullopt},
      {"\r12", std::nullopt},
      {kNoBreakSpace + "12", std::nullopt},
      {"\xEF\xBC\x91\xEF\xBC\x92", std::nullopt},  // fullwidth digits one and two
      {std::string("1\0" "2", 3), std::nullopt},
  });
}

}  // namespace
}  // namespace vorbaxen
