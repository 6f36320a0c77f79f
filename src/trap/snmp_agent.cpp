#include "trap/snmp_agent.h"

#include <array>
#include <limits>
#include <string_view>

#include "core/run_failure.h"
#include "core/text.h"
#include "trap/ber.h"

namespace vorbaxen {

namespace {

// Decimal digits alone, at most the given value.
std::optional<std::uint32_t> DigitsAtMost(std::string_view text, std::uint32_t largest) {
  std::optional<std::uint32_t> value = ParseDigits(text);
  if (!value || *value > largest) return std::nullopt;
  return value;
}

// Four numbers 0 to 255 joined by points. A number with a leading zero is
// refused: readers of such addresses disagree on whether "010" is ten or
// eight, and we would rather refuse than send the wrong address.
std::optional<std::uint32_t> ParseIpv4Address(std::string_view text) {
  // One pass over the text: the check reads an address for every row of a
  // table. Each number is one to three digits, at most 255, with no leading
  // zero; exactly three points join the four.
  std::uint32_t address = 0;
  std::size_t position = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (position == text.size() || text[position] != '.') return std::nullopt;
      ++position;
    }
    std::size_t start = position;
    std::uint32_t value = 0;
    while (position < text.size() && text[position] >= '0' && text[position] <= '9' && position - start < 4) {
      value = value * 10 + static_cast<std::uint32_t>(text[position] - '0');
      ++position;
    }
    std::size_t digits = position - start;
    if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && text[start] == '0')) return std::nullopt;
    address = (address << 8) | value;
  }
  if (position != text.size()) return std::nullopt;
  return address;
}

// An optional minus sign, then decimal digits, within 32 bits.
std::optional<std::int32_t> ParseInteger32(std::string_view text) {
  bool negative = text.starts_with('-');
  std::optional<std::uint32_t> magnitude = ParseDigits(negative ? text.substr(1) : text);
  if (!magnitude) return std::nullopt;
  if (negative) {
    // The negative range reaches one further than the positive: 2147483648 is accepted with a
    // minus sign and refused without one.
    if (*magnitude > std::uint32_t{1} << 31) return std::nullopt;
    // Negated in 64 bits, because 2147483648 has no positive form in a signed 32-bit integer.
    return static_cast<std::int32_t>(-static_cast<std::int64_t>(*magnitude));
  }
  if (*magnitude > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
  return static_cast<std::int32_t>(*magnitude);
}

// Highest octet first, the order in which the address goes on the wire: 0x0A000005 becomes 10, 0,
// 0, 5. Shifting makes the result independent of the machine's byte order.
std::array<std::uint8_t, 4> AddressOctets(std::uint32_t address) {
  return {static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16),
          static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)};
}

[[noreturn]] void RefuseVariableOid(const std::string& text) {
  throw RunFailure("variable: \"" + text + "\" is not a valid object identifier");
}

std::vector<std::uint8_t> EncodedOid(const std::string& text) {
  std::optional<std::vector<std::uint32_t>> arcs = ber::ParseObjectIdentifier(text);
  if (!arcs) RefuseVariableOid(text);
  return ber::EncodeArcs(*arcs);
}

}  // namespace

// ---- TrapOid and the checks shared with the composing of many traps -------

TrapOid::TrapOid(std::string text) : text_(std::move(text)), contents_(EncodedOid(text_)) {}

std::uint32_t LastArc(const TrapOid& prefix, std::int64_t arc) {
  if (arc < 0 || arc > std::int64_t{UINT32_MAX}) RefuseVariableOid(prefix.Text() + "." + std::to_string(arc));
  return static_cast<std::uint32_t>(arc);
}

std::uint32_t AgentAddress(const std::string& text) {
  std::optional<std::uint32_t> address = ParseIpv4Address(text);
  if (!address) throw RunFailure("trap message: agent address \"" + text + "\" is not a dotted-decimal IPv4 address");
  return *address;
}

void RequireOneDatagram(std::size_t message_size) {
  if (message_size > kLargestDatagram) {
    throw RunFailure("agent: the trap takes " + std::to_string(message_size) + " octets, more than the " +
                     std::to_string(kLargestDatagram) + " of one UDP datagram");
  }
}

// ---- TrapVariable ----------------------------------------------------------

void TrapVariable::SetOid(const std::string& text) { oid_ = EncodedOid(text); }

