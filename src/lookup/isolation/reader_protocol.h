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
  // Every column of the current row at once, each with its value or the
  // failure to read it, so that reading a row costs one exchange.
  Row,
  // Every row of table VLAN: the one request that has many replies (see
  // StreamTableRows in reader_child.cpp).
  TableRows,
};

enum class Status : std::uint8_t { Done = 0, Failed = 1 };

// No honest message comes near this: the longest is a memo, which the reader
// bounds at 64 MiB of stored bytes (at most three times that as UTF-8).
inline constexpr std::size_t kMessageLimit = std::size_t{200} << 20;

class MessageWriter {
 public:
  void U8(std::uint8_t value);
  void I32(std::int32_t value);
  void Text(std::string_view text);
  void Value(const ColumnValue& value);
  // Appends the body of another message to this one's.
  void Append(const MessageWriter& other) { body_ += other.body_; }
  // The whole message: length, then body.
  std::string Framed() const;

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
  ColumnValue Value();
  void ExpectEnd() const;

 private:
  std::string_view Take(std::size_t count);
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
