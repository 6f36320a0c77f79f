#pragma once

// The small protocol between the lookup and its isolated reader: each message
// is a 4-byte little-endian length and a body of that many bytes. A request's
// body starts with its Operation; a reply's with its Status, then the
// description of a failure or the result of the operation.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/text.h"
#include "lookup/report_database.h"
#include "lookup/table_rows.h"

namespace vorbaxen::reader_protocol {

enum class Operation : std::uint8_t {
  SetConnectionString = 1,
  Open,
  Execute,
  EndOfResult,
  CloseResult,
  CloseConnection,
  // The named columns of the current row at once, each with its value or
  // the failure to read it, so that reading a row costs one exchange. Only
  // the columns the lookup reads are asked for: nothing else of the table
  // leaves the reader.
  Row,
  // Every row of table VLAN: the one request that has many replies (see
  // StreamTableRows in reader_child.cpp).
  TableRows,
};

enum class Status : std::uint8_t { Done = 0, Failed = 1 };

// The longest text a value may carry over the channel: the most that one UDP
// datagram holds, so a longer one could never go out in a trap anyway. The
// reader sends the first kLongestText bytes of a longer text (cut where a
// character ends) together with the length it had.
inline constexpr std::size_t kLongestText = 65507;

// No message of a sound file comes near this: a row reply holds six values of
// at most kLongestText bytes each, and a request at most the connection text
// and the file name, each below the 128 KiB the system allows an argument.
// The parent reads no more than this of any reply, whatever length it claims.
inline constexpr std::size_t kMessageLimit = std::size_t{1} << 20;

// The most columns one Row request may name.
inline constexpr std::int32_t kLargestRowRequest = 16;

// Failure descriptions go over the channel as BoundDescription (core/text.h)
// gives them, from either side.

class MessageWriter {
 public:
  void U8(std::uint8_t value);
  void I32(std::int32_t value);
  void Text(std::string_view text);
  // A text value longer than kLongestText goes as its cut start and the
  // length it had.
  void Value(const ColumnValue& value);
  // Appends the body of another message to this one's.
  void Append(const MessageWriter& other) { body_ += other.body_; }
  std::size_t Size() const { return body_.size(); }
  // Empty again, keeping its room for the next message.
  void Clear() { body_.clear(); }
  // The whole message: length, then body.
  std::string Framed() const;
  // The same into a buffer that keeps its room from message to message.
  void FrameInto(std::string& message) const;

 private:
  std::string body_;
};

// Raised for a message that does not keep to the protocol.
class GarbledMessage : public std::runtime_error {
 public:
  explicit GarbledMessage(const std::string& what) : std::runtime_error(what) {}
};

// Reads a message body in place: the body must outlive the reader.
class MessageReader {
 public:
  explicit MessageReader(std::string_view body) : body_(body) {}
  std::uint8_t U8();
  std::int32_t I32();
  std::string Text();
  // The text in place, valid while the body is.
  std::string_view TextView();
  // A cut text comes back as a CutText with the length it had. Raises
  // GarbledMessage for a text value beyond kLongestText, or a cut one
  // that is not the start of a longer text.
  ColumnValue Value();
  // The same into a value that is read again and again: a text read into a
  // value that holds a text takes the room that text had.
  void ReadValue(ColumnValue& value);
  void ExpectEnd() const;
  // Passes over the rest of the body unread.
  void Skip() { position_ = body_.size(); }

 private:
  std::string_view Take(std::size_t count);
  // A value of any kind but a text, after its tag.
  ColumnValue OtherValue(std::uint8_t tag);
  std::string_view body_;
  std::size_t position_ = 0;
};

// A column's value or the failure to read it, as a reply carries it: a Status,
// then the value or the failure's description.
void WriteColumn(MessageWriter& message, const ColumnValue& value, const std::optional<std::string>& failure);
// Reads what WriteColumn wrote into the column, its name left as it is.
void ReadColumn(MessageReader& message, RowColumn& column);

// The body length in a message's first four bytes.
std::uint32_t BodyLength(const unsigned char* header);

}  // namespace vorbaxen::reader_protocol