void TrapVariable::SetOid(const TrapOid& prefix, std::int64_t last_arc) {
  const std::uint32_t arc = LastArc(prefix, last_arc);
  oid_.assign(prefix.Contents().begin(), prefix.Contents().end());
  ber::AppendArc(arc, oid_);
}

void TrapVariable::SetOid(const TrapOid& oid) { oid_.assign(oid.Contents().begin(), oid.Contents().end()); }

// Type and value may be set in either order. When the value came first it was stored unchecked, so
// a change to the integer type has to check it here.
void TrapVariable::SetTypeCode(std::int32_t code) {
  if (code != kTypeCodeInteger && code != kTypeCodeString) {
    throw RunFailure("variable: type code " + std::to_string(code) + " is not known");
  }
  // A text held only in part cannot be judged as a number, even if the part at hand is all digits.
  if (code == kTypeCodeInteger && whole_size_ != 0) {
    throw RunFailure("variable: a text of " + std::to_string(whole_size_) + " bytes is not a 32-bit integer");
  }
  if (code == kTypeCodeInteger && value_set_) {
    std::optional<std::int32_t> number = ParseInteger32(value_);
    if (!number) throw RunFailure("variable: value \"" + value_ + "\" is not a 32-bit integer");
    integer_value_ = *number;
  }
  type_code_ = code;
}

// While the type is still unset the text is kept as it is, and SetTypeCode parses it later if the
// type turns out to be integer.
void TrapVariable::SetValue(const std::string& text) {
  if (type_code_ == kTypeCodeInteger) {
    std::optional<std::int32_t> number = ParseInteger32(text);
    if (!number) throw RunFailure("variable: value \"" + text + "\" is not a 32-bit integer");
    integer_value_ = *number;
  }
  value_ = text;
  // Clears the size left by an earlier partial text; otherwise Tree would measure this value with
  // the old size.
  whole_size_ = 0;
  value_set_ = true;
}

void TrapVariable::SetValue(const std::string& text, std::uint64_t whole_size) {
  // A size no larger than the text means that the text is whole. This covers the 0 that
  // ComposeTrap passes for its integers; with 5 bytes at hand, sizes 0 and 5 are whole and 70000
  // is partial.
  if (whole_size <= text.size()) return SetValue(text);
  if (type_code_ == kTypeCodeInteger) {
    throw RunFailure("variable: a text of " + std::to_string(whole_size) + " bytes is not a 32-bit integer");
  }
  value_ = text;
  whole_size_ = whole_size;
  value_set_ = true;
}

// ---- VariableList ----------------------------------------------------------

void VariableList::Add(const TrapVariable& variable) { Add(TrapVariable(variable)); }

void VariableList::Add(TrapVariable&& variable) {
  // Checked before the move, so a refused variable is left intact with its caller. Tree relies on
  // this check and does not repeat it.
  if (!variable.IsComplete()) throw RunFailure("variable list: the variable lacks its identifier, type or value");
  // A trap has a handful of variables: one allocation for all of them.
  if (variables_.capacity() == 0) variables_.reserve(8);
  variables_.push_back(std::move(variable));
}

// ---- DestinationList -------------------------------------------------------

void DestinationList::Add(const std::string& text, std::int32_t number) {
  if (number != 0) throw RunFailure("destination list: the number " + std::to_string(number) + " is not taken");
  std::string_view view = text;
  // Split at the first colon. A second one stays in the port's text, as "162:1", and fails there
  // because it is not a digit.
  std::size_t colon = view.find(':');
  std::optional<std::uint32_t> address =
      colon == std::string_view::npos ? std::nullopt : ParseIpv4Address(view.substr(0, colon));
  std::optional<std::uint32_t> port =
      colon == std::string_view::npos ? std::nullopt : DigitsAtMost(view.substr(colon + 1), 65535);
  if (!address || !port || *port == 0) {
    throw RunFailure("destination list: \"" + text + "\" is not an IPv4 address, a colon and a port");
  }
  destinations_.push_back({*address, static_cast<std::uint16_t>(*port)});
}

// ---- TrapMessage -----------------------------------------------------------

void TrapMessage::SetMessageType(std::int32_t code) {
  // Since 0 is refused here, a message_type_ of 0 can stand for "not set" in Tree.
  if (code != kMessageTypeTrapV1) {
    throw RunFailure("trap message: message type " + std::to_string(code) + " is not sent by this agent");
  }
  message_type_ = code;
}

void TrapMessage::SetEnterprise(const std::string& text) {
  std::optional<std::vector<std::uint32_t>> arcs = ber::ParseObjectIdentifier(text);
  if (!arcs) throw RunFailure("trap message: enterprise \"" + text + "\" is not a valid object identifier");
  enterprise_ = ber::EncodeArcs(*arcs);
}

