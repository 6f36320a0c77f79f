/*
 * Checks the message format in memory, with no reader process or channel. Values written by
 * MessageWriter are framed, stripped of their length prefix and read back by MessageReader in the
 * same order. Hand-made bodies then show that malformed values and leftover octets raise
 * GarbledMessage.
 */
#include "lookup/isolation/reader_protocol.h"

#include <gtest/gtest.h>

namespace vorbaxen::reader_protocol {
namespace {

// Drops the four length octets that Framed puts first, since MessageReader is given the body
// alone.
std::string BodyOf(const MessageWriter& writer) { return writer.Framed().substr(4); }

TEST(ReaderProtocol, EveryKindOfValueComesBackAsItWent) {
  ColumnValue values[] = {NullValue{}, std::string("link \xF0\x9F\x94\x97"), std::string(""), std::int64_t{-32768},
                          2.5, true, false, DateTime{2024, 6, 1, 12, 34, 56},
                          MakeDecimal(true, "9999999999999999999999999999", 28), DecimalNumber{}};
  MessageWriter writer;
  // All values share one message, so one that reads too few or too many octets also upsets those
  // after it.
  for (const ColumnValue& value : values) writer.Value(value);
  std::string body = BodyOf(writer);
  MessageReader reader(body);
  for (const ColumnValue& value : values) EXPECT_EQ(reader.Value(), value);
  EXPECT_NO_THROW(reader.ExpectEnd());
}

TEST(ReaderProtocol, GarbledMessagesAreRecognised) {
  struct Case {
    const char* title;
    // The literals are passed with their length, as a zero octet would otherwise end them early.
    std::string body;
  } cases[] = {
      {"unknown kind of value", std::string("\x09", 1)},
      {"text longer than the message", std::string("\x01\xFF\x00\x00\x00" "ab", 7)},
      {"truth value of 2", std::string("\x04\x02", 2)},
      {"integer cut short", std::string("\x02\x01\x02", 3)},
      {"decimal with a digit that is none", std::string("\x06\x00\x00\x00\x00\x00\x01\x00\x00\x00x", 11)},
      {"decimal not in its shortest form", std::string("\x06\x00\x01\x00\x00\x00\x02\x00\x00\x00" "50", 12)},
      {"decimal with a negative scale", std::string("\x06\x00\xFF\xFF\xFF\xFF\x01\x00\x00\x00" "5", 11)},
      {"date with month 13", [] {
         MessageWriter writer;
         writer.Value(DateTime{2024, 1, 1, 0, 0, 0});
         std::string body = BodyOf(writer);
         // Octet 5 is the month; the rest stays a sound date.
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
  // Takes one of the two nulls, leaving an octet for ExpectEnd to refuse.
  extra.Value();
  EXPECT_THROW(extra.ExpectEnd(), GarbledMessage);
}

}  // namespace
}  // namespace vorbaxen::reader_protocol
