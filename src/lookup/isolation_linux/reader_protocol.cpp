/*
 * Turns column values and plain fields into the bytes of a message and back again. MessageWriter
 * gathers a body, and FrameInto puts its length in front; MessageReader walks a received body from
 * one position, which Take moves forward after checking that enough bytes are left. Plain fields
 * carry no mark of their kind, so a body must be read in exactly the order it was written, while a
 * column value starts with a tag that tells its kind. What breaks the format raises
 * GarbledMessage.
 */
#include "lookup/isolation_linux/reader_protocol.h"

#include <bit>
#include <cstring>

#include "core/little_endian.h"

namespace vorbaxen::reader_protocol {

namespace {

// These numbers travel as the first byte of a value, so both ends must agree on them. A new kind
// needs a branch in MessageWriter::Value and a case in MessageReader::OtherValue.
enum class ValueTag : std::uint8_t {
  Null = 0,
  Text = 1,
  Integer = 2,
  Fraction = 3,
  Truth = 4,
  Date = 5,
  Decimal = 6,
  // The start of a text longer than kLongestText, after the length it had.
  CutText = 7,
};

// The most places a decimal number has: a Single's smallest value has 45.
constexpr std::int32_t kLargestDecimalScale = 64;

// Appended whole rather than a byte at a time: the reader writes a few of
// these for every value of a table.
void AppendU32(std::string& out, std::uint32_t value) {
  // Lowest byte first whatever the machine's own order: 258 goes out as 02 01 00 00.
  char bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  out.append(bytes, sizeof bytes);
}

void AppendU64(std::string& out, std::uint64_t value) {
  char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  out.append(bytes, sizeof bytes);
}

const std::uint8_t* Bytes(std::string_view bytes) { return reinterpret_cast<const std::uint8_t*>(bytes.data()); }

}  // namespace

void MessageWriter::U8(std::uint8_t value) { body_ += static_cast<char>(value); }

void MessageWriter::I32(std::int32_t value) { AppendU32(body_, static_cast<std::uint32_t>(value)); }

void MessageWriter::Text(std::string_view text) {
  // No limit is applied here: Value cuts long texts, and failure descriptions are bounded before
  // they come.
  AppendU32(body_, static_cast<std::uint32_t>(text.size()));
  body_ += text;
}

void MessageWriter::Value(const ColumnValue& value) {
  // The kinds a table holds most, texts that fit and integers, with their
  // tag and length in one append: the reader writes a few million of them.
  if (const auto* text = std::get_if<std::string>(&value); text != nullptr && text->size() <= kLongestText) {
    // The same bytes that U8 and Text would give, so "abc" becomes 01 03 00 00 00 and then its
    // three letters.
    char head[5] = {static_cast<char>(ValueTag::Text)};
    for (int i = 0; i < 4; ++i) head[1 + i] = static_cast<char>((text->size() >> (8 * i)) & 0xFF);
    body_.append(head, sizeof head);
    body_ += *text;
    return;
  }
  if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    char bytes[9] = {static_cast<char>(ValueTag::Integer)};
    for (int i = 0; i < 8; ++i) bytes[1 + i] = static_cast<char>((static_cast<std::uint64_t>(*integer) >> (8 * i)) & 0xFF);
    body_.append(bytes, sizeof bytes);
    return;
  }
  if (std::holds_alternative<NullValue>(value)) {
    U8(static_cast<std::uint8_t>(ValueTag::Null));
  } else if (const auto* text = std::get_if<std::string>(&value)) {
    if (text->size() > kLongestText) {
      // The whole length goes first, in 64 bits, then the start as an ordinary text: of 70000
      // bytes, the number 70000 and at most the first 65507 bytes are sent.
      U8(static_cast<std::uint8_t>(ValueTag::CutText));
      AppendU64(body_, text->size());
      Text(std::string_view(*text).substr(0, CharacterBoundary(*text, kLongestText)));
    } else {
      U8(static_cast<std::uint8_t>(ValueTag::Text));
      Text(*text);
    }
  } else if (const auto* cut = std::get_if<CutText>(&value)) {
    // A text that was cut earlier is passed on with the length it first had, not the length of its
    // start.
    U8(static_cast<std::uint8_t>(ValueTag::CutText));
    AppendU64(body_, cut->WholeSize);
    Text(cut->Start);
  } else if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    U8(static_cast<std::uint8_t>(ValueTag::Integer));
    AppendU64(body_, static_cast<std::uint64_t>(*integer));
  } else if (const auto* fraction = std::get_if<double>(&value)) {
    U8(static_cast<std::uint8_t>(ValueTag::Fraction));
    // The bit pattern is sent rather than a printed number, so the other end gets exactly the same
    // double.
    AppendU64(body_, std::bit_cast<std::uint64_t>(*fraction));
  } else if (const auto* decimal = std::get_if<DecimalNumber>(&value)) {
    U8(static_cast<std::uint8_t>(ValueTag::Decimal));
    U8(decimal->Negative ? 1 : 0);
    I32(decimal->Scale);
    Text(decimal->Digits);
  } else if (const auto* truth = std::get_if<bool>(&value)) {
    U8(static_cast<std::uint8_t>(ValueTag::Truth));
    U8(*truth ? 1 : 0);
  } else {
    // The one kind left by now; std::get would raise std::bad_variant_access for a kind that has
    // no branch above.
    const auto& date = std::get<DateTime>(value);
    U8(static_cast<std::uint8_t>(ValueTag::Date));
    for (int part : {date.Year, date.Month, date.Day, date.Hour, date.Minute, date.Second}) I32(part);
  }
}

