#pragma once

// The trap read back from its datagram, for people: the fields in the style of
// a receiver's numeric output, and the octets in hex. Read from the encoded
// octets rather than from what was handed to the agent, so that what is shown
// is what the wire carries.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorbaxen {

struct TrapBindingDescription {
  std::string Oid;    // with a leading point: ".1.3.6.1.2.1.2.2.1.1.3"
  std::string Value;  // "INTEGER: 3", "STRING: \"Fa0/3\"", or "\"\"" for an empty string
};

struct TrapDescription {
  // Where the community's octets lie in the datagram.
  std::size_t CommunityOffset = 0;
  std::size_t CommunityLength = 0;
  std::string Enterprise;    // with a leading point
  std::string AgentAddress;  // dotted decimal
  std::int64_t GenericTrap = 0;
  std::int64_t SpecificTrap = 0;
  std::uint32_t TimeStamp = 0;  // hundredths of a second
  std::vector<TrapBindingDescription> Bindings;
};

// Reads an SNMP version-1 trap message whose bindings carry integers and
// octet strings; nothing for octets that are not such a message.
std::optional<TrapDescription> DescribeTrap(std::span<const std::uint8_t> datagram);

// The octets as lower-case hex pairs separated by single blanks, each octet of
// the community shown as 2a (an asterisk) so that the secret never reaches a
// terminal.
std::string MaskedHex(std::span<const std::uint8_t> datagram, const TrapDescription& trap);

// "Timeticks: (4455667) 12:22:36.67", with days in front once there are any.
std::string TimeTicksText(std::uint32_t hundredths);

}  // namespace vorbaxen
