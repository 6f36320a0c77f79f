// Arbitrary RunArguments and InterfaceRecord values, and an arbitrary
// community, through ComposeTrap on an agent, as stage 4 of a run does it.
//
// What must hold for every input: ComposeTrap either refuses (RunFailure),
// and then only for what the agent cannot carry, an agent address that is not
// a plain dotted-decimal IPv4 address or a negative interface index in an
// object identifier; or it composes, and the encoded message reads back, in
// the harness's own strict BER reader (ber_reader.h), to exactly the trap:
// version 0, the community, the enterprise, the agent address octets, generic
// 6, specific 8, the time-stamp, and the seven bindings with their object
// identifiers, types and values. The agent is given a trap of other values
// first, so that what it held before must not leak into the second.

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ber_reader.h"
#include "core/interface_record.h"
#include "core/run_arguments.h"
#include "core/run_failure.h"
#include "trap/link_trap.h"
#include "trap/snmp_agent.h"

namespace {

using vorbaxen::InterfaceRecord;
using vorbaxen::RunArguments;
using vorbaxen::RunFailure;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "trap_fuzzer: %s\n", what.c_str());
  std::abort();
}

void Check(bool condition, const std::string& what) {
  if (!condition) Fail(what);
}

// The four octets of an address that is four decimal numbers 0 to 255 joined
// by points, each without a leading zero; nothing otherwise.
std::optional<std::array<std::uint8_t, 4>> PlainIpv4(std::string_view text) {
  std::array<std::uint8_t, 4> octets{};
  for (std::size_t part = 0; part < 4; ++part) {
    const std::size_t end = part < 3 ? text.find('.') : text.size();
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view number = text.substr(0, end);
    if (number.empty() || number.size() > 3 || (number.size() > 1 && number[0] == '0')) return std::nullopt;
    unsigned value = 0;
    for (char c : number) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 255) return std::nullopt;
    octets[part] = static_cast<std::uint8_t>(value);
    text.remove_prefix(part < 3 ? end + 1 : end);
  }
  return octets;
}

std::string AddressText(FuzzedDataProvider& input) {
  // Mostly an address built from four numbers, so that most inputs compose;
  // otherwise any text.
  if (input.ConsumeBool()) return input.ConsumeRandomLengthString(24);
  std::string text;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) text += '.';
    text += std::to_string(input.ConsumeIntegral<std::uint8_t>());
  }
  return text;
}

struct TrapInput {
  std::optional<std::string> community;  // nothing: the setting is not set
  RunArguments arguments;
  InterfaceRecord record;
};

TrapInput ConsumeTrapInput(FuzzedDataProvider& input) {
  TrapInput trap;
  if (input.ConsumeBool()) trap.community = input.ConsumeRandomLengthString(80);
  trap.arguments.PathOrv = "unused";
  trap.arguments.TrapType = input.ConsumeBool() ? "linkDown" : input.ConsumeRandomLengthString(16);
  trap.arguments.RecNo = input.ConsumeIntegral<std::int32_t>();
  trap.arguments.IfIndex = input.ConsumeBool() ? input.ConsumeIntegralInRange<std::int32_t>(0, 64)
                                               : input.ConsumeIntegral<std::int32_t>();
  trap.record.IpAddr = AddressText(input);
  trap.record.IfDescr = input.ConsumeRandomLengthString(300);
  trap.record.IfAlias = input.ConsumeRandomLengthString(300);
  trap.record.IfSpeed = input.ConsumeRandomLengthString(40);
  trap.record.VlanID = input.ConsumeIntegral<std::int16_t>();
  trap.record.TrunkCode = input.ConsumeBool() ? input.ConsumeIntegralInRange<std::int16_t>(1, 2)
                                              : input.ConsumeIntegral<std::int16_t>();
  return trap;
}

void SetCommunity(const std::optional<std::string>& community) {
  // An environment value ends at its first zero byte.
  if (community) {
    setenv("VORBAXEN_TRAP_COMMUNITY", community->c_str(), 1);
  } else {
    unsetenv("VORBAXEN_TRAP_COMMUNITY");
  }
}

struct ExpectedBinding {
  std::vector<std::uint32_t> oid;
  bool integer = false;
  std::int64_t number = 0;
  std::string text;
};

std::vector<std::uint32_t> Arcs(std::initializer_list<std::uint32_t> prefix, std::optional<std::uint32_t> last) {
  std::vector<std::uint32_t> arcs(prefix);
  if (last) arcs.push_back(*last);
  return arcs;
}