std::string MessageWriter::Framed() const {
  std::string message;
  FrameInto(message);
  return message;
}

// The length counts the body alone, so a body of 5 bytes makes a message of 9. The body is left as
// it was, and can be framed again.
void MessageWriter::FrameInto(std::string& message) const {
  message.clear();
  AppendU32(message, static_cast<std::uint32_t>(body_.size()));
  message += body_;
}

std::string_view MessageReader::Take(std::size_t count) {
  // Compared by subtraction, since position_ never passes the end, whereas position_ + count could
  // wrap around for a huge count. With 10 bytes and position 8, asking for 4 raises, and the
  // position stays at 8.
  if (body_.size() - position_ < count) throw GarbledMessage("the message ends early");
  std::string_view part = body_.substr(position_, count);
  position_ += count;
  return part;
}

std::uint8_t MessageReader::U8() { return static_cast<std::uint8_t>(Take(1)[0]); }

std::int32_t MessageReader::I32() { return static_cast<std::int32_t>(ReadLittle32(Bytes(Take(4)))); }

std::string MessageReader::Text() { return std::string(TextView()); }

std::string_view MessageReader::TextView() {
  // The claimed length is checked by Take before a byte is copied, so a false one costs no memory.
  auto length = static_cast<std::size_t>(ReadLittle32(Bytes(Take(4))));
  return Take(length);
}

ColumnValue MessageReader::Value() {
  ColumnValue value;
  ReadValue(value);
  return value;
}

void MessageReader::ReadValue(ColumnValue& value) {
  // Texts are the most of what a table holds: read in place, without a
  // text of their own on the way.
  std::uint8_t tag = U8();
  if (static_cast<ValueTag>(tag) == ValueTag::Text) {
    std::string_view text = TextView();
    if (text.size() > kLongestText) throw GarbledMessage("a text of " + std::to_string(text.size()) + " bytes");
    if (auto* held = std::get_if<std::string>(&value)) {
      held->assign(text);
    } else {
      value.emplace<std::string>(text);
    }
    return;
  }
  // So are integers, which need no value of their own on the way either.
  if (static_cast<ValueTag>(tag) == ValueTag::Integer) {
    value.emplace<std::int64_t>(static_cast<std::int64_t>(ReadLittle64(Bytes(Take(8)))));
    return;
  }
  // If OtherValue raises, the assignment never happens and value keeps what it held.
  value = OtherValue(tag);
}

