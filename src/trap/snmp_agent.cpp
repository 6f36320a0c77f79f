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
  std::uint32_t address = 0;
  std::size_t start = 0;
  for (int part = 0; part < 4; ++part) {
    std::size_t end = text.find('.', start);
    if ((part < 3) != (end != std::string_view::npos)) return std::nullopt;
    std::string_view number = text.substr(start, part < 3 ? end - start : std::string_view::npos);
    if (number.size() > 1 && number.front() == '0') return std::nullopt;
    std::optional<std::uint32_t> value = DigitsAtMost(number, 255);
    if (!value) return std::nullopt;
    address = (address << 8) | *value;
    start = end + 1;
  }
  return address;
}

// An optional minus sign, then decimal digits, within 32 bits.
std::optional<std::int32_t> ParseInteger32(std::string_view text) {
  bool negative = text.starts_with('-');
  std::optional<std::uint32_t> magnitude = ParseDigits(negative ? text.substr(1) : text);
  if (!magnitude) return std::nullopt;
  if (negative) {
    if (*magnitude > std::uint32_t{1} << 31) return std::nullopt;
    return static_cast<std::int32_t>(-static_cast<std::int64_t>(*magnitude));
  }
  if (*magnitude > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
  return static_cast<std::int32_t>(*magnitude);
}

std::array<std::uint8_t, 4> AddressOctets(std::uint32_t address) {
  return {static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16),
          static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)};
}

}  // namespace

// ---- TrapVariable ----------------------------------------------------------

void TrapVariable::SetOid(const std::string& text) {
  std::optional<std::vector<std::uint32_t>> arcs = ber::ParseObjectIdentifier(text);
  if (!arcs) throw RunFailure("variable: \"" + text + "\" is not a valid object identifier");
  arcs_ = std::move(*arcs);
}

void TrapVariable::SetTypeCode(std::int32_t code) {
  if (code != kTypeCodeInteger && code != kTypeCodeString) {
    throw RunFailure("variable: type code " + std::to_string(code) + " is not known");
  }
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

void TrapVariable::SetValue(const std::string& text) {
  if (type_code_ == kTypeCodeInteger) {
    std::optional<std::int32_t> number = ParseInteger32(text);
    if (!number) throw RunFailure("variable: value \"" + text + "\" is not a 32-bit integer");
    integer_value_ = *number;
  }
  value_ = text;
  whole_size_ = 0;
  value_set_ = true;
}

void TrapVariable::SetValue(const std::string& text, std::uint64_t whole_size) {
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
  if (!variable.IsComplete()) throw RunFailure("variable list: the variable lacks its identifier, type or value");
  // A trap has a handful of variables: one allocation for all of them.
  if (variables_.capacity() == 0) variables_.reserve(8);
  variables_.push_back(std::move(variable));
}

// ---- DestinationList -------------------------------------------------------

void DestinationList::Add(const std::string& text, std::int32_t number) {
  if (number != 0) throw RunFailure("destination list: the number " + std::to_string(number) + " is not taken");
  std::string_view view = text;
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
  if (code != kMessageTypeTrapV1) {
    throw RunFailure("trap message: message type " + std::to_string(code) + " is not sent by this agent");
  }
  message_type_ = code;
}

void TrapMessage::SetEnterprise(const std::string& text) {
  std::optional<std::vector<std::uint32_t>> arcs = ber::ParseObjectIdentifier(text);
  if (!arcs) throw RunFailure("trap message: enterprise \"" + text + "\" is not a valid object identifier");
  enterprise_ = std::move(*arcs);
}

void TrapMessage::SetGenericTrap(std::int32_t code) {
  if (code < 0 || code > 6) throw RunFailure("trap message: generic trap " + std::to_string(code) + " is not 0 to 6");
  generic_trap_ = code;
}

void TrapMessage::SetAgentAddress(const std::string& text) {
  std::optional<std::uint32_t> address = ParseIpv4Address(text);
  if (!address) throw RunFailure("trap message: agent address \"" + text + "\" is not a dotted-decimal IPv4 address");
  agent_address_ = *address;
}

std::vector<std::uint8_t> TrapMessage::Encode(std::uint32_t time_stamp) const { return Tree(time_stamp).Encode(); }

ber::Element TrapMessage::Tree(std::uint32_t time_stamp) const {
  if (message_type_ != kMessageTypeTrapV1) throw RunFailure("trap message: no message type is set");
  if (enterprise_.empty()) throw RunFailure("trap message: no enterprise is set");
  if (!agent_address_) throw RunFailure("trap message: no agent address is set");

  std::vector<ber::Element> bindings;
  bindings.reserve(variables_.variables_.size());
  for (const TrapVariable& variable : variables_.variables_) {
    bindings.push_back(ber::Element::Sequence(ber::ElementList(
        ber::Element::ObjectIdentifier(variable.arcs_),
        variable.type_code_ == kTypeCodeInteger ? ber::Element::Integer(variable.integer_value_)
        : variable.whole_size_ != 0 ? ber::Element::OctetStringOfSize(static_cast<std::size_t>(variable.whole_size_))
                                    : ber::Element::OctetString(variable.value_))));
  }
  ber::Element message = ber::Element::Sequence(ber::ElementList(
      ber::Element::Integer(0),  // SNMP version 1
      ber::Element::OctetString(community_),
      ber::Element::Constructed(ber::kTagTrapPdu,
                                ber::ElementList(ber::Element::ObjectIdentifier(enterprise_),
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
  std::string destination;
  for (std::uint8_t octet : octets) destination += (destination.empty() ? "" : ".") + std::to_string(octet);
  destination += ":" + std::to_string(sent_to_->Port);
  throw RunFailure("nothing received the trap on " + destination + " (connection refused): it was lost",
                   RunFailure::Logged::WithDescription);
}

std::vector<std::uint8_t> SnmpAgent::Datagram(std::uint32_t time_stamp) const {
  // Measured before it is encoded: a trap that holds a text of which only the
  // start is at hand is too long for any datagram, and only its size is told.
  ber::Element message = trap_.Tree(time_stamp);
  std::size_t size = message.EncodedSize();
  if (size > kLargestDatagram) {
    throw RunFailure("agent: the trap takes " + std::to_string(size) + " octets, more than the " +
                     std::to_string(kLargestDatagram) + " of one UDP datagram");
  }
  return message.Encode();
}

void SnmpAgent::Close() {
  if (!socket_.IsOpen()) throw RunFailure("agent: not open");
  socket_.Close();
}

}  // namespace vorbaxen
