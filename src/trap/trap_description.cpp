#include "trap/trap_description.h"

#include <cstdio>

#include "core/terminal_text.h"
#include "core/text.h"
#include "trap/ber.h"

namespace vorbaxen {

namespace {

using ber::ElementPlace;
using ber::ElementReader;

// The arcs written as a receiver writes them, each after a point:
// ".1.3.6.1.4.1.2156.1.15.2".
std::string DottedIdentifier(const std::vector<std::uint32_t>& arcs) {
  std::string text;
  for (std::uint32_t arc : arcs) {
    text += '.';
    text += std::to_string(arc);
  }
  return text;
}

}  // namespace

std::optional<TrapDescription> DescribeTrap(std::span<const std::uint8_t> datagram) {
  TrapDescription trap;
  ElementReader top(datagram);
  std::optional<ElementPlace> message = top.Next(ber::kTagSequence);
  if (!message || !top.AtEnd()) return std::nullopt;

  ElementReader fields = top.Inside(*message);
  std::optional<ElementPlace> version = fields.Next(ber::kTagInteger);
  if (!version || fields.Integer(*version) != 0) return std::nullopt;
  std::optional<ElementPlace> community = fields.Next(ber::kTagOctetString);
  std::optional<ElementPlace> pdu = fields.Next(ber::kTagTrapPdu);
  if (!community || !pdu || !fields.AtEnd()) return std::nullopt;
  trap.CommunityOffset = community->ContentsOffset;
  trap.CommunityLength = community->ContentsLength;

  ElementReader header = fields.Inside(*pdu);
  std::optional<ElementPlace> enterprise = header.Next(ber::kTagObjectIdentifier);
  std::optional<ElementPlace> agent = header.Next(ber::kTagIpAddress);
  std::optional<ElementPlace> generic = header.Next(ber::kTagInteger);
  std::optional<ElementPlace> specific = header.Next(ber::kTagInteger);
  std::optional<ElementPlace> time_stamp = header.Next(ber::kTagTimeTicks);
  std::optional<ElementPlace> bindings = header.Next(ber::kTagSequence);
  if (!enterprise || !agent || !generic || !specific || !time_stamp || !bindings || !header.AtEnd()) {
    return std::nullopt;
  }
  if (agent->ContentsLength != 4) return std::nullopt;

  std::optional<std::vector<std::uint32_t>> enterprise_arcs = header.ObjectIdentifier(*enterprise);
  std::optional<std::int64_t> generic_value = header.Integer(*generic);
  std::optional<std::int64_t> specific_value = header.Integer(*specific);
  std::optional<std::uint32_t> time_value = header.Unsigned(*time_stamp);
  if (!enterprise_arcs || !generic_value || !specific_value || !time_value) return std::nullopt;
  trap.Enterprise = DottedIdentifier(*enterprise_arcs);
  std::string_view agent_octets = header.Contents(*agent);
  for (std::size_t i = 0; i < agent_octets.size(); ++i) {
    if (i > 0) trap.AgentAddress += '.';
    trap.AgentAddress += std::to_string(static_cast<std::uint8_t>(agent_octets[i]));
  }
  trap.GenericTrap = *generic_value;
  trap.SpecificTrap = *specific_value;
  trap.TimeStamp = *time_value;

  ElementReader list = header.Inside(*bindings);
  while (!list.AtEnd()) {
    std::optional<ElementPlace> binding = list.Next(ber::kTagSequence);
    if (!binding) return std::nullopt;
    ElementReader pair = list.Inside(*binding);
    std::optional<ElementPlace> name = pair.Next(ber::kTagObjectIdentifier);
    std::optional<ElementPlace> value = pair.Next();
    if (!name || !value || !pair.AtEnd()) return std::nullopt;
    std::optional<std::vector<std::uint32_t>> arcs = pair.ObjectIdentifier(*name);
    if (!arcs) return std::nullopt;
    TrapBindingDescription described{DottedIdentifier(*arcs), ""};
    if (value->Tag == ber::kTagInteger) {
      std::optional<std::int64_t> number = pair.Integer(*value);
      if (!number) return std::nullopt;
      described.Value = "INTEGER: " + std::to_string(*number);
    } else if (value->Tag == ber::kTagOctetString) {
      // A receiver names the type of a string only when it is not empty.
      described.Value =
          value->ContentsLength == 0 ? "\"\"" : "STRING: " + EscapeText(pair.Contents(*value), Quoting::Double);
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