void TrapMessage::SetEnterprise(const TrapOid& enterprise) {
  enterprise_.assign(enterprise.Contents().begin(), enterprise.Contents().end());
}

void TrapMessage::SetGenericTrap(std::int32_t code) {
  if (code < 0 || code > 6) throw RunFailure("trap message: generic trap " + std::to_string(code) + " is not 0 to 6");
  generic_trap_ = code;
}

void TrapMessage::SetAgentAddress(const std::string& text) {
  agent_address_ = AgentAddress(text);
}

// The limit of one datagram is not applied here but in SnmpAgent::Datagram.
std::vector<std::uint8_t> TrapMessage::Encode(std::uint32_t time_stamp) const { return Tree(time_stamp).Encode(); }

ber::Element TrapMessage::Tree(std::uint32_t time_stamp) const {
  if (message_type_ != kMessageTypeTrapV1) throw RunFailure("trap message: no message type is set");
  if (enterprise_.empty()) throw RunFailure("trap message: no enterprise is set");
  if (!agent_address_) throw RunFailure("trap message: no agent address is set");

  std::vector<ber::Element> bindings;
  bindings.reserve(variables_.variables_.size());
  for (const TrapVariable& variable : variables_.variables_) {
    bindings.push_back(ber::Element::Sequence(
        ber::ElementList(ber::Element::ObjectIdentifierContents(variable.oid_),
                         variable.type_code_ == kTypeCodeInteger ? ber::Element::Integer(variable.integer_value_)
                         : variable.whole_size_ != 0
                             ? ber::Element::OctetStringWithoutContents(static_cast<std::size_t>(variable.whole_size_))
                             : ber::Element::OctetString(variable.value_))));
  }
  ber::Element message = ber::Element::Sequence(ber::ElementList(
      ber::Element::Integer(0),  // SNMP version 1
      ber::Element::OctetString(community_),
      ber::Element::Constructed(ber::kTagTrapPdu,
                                ber::ElementList(ber::Element::ObjectIdentifierContents(enterprise_),
                                                 ber::Element::IpAddress(AddressOctets(*agent_address_)),
                                                 ber::Element::Integer(generic_trap_),
                                                 ber::Element::Integer(specific_trap_),
                                                 ber::Element::TimeTicks(time_stamp),
                                                 ber::Element::Sequence(std::move(bindings))))));
  return message;
}

// ---- SnmpAgent -------------------------------------------------------------

void SnmpAgent::Open() {
  if (socket_.IsOpen()) throw RunFailure("agent: already open");
  socket_ = platform::UdpSocket::Open();
}

void SnmpAgent::Send() {
  if (!socket_.IsOpen()) throw RunFailure("agent: not open");
  // Sending to nobody would let the trap count as sent when it was not.
  if (destinations_.destinations_.empty()) throw RunFailure("agent: no destination to send to");
  std::vector<std::uint8_t> datagram = Datagram(platform::UptimeHundredths());
  for (const DestinationList::Destination& destination : destinations_.destinations_) {
    socket_.SendTo(destination.Address, destination.Port, datagram);
    sent_to_ = destination;
  }
}

void SnmpAgent::CheckDelivery() {
  if (!sent_to_ || !socket_.IsOpen() || !socket_.DeliveryRefused()) return;
  std::array<std::uint8_t, 4> octets = AddressOctets(sent_to_->Address);
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about a chain
  // of operator+ on these texts.
  std::string description = "nothing received the trap on ";
  for (std::size_t i = 0; i < octets.size(); ++i) {
    if (i > 0) description += '.';
    description += std::to_string(octets[i]);
  }
  description += ':';
  description += std::to_string(sent_to_->Port);
  description += " (connection refused): it was lost";
  throw RunFailure(description, RunFailure::Logged::WithDescription);
}

std::vector<std::uint8_t> SnmpAgent::Datagram(std::uint32_t time_stamp) const {
  // Measured before it is encoded: a trap that holds a text of which only the
  // start is at hand is too long for any datagram, and only its size is told.
  ber::Element message = trap_.Tree(time_stamp);
  RequireOneDatagram(message.EncodedSize());
  return message.Encode();
}

void SnmpAgent::Close() {
  if (!socket_.IsOpen()) throw RunFailure("agent: not open");
  socket_.Close();
}

}  // namespace vorbaxen
