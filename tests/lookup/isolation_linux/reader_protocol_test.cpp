/*
 * Checks that column values survive the trip through a MessageWriter and a MessageReader, that
 * malformed bodies raise GarbledMessage, and how the time limit for reading a whole table grows
 * with file size. The round-trip tests write values, strip the frame, read the body back in the
 * same order and then call ExpectEnd, so a reader that takes too few bytes fails as surely as one
 * that returns a wrong value. The body has to outlive its reader.
 */
#include "lookup/isolation_linux/reader_protocol.h"

#include "lookup/isolation_linux/isolated_report_database.h"

#include <gtest/gtest.h>

namespace vorbaxen::reader_protocol {
namespace {

// Framed() puts four bytes before the body, and MessageReader expects the body without them.
std::string BodyOf(const MessageWriter& writer) { return writer.Framed().substr(4); }

TEST(ReaderProtocol, EveryKindOfValueComesBackAsItWent) {
  // Neighbours that could be confused are here on purpose: Null beside empty text, truth values
  // beside numbers. Equality covers the kind as well as the content.
  ColumnValue values[] = {NullValue{}, std::string("link \xF0\x9F\x94\x97"), std::string(""), std::int64_t{-32768},
                          2.5, true, false, DateTime{2024, 6, 1, 12, 34, 56},
                          MakeDecimal(true, "9999999999999999999999999999", 28), DecimalNumber{}};
  MessageWriter writer;
  for (const ColumnValue& value : values) writer.Value(value);
  std::string body = BodyOf(writer);
  MessageReader reader(body);
  for (const ColumnValue& value : values) EXPECT_EQ(reader.Value(), value);
  EXPECT_NO_THROW(reader.ExpectEnd());
}

// One value read again and again, as the rows of a table are read into the
// values of the row before: each comes back as itself, whatever it held.
TEST(ReaderProtocol, AValueReadIntoTheValueBeforeIsItselfWhateverThatHeld) {
  // The order is the test: long text shrinks to short and then empty, text gives way to Null and
  // returns, and plain text follows a cut one, so leftovers of the earlier value would show.
  ColumnValue values[] = {std::string(100, 'x'), std::string("short"), std::string(""), NullValue{},
                          std::string("after Null"), std::int64_t{7}, std::string(40, 'y'),
                          CutText{std::string(kLongestText, 'c'), kLongestText + 9}, std::string("after a cut"),
                          DateTime{2024, 6, 1, 12, 34, 56}};
  MessageWriter writer;
  for (const ColumnValue& value : values) writer.Value(value);
  std::string body = BodyOf(writer);
  MessageReader reader(body);
  // Declared outside the loop so that each read meets the previous value; a fresh variable per
  // turn would test nothing beyond Value().
  ColumnValue read;
  for (const ColumnValue& value : values) {
    reader.ReadValue(read);
    EXPECT_EQ(read, value);
  }
  EXPECT_NO_THROW(reader.ExpectEnd());
}

// A text longer than a datagram goes as its start, cut where a character
// ends; one that fits goes whole.
TEST(ReaderProtocol, ATextBeyondOneDatagramTravelsAsItsStartCutWhereACharacterEnds) {
  const std::string two_byte_character = "\xC3\xA9";
  // The limit of 65,507 is odd, so two-byte characters fill only 65,506 bytes: 32,753 whole
  // characters, with the next one left out entirely.
  std::string of_characters;
  while (of_characters.size() < 70000) of_characters += two_byte_character;
  struct Case {
    const char* title;
    std::string text;
    ColumnValue expected;
  } cases[] = {
      {"65,507 bytes go whole", std::string(kLongestText, 'a'), std::string(kLongestText, 'a')},
      {"65,508 bytes are cut by one", std::string(kLongestText + 1, 'a'),
       CutText{std::string(kLongestText, 'a'), kLongestText + 1}},
      {"two-byte characters end one byte short", of_characters,
       CutText{of_characters.substr(0, kLongestText - 1), of_characters.size()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    MessageWriter writer;
    writer.Value(c.text);
    std::string body = BodyOf(writer);
    // A cut text adds 13 bytes to its start: one for the kind, eight for the full length and four
    // for the length of what follows.
    EXPECT_LE(body.size(), kLongestText + 16);
    MessageReader reader(body);
    ColumnValue value = reader.Value();
    EXPECT_EQ(value, c.expected);
    EXPECT_NO_THROW(reader.ExpectEnd());
    // What the parent received goes on unchanged, as the lookup's own tests
    // hand values over.
    MessageWriter again;
    // For a cut text the full length must be carried over from the value, since it can no longer
    // be counted from the shortened text.
    again.Value(value);
    EXPECT_EQ(BodyOf(again), body);
  }
}

TEST(ReaderProtocol, GarbledMessagesAreRecognised) {
  // The bodies holding zero bytes need their explicit lengths, or the string would end at the
  // first zero. A decimal is kind 6, one byte, a four-byte scale, a four-byte digit count and the
  // digits, low byte first: "50" at scale 1 is 5.0, whose shortest form is 5 at scale 0.
  struct Case {
    const char* title;
    std::string body;
  } cases[] = {
      {"unknown kind of value", std::string("\x09", 1)},
      {"text longer than the message", std::string("\x01\xFF\x00\x00\x00" "ab", 7)},
      {"truth value of 2", std::string("\x04\x02", 2)},
      {"integer cut short", std::string("\x02\x01\x02", 3)},
      {"decimal with a digit that is none", std::string("\x06\x00\x00\x00\x00\x00\x01\x00\x00\x00x", 11)},
      {"decimal not in its shortest form", std::string("\x06\x00\x01\x00\x00\x00\x02\x00\x00\x00" "50", 12)},
      {"decimal with a negative scale", std::string("\x06\x00\xFF\xFF\xFF\xFF\x01\x00\x00\x00" "5", 11)},
      {"text beyond the longest a value carries", [] {
         MessageWriter writer;
         // Text() writes the true length and every byte, so only the limit itself can make the
         // reader refuse this body.
         writer.Text(std::string(kLongestText + 1, 'x'));
         return "\x01" + BodyOf(writer);
       }()},
      {"cut text far shorter than the limit", [] {
         // The eight bytes after the kind are the full length, low byte first: 0x40000000. A real
         // cut keeps nearly 65,507 bytes, so three cannot be the start of such a text.
         std::string body("\x07\x00\x00\x00\x40\x00\x00\x00\x00", 9);  // claims 1 GB
         MessageWriter writer;
         writer.Text("abc");
         return body + BodyOf(writer);
       }()},
      {"date with month 13", [] {
         MessageWriter writer;
         writer.Value(DateTime{2024, 1, 1, 0, 0, 0});
         std::string body = BodyOf(writer);
         // Byte 5 holds the month; the rest stays a valid date, so nothing else can cause the
         // refusal.
         body[5] = 13;
         return body;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    MessageReader reader(c.body);
    EXPECT_THROW(reader.Value(), GarbledMessage);
  }
  const std::string two_nulls("\x00\x00", 2);  // the reader only views its body
  MessageReader extra(two_nulls);
  // Takes the first Null and leaves one byte over, which ExpectEnd must reject.
  extra.Value();
  EXPECT_THROW(extra.ExpectEnd(), GarbledMessage);
}

TEST(WholeTableTimeLimit, TenSecondsAndOneMoreForEveryFiftyMebibytes) {
  struct Case {
    const char* title;
    std::uint64_t file_size;
    long long seconds;
  };
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  const Case cases[] = {
      {"an empty file", 0, 10},
      {"a byte short of 50 MiB", 50 * kMiB - 1, 10},
      {"50 MiB", 50 * kMiB, 11},
      {"the million rows of 130 MiB", 130 * kMiB, 12},
      {"1 GiB", 1024 * kMiB, 30},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.title);
    // Only full steps of 50 MiB count: 130 MiB holds two, giving 10 + 2 = 12 seconds, and 1024 MiB
    // holds twenty, giving 30.
    EXPECT_EQ(WholeTableTimeLimit(row.file_size), std::chrono::seconds(row.seconds));
  }
}

}  // namespace
}  // namespace vorbaxen::reader_protocol
