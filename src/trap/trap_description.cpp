/*
 * Decodes an SNMP version-1 trap datagram into readable fields, and formats its octets and time
 * stamp as text. DescribeTrap goes down through the nested elements with one ElementReader for
 * each level, while the offsets it finds always count from the start of the datagram, so the value
 * helpers can read from the whole span. A mismatch at any level gives nullopt, so a caller gets a
 * complete description or none. MaskedHex needs the description of the same datagram, since it
 * takes the community's position from it.
 */
#include "trap/trap_description.h"

#include <cstdio>

#include "core/terminal_text.h"
#include "core/text.h"
#include "trap/ber.h"

namespace vorbaxen {

namespace {

// One element found in the octets: its identifier, and where its contents lie.
struct Found {
  std::uint8_t Tag = 0;
  std::size_t Offset = 0;  // of the contents, from the start of the datagram
  std::size_t Length = 0;
};

// Walks the elements of one level of the encoding, checking that each lies
// wholly inside its parent. Definite lengths only, as the encoder writes them.
class ElementReader {
 public:
  // The range runs from begin up to but not including end. It must satisfy begin <= end <=
  // all.size(), because the unsigned subtractions in Next would wrap otherwise.
  ElementReader(std::span<const std::uint8_t> all, std::size_t begin, std::size_t end)
      : all_(all), position_(begin), end_(end) {}

  // An element with another tag is consumed all the same, so this cannot be used to try one tag
  // after another.
  std::optional<Found> Next(std::uint8_t expected_tag) {
    std::optional<Found> found = Next();
    if (!found || found->Tag != expected_tag) return std::nullopt;
    return found;
  }

  std::optional<Found> Next() {
    if (end_ - position_ < 2) return std::nullopt;
    Found found;
    found.Tag = all_[position_++];
    std::uint8_t first = all_[position_++];
    // Below 0x80 the octet is the length itself. From 0x80 on, its low seven bits count the length
    // octets that follow: 0x82 0x01 0x2C means 300.
    if (first < 0x80) {
      found.Length = first;
    } else {
      std::size_t count = first & 0x7Fu;
      // A count of 0 would be the indefinite form, which is refused. More than four length octets
      // are refused too, so the length stays within 32 bits.
      if (count == 0 || count > 4 || end_ - position_ < count) return std::nullopt;
      for (std::size_t i = 0; i < count; ++i) found.Length = (found.Length << 8) | all_[position_++];
    }
    // Compared by subtraction, since position_ plus a large length could overflow where
    // std::size_t has 32 bits.
    if (end_ - position_ < found.Length) return std::nullopt;
    found.Offset = position_;
    position_ += found.Length;
    return found;
  }

  bool AtEnd() const { return position_ == end_; }

  // The new reader has its own position; this one already stands behind the element. Pass an
  // element that Next returned, as its bounds have been checked.
  ElementReader Inside(const Found& found) const { return {all_, found.Offset, found.Offset + found.Length}; }