std::vector<ExpectedBinding> ExpectedBindings(const TrapInput& trap) {
  const auto index = static_cast<std::uint32_t>(trap.arguments.IfIndex);
  const InterfaceRecord& r = trap.record;
  return {
      {Arcs({1, 3, 6, 1, 2, 1, 2, 2, 1, 1}, index), true, trap.arguments.IfIndex, {}},
      {Arcs({1, 3, 6, 1, 2, 1, 2, 2, 1, 2}, index), false, 0, r.IfDescr},
      {Arcs({1, 3, 6, 1, 2, 1, 2, 2, 1, 5}, index), false, 0, r.IfSpeed},
      {Arcs({1, 3, 6, 1, 2, 1, 2, 2, 1, 8}, index), true, trap.arguments.TrapType == "linkDown" ? 2 : 1, {}},
      {Arcs({1, 3, 6, 1, 2, 1, 31, 1, 1, 1, 18}, index), false, 0, r.IfAlias},
      {Arcs({1, 3, 6, 1, 4, 1, 2156, 1, 15, 1, 8, 1, 0}, std::nullopt), true, r.VlanID, {}},
      {Arcs({1, 3, 6, 1, 4, 1, 2156, 1, 15, 1, 8, 2, 0}, std::nullopt), true, r.TrunkCode, {}},
  };
}

void CheckReader(const fuzz::ber::Reader& reader, const char* where) {
  Check(!reader.Failed(), std::string(where) + ": " + reader.Error());
}

void CheckDatagram(const std::vector<std::uint8_t>& datagram, const TrapInput& trap, std::uint32_t time_stamp) {
  fuzz::ber::Reader whole(datagram);
  auto message = whole.Enter(0x30);
  CheckReader(whole, "message");
  Check(whole.AtEnd(), "octets after the message");

  Check(message->Integer() == 0, "version is not 0");
  const std::string community = trap.community ? std::string(trap.community->c_str()) : "gardomex";
  Check(message->OctetString() == community, "community differs");
  auto pdu = message->Enter(0xA4);
  CheckReader(*message, "message fields");
  Check(message->AtEnd(), "octets after the Trap-PDU");

  const std::vector<std::uint32_t> enterprise = {1, 3, 6, 1, 4, 1, 2156, 1, 15, 2};
  Check(pdu->ObjectIdentifier() == enterprise, "enterprise differs");
  auto address = pdu->OctetString(0x40);
  const auto octets = *PlainIpv4(trap.record.IpAddr);
  Check(address == std::string(octets.begin(), octets.end()), "agent address differs");
  Check(pdu->Integer() == 6, "generic trap is not 6");
  Check(pdu->Integer() == 8, "specific trap is not 8");
  Check(pdu->Unsigned(0x43) == time_stamp, "time-stamp differs");
  auto list = pdu->Enter(0x30);
  CheckReader(*pdu, "Trap-PDU fields");
  Check(pdu->AtEnd(), "octets after the variable bindings");

  const std::vector<ExpectedBinding> expected = ExpectedBindings(trap);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const std::string which = "binding " + std::to_string(i + 1);
    auto binding = list->Enter(0x30);
    CheckReader(*list, which.c_str());
    Check(binding->ObjectIdentifier() == expected[i].oid, which + ": object identifier differs");
    if (expected[i].integer) {
      Check(binding->Integer() == expected[i].number, which + ": integer value differs");
    } else {
      Check(binding->OctetString() == expected[i].text, which + ": string value differs");
    }
    CheckReader(*binding, which.c_str());
    Check(binding->AtEnd(), which + ": octets after its value");
  }
  Check(list->AtEnd(), "more than seven bindings");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const TrapInput before = ConsumeTrapInput(input);
  const TrapInput trap = ConsumeTrapInput(input);
  const auto time_stamp = input.ConsumeIntegral<std::uint32_t>();

  // The agent is never opened: composing and encoding need no socket, and
  // sending is the platform's UDP call, which the tests drive.
  vorbaxen::SnmpAgent agent;
  SetCommunity(before.community);
  try {
    vorbaxen::ComposeTrap(agent, before.arguments, before.record);
  } catch (const RunFailure&) {
  }

  SetCommunity(trap.community);
  const bool refusable = !PlainIpv4(trap.record.IpAddr) || trap.arguments.IfIndex < 0;
  try {
    vorbaxen::ComposeTrap(agent, trap.arguments, trap.record);
  } catch (const RunFailure& failure) {
    Check(refusable, std::string("ComposeTrap refused a trap it can carry: ") + failure.what());
    return 0;
  }
  Check(!refusable, "ComposeTrap took an agent address or an interface index that no trap can carry");
  Check(agent.Destinations().Count() == 1, "the destination list does not hold exactly one destination");
  Check(agent.Trap().Variables().Count() == 7, "the message does not hold exactly seven bindings");
  CheckDatagram(agent.Trap().Encode(time_stamp), trap, time_stamp);
  return 0;
}