ColumnValue MessageReader::OtherValue(std::uint8_t tag) {
  switch (static_cast<ValueTag>(tag)) {
    case ValueTag::Null:
      return NullValue{};
    case ValueTag::Text:
    case ValueTag::Integer:
      break;  // read in place by ReadValue
    case ValueTag::CutText: {
      // A start of 65504 to 65507 bytes is accepted and one of 65503 is refused. So is a whole
      // length of 65507 or less, since such a text would have gone uncut.
      std::uint64_t whole_size = ReadLittle64(Bytes(Take(8)));
      std::string text = Text();
      // A cut text ends at most three bytes short of the limit, where a
      // character would have gone past it.
      if (whole_size <= kLongestText || text.size() > kLongestText || text.size() + 3 < kLongestText) {
        throw GarbledMessage("a cut text of " + std::to_string(text.size()) + " bytes out of " +
                             std::to_string(whole_size));
      }
      return CutText{std::move(text), whole_size};
    }
    case ValueTag::Fraction:
      return std::bit_cast<double>(ReadLittle64(Bytes(Take(8))));
    case ValueTag::Decimal: {
      // The checks below run from left to right, so MakeDecimal is only given a scale from 0 to 64
      // and a text of one or more digits.
      std::uint8_t negative = U8();
      std::int32_t scale = I32();
      std::string digits = Text();
      // Only the shortest form is ever sent, and a Single needs at most some
      // fifty places.
      if (negative > 1 || scale < 0 || scale > kLargestDecimalScale || digits.empty() ||
          digits.find_first_not_of("0123456789") != std::string::npos ||
          MakeDecimal(negative == 1, digits, scale) != DecimalNumber{negative == 1, digits, scale}) {
        throw GarbledMessage("a decimal number that is not in its shortest form");
      }
      return DecimalNumber{negative == 1, digits, scale};
    }
    case ValueTag::Truth: {
      std::uint8_t truth = U8();
      // Only 0 and 1 are written, so another byte means the two ends have lost step.
      if (truth > 1) throw GarbledMessage("a truth value of " + std::to_string(truth));
      return truth == 1;
    }
    case ValueTag::Date: {
      // Separate statements keep the reads in the order Value writes the parts.
      DateTime date;
      date.Year = I32();
      date.Month = I32();
      date.Day = I32();
      date.Hour = I32();
      date.Minute = I32();
      date.Second = I32();
      if (date.Month < 1 || date.Month > 12 || date.Day < 1 || date.Day > 31 || date.Hour < 0 || date.Hour > 23 ||
          date.Minute < 0 || date.Minute > 59 || date.Second < 0 || date.Second > 59) {
        throw GarbledMessage("a date with parts out of range");
      }
      return date;
    }
  }
  // A byte that is no ValueTag, such as 9, matches no case and ends up here.
  throw GarbledMessage("a value of unknown kind " + std::to_string(tag));
}

void MessageReader::ExpectEnd() const {
  // Bytes left after the last field mean that writer and reader disagree on the layout.
  if (position_ != body_.size()) throw GarbledMessage("the message carries " + std::to_string(body_.size() - position_) + " bytes too many");
}

// The header must hold four bytes. The length comes back unchecked, so the caller has to hold it
// against kMessageLimit before making room for the body, as ServeUntilClosed does.
std::uint32_t BodyLength(const unsigned char* header) { return ReadLittle32(header); }

void WriteColumn(MessageWriter& message, const ColumnValue& value, const std::optional<std::string>& failure) {
  // A failure takes the place of the value, which is then not sent.
  if (failure) {
    message.U8(static_cast<std::uint8_t>(Status::Failed));
    message.Text(BoundDescription(*failure));
  } else {
    message.U8(static_cast<std::uint8_t>(Status::Done));
    message.Value(value);
  }
}

void ReadColumn(MessageReader& message, RowColumn& column) {
  std::uint8_t status = message.U8();
  if (status == static_cast<std::uint8_t>(Status::Done)) {
    message.ReadValue(column.Value);
    // The column may be used for row after row, so the failure of an earlier row has to go.
    column.Failure.reset();
  } else if (status == static_cast<std::uint8_t>(Status::Failed)) {
    // Likewise, an earlier row's value must not stand beside this failure.
    column.Value = NullValue{};
    column.Failure = message.Text();
  } else {
    throw GarbledMessage("a column of unknown status " + std::to_string(status));
  }
}

}  // namespace vorbaxen::reader_protocol