 private:
  std::span<const std::uint8_t> all_;
  std::size_t position_;
  std::size_t end_;
};

// Reads big-endian two's complement of one to eight octets.
std::optional<std::int64_t> SignedValue(std::span<const std::uint8_t> all, const Found& found) {
  if (found.Length == 0 || found.Length > 8) return std::nullopt;
  // Starting with all ones extends the sign of a negative number: FF 7F gives -129, while 00 FF
  // starts from zero and gives 255.
  std::uint64_t value = (all[found.Offset] & 0x80u) ? ~std::uint64_t{0} : 0;
  for (std::size_t i = 0; i < found.Length; ++i) value = (value << 8) | all[found.Offset + i];
  return static_cast<std::int64_t>(value);
}

// Values from 2147483648 up need a leading zero octet: 00 FF FF FF FF is 4294967295, but FF FF FF
// FF reads as -1 and is refused.
std::optional<std::uint32_t> UnsignedValue(std::span<const std::uint8_t> all, const Found& found) {
  std::optional<std::int64_t> value = SignedValue(all, found);
  if (!value || *value < 0 || *value > 0xFFFFFFFFLL) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

std::optional<std::string> DottedIdentifier(std::span<const std::uint8_t> all, const Found& found) {
  std::string text;
  std::uint64_t arc = 0;
  bool first = true;
  for (std::size_t i = 0; i < found.Length; ++i) {
    std::uint8_t octet = all[found.Offset + i];
    // Seven bits per octet, with the high bit set on all but the last: 90 6C gives 16 * 128 + 108
    // = 2156.
    arc = (arc << 7) | (octet & 0x7Fu);
    // The first number holds two arcs as top * 40 + second, so it may exceed 32 bits by 80.
    // Checking at every octet also keeps the shift from overflowing 64 bits.
    if (arc > 0xFFFFFFFFULL + 80) return std::nullopt;
    if (octet & 0x80u) continue;
    if (first) {
      // 43 splits into 1 and 3. From 80 on the top arc is 2 however large the rest is, since only
      // under 0 and 1 is the second arc limited to 39.
      std::uint64_t top = arc < 40 ? 0 : arc < 80 ? 1 : 2;
      text += '.';
      text += std::to_string(top);
      text += '.';
      text += std::to_string(arc - top * 40);
      first = false;
    } else {
      text += '.';
      text += std::to_string(arc);
    }
    arc = 0;
  }
  // Refuses empty contents and a last arc that breaks off. Testing first before the octet matters:
  // with a length of 0 there is no last octet to look at.
  if (first || (all[found.Offset + found.Length - 1] & 0x80u)) return std::nullopt;
  return text;
}

// A view into the datagram, not a copy; it must not outlive the datagram's storage.
std::string_view Octets(std::span<const std::uint8_t> all, const Found& found) {
  return {reinterpret_cast<const char*>(all.data()) + found.Offset, found.Length};
}

}  // namespace

std::optional<TrapDescription> DescribeTrap(std::span<const std::uint8_t> datagram) {
  TrapDescription trap;
  ElementReader top(datagram, 0, datagram.size());
  std::optional<Found> message = top.Next(ber::kTagSequence);
  // Octets left over after the message make the whole datagram unacceptable.
  if (!message || !top.AtEnd()) return std::nullopt;

  ElementReader fields = top.Inside(*message);
  std::optional<Found> version = fields.Next(ber::kTagInteger);
  // Version 1 is encoded as 0. An unreadable number is refused here as well, because an empty
  // optional compares unequal to 0.
  if (!version || SignedValue(datagram, *version) != 0) return std::nullopt;
  std::optional<Found> community = fields.Next(ber::kTagOctetString);
  std::optional<Found> pdu = fields.Next(ber::kTagTrapPdu);
  if (!community || !pdu || !fields.AtEnd()) return std::nullopt;
  trap.CommunityOffset = community->Offset;
  trap.CommunityLength = community->Length;

  ElementReader header = fields.Inside(*pdu);
  std::optional<Found> enterprise = header.Next(ber::kTagObjectIdentifier);
  std::optional<Found> agent = header.Next(ber::kTagIpAddress);
  std::optional<Found> generic = header.Next(ber::kTagInteger);
  std::optional<Found> specific = header.Next(ber::kTagInteger);
  std::optional<Found> time_stamp = header.Next(ber::kTagTimeTicks);
  std::optional<Found> bindings = header.Next(ber::kTagSequence);
  // The six reads above may go on after a failed one, because Next never moves past its end; the
  // results are judged together here, before any is used.
  if (!enterprise || !agent || !generic || !specific || !time_stamp || !bindings || !header.AtEnd()) {
    return std::nullopt;
  }
  if (agent->Length != 4) return std::nullopt;

  std::optional<std::string> enterprise_text = DottedIdentifier(datagram, *enterprise);
  std::optional<std::int64_t> generic_value = SignedValue(datagram, *generic);
  std::optional<std::int64_t> specific_value = SignedValue(datagram, *specific);
  std::optional<std::uint32_t> time_value = UnsignedValue(datagram, *time_stamp);
  if (!enterprise_text || !generic_value || !specific_value || !time_value) return std::nullopt;
  trap.Enterprise = *enterprise_text;
  for (std::size_t i = 0; i < 4; ++i) {
    if (i > 0) trap.AgentAddress += '.';
    trap.AgentAddress += std::to_string(datagram[agent->Offset + i]);
  }
  trap.GenericTrap = *generic_value;
  trap.SpecificTrap = *specific_value;
  trap.TimeStamp = *time_value;

  ElementReader list = header.Inside(*bindings);
  while (!list.AtEnd()) {
    std::optional<Found> binding = list.Next(ber::kTagSequence);
    if (!binding) return std::nullopt;
    ElementReader pair = list.Inside(*binding);
    std::optional<Found> name = pair.Next(ber::kTagObjectIdentifier);
    // Read without an expected tag, as the value's type is decided below.
    std::optional<Found> value = pair.Next();
    if (!name || !value || !pair.AtEnd()) return std::nullopt;
    std::optional<std::string> oid = DottedIdentifier(datagram, *name);
    if (!oid) return std::nullopt;
    TrapBindingDescription described{*oid, ""};
    if (value->Tag == ber::kTagInteger) {
      std::optional<std::int64_t> number = SignedValue(datagram, *value);
      if (!number) return std::nullopt;
      described.Value = "INTEGER: " + std::to_string(*number);
    } else if (value->Tag == ber::kTagOctetString) {
      // A receiver names the type of a string only when it is not empty.
      described.Value = value->Length == 0 ? "\"\"" : "STRING: " + EscapeText(Octets(datagram, *value), Quoting::Double);
    } else {
      return std::nullopt;
    }
    trap.Bindings.push_back(std::move(described));
  }
  return trap;
}

// The community's octets are replaced before they are formatted, so their real values never enter
// the text.
std::string MaskedHex(std::span<const std::uint8_t> datagram, const TrapDescription& trap) {
  std::string text;
  text.reserve(datagram.size() * 3);
  for (std::size_t i = 0; i < datagram.size(); ++i) {
    // The first test keeps the subtraction from wrapping below zero. A community of length 0 masks
    // nothing.
    bool community = i >= trap.CommunityOffset && i - trap.CommunityOffset < trap.CommunityLength;
    std::uint8_t octet = community ? std::uint8_t{'*'} : datagram[i];
    if (i > 0) text += ' ';
    AppendHexOctet(text, octet);
  }
  return text;
}

std::string TimeTicksText(std::uint32_t hundredths) {
  // Hundredths in a day, an hour and a minute: 8640000, 360000 and 6000. The largest input,
  // 4294967295, gives 497 days, 2:27:52.95, which fits the buffer easily.
  std::uint32_t days = hundredths / 8'640'000;
  std::uint32_t hours = hundredths / 360'000 % 24;
  std::uint32_t minutes = hundredths / 6'000 % 60;
  std::uint32_t seconds = hundredths / 100 % 60;
  std::uint32_t rest = hundredths % 100;
  char text[96];
  if (days == 0) {
    std::snprintf(text, sizeof text, "Timeticks: (%u) %u:%02u:%02u.%02u", hundredths, hours, minutes, seconds, rest);
  } else {
    std::snprintf(text, sizeof text, "Timeticks: (%u) %u day%s, %u:%02u:%02u.%02u", hundredths, days,
                  days == 1 ? "" : "s", hours, minutes, seconds, rest);
  }
  return text;
}

}  // namespace vorbaxen
