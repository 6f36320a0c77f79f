#include "trap/link_trap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/run_failure.h"
#include "trap/snmp_agent.h"

namespace vorbaxen {
namespace {

RunArguments Arguments(const std::string& trap_type, std::int32_t if_index) {
  RunArguments arguments;
  arguments.PathOrv = "/srv/reports";
  arguments.TrapType = trap_type;
  arguments.RecNo = 12;
  arguments.IfIndex = if_index;
  return arguments;
}

InterfaceRecord UplinkRecord() { return {"203.0.113.5", "FastEthernet0/3", "Uplink to core", "100000000", 20, 1}; }

// What the trap composed through the agent takes, or the refusal of the
// composing or of the encoding.
struct Outcome {
  std::size_t Size = 0;
  std::string Refusal;
};

Outcome Composed(const LinkTrap& trap, const RunArguments& arguments, const InterfaceRecord& record,
                 std::uint32_t time_stamp) {
  try {
    SnmpAgent agent;
    trap.Compose(agent, arguments, record);
    return {agent.Trap().Encode(time_stamp).size(), ""};
  } catch (const RunFailure& failure) {
    return {0, failure.what()};
  }
}

Outcome Measured(const LinkTrap& trap, const RunArguments& arguments, const InterfaceRecord& record,
                 std::uint32_t time_stamp) {
  try {
    return {trap.MessageSize(arguments, record, time_stamp), ""};
  } catch (const RunFailure& failure) {
    return {0, failure.what()};
  }
}

// The measure is the encoder's own count wherever a length field grows by an
// octet: texts of 127/128 and 255/256 octets and around 65535, numbers at
// the edges of their octet counts, long communities, every time-stamp size.
TEST(LinkTrap, MeasuresExactlyWhatTheAgentEncodes) {
  struct Case {
    const char* name;
    std::string community;
    std::int32_t if_index;
    std::size_t descr_size;
    std::size_t alias_size;
    std::int16_t vlan_id;
    std::uint32_t time_stamp;
  };
  const std::vector<Case> cases = {
      {"the demo trap", "gardomex", 3, 15, 14, 20, 4455667},
      {"empty community and texts", "", 0, 0, 0, 0, 0},
      {"index of two arc groups", "gardomex", 128, 20, 20, -1, 127},
      {"largest index", "gardomex", std::numeric_limits<std::int32_t>::max(), 20, 20, -32768, UINT32_MAX},
      {"text of 127 octets", "gardomex", 3, 127, 0, 127, 128},
      {"text of 128 octets", "gardomex", 3, 128, 0, 128, 255},
      {"texts around 255", "gardomex", 3, 255, 256, 255, 256},
      {"bindings past 65535", "gardomex", 3, 40000, 26000, 32767, 65536},
      {"community of 200 octets", std::string(200, 'c'), 7, 1, 1, 5, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkTrap trap(c.community);
    InterfaceRecord record = UplinkRecord();
    record.IfDescr.assign(c.descr_size, 'D');
    record.IfAlias.assign(c.alias_size, 'A');
    record.VlanID = c.vlan_id;
    for (const char* trap_type : {"linkDown", "linkUp"}) {
      Outcome composed = Composed(trap, Arguments(trap_type, c.if_index), record, c.time_stamp);
      ASSERT_EQ(composed.Refusal, "");
      EXPECT_EQ(Measured(trap, Arguments(trap_type, c.if_index), record, c.time_stamp).Size, composed.Size);
    }
  }
}

TEST(LinkTrap, MeasuresACutTextAtItsWholeSize) {
  LinkTrap trap("gardomex");
  InterfaceRecord whole = UplinkRecord();
  whole.IfSpeed.assign(70000, 'S');
  InterfaceRecord cut = UplinkRecord();
  cut.IfSpeed.assign(100, 'S');
  cut.IfSpeedWholeSize = 70000;
  const std::size_t size = Measured(trap, Arguments("linkDown", 3), whole, UINT32_MAX).Size;
  EXPECT_GT(size, kLargestDatagram);
  EXPECT_EQ(Measured(trap, Arguments("linkDown", 3), cut, UINT32_MAX).Size, size);
  // The agent measures it the same and refuses it whole.
  SnmpAgent agent;
  trap.Compose(agent, Arguments("linkDown", 3), cut);
  try {
    agent.Datagram(UINT32_MAX);
    ADD_FAILURE() << "a trap of " << size << " octets was encoded";
  } catch (const RunFailure& failure) {
    EXPECT_EQ(std::string(failure.what()), "agent: the trap takes " + std::to_string(size) +
                                               " octets, more than the 65507 of one UDP datagram");
  }
}

// What the measure refuses is what the composing refuses, in the same words
// and the same order: the agent address before the index.
TEST(LinkTrap, RefusesWhatComposingRefusesInItsWords) {
  struct Case {
    const char* ip_addr;
    std::int32_t if_index;
    const char* refusal;
  };
  const std::vector<Case> cases = {
      {"n/a", 3, "trap message: agent address \"n/a\" is not a dotted-decimal IPv4 address"},
      {"010.0.0.1", 3, "trap message: agent address \"010.0.0.1\" is not a dotted-decimal IPv4 address"},
      {"203.0.113.5", -1, "variable: \"1.3.6.1.2.1.2.2.1.1.-1\" is not a valid object identifier"},
      {"203.0.113.5", std::numeric_limits<std::int32_t>::min(),
       "variable: \"1.3.6.1.2.1.2.2.1.1.-2147483648\" is not a valid object identifier"},
      {"", -1, "trap message: agent address \"\" is not a dotted-decimal IPv4 address"},
  };
  LinkTrap trap("gardomex");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal);
    InterfaceRecord record = UplinkRecord();
    record.IpAddr = c.ip_addr;
    EXPECT_EQ(Composed(trap, Arguments("linkDown", c.if_index), record, 0).Refusal, c.refusal);
    EXPECT_EQ(Measured(trap, Arguments("linkDown", c.if_index), record, 0).Refusal, c.refusal);
  }
}

// An identifier made from its encoded start and one more arc is the one its
// whole text gives, and an arc beyond 32 bits is refused in the same words.
TEST(TrapVariable, AnIdentifierFromItsStartAndOneArcIsTheOneItsTextGives) {
  const TrapOid prefix("1.3.6.1.2.1.2.2.1.1");
  auto encoded = [](const TrapVariable& variable) {
    TrapMessage message;
    message.SetMessageType(kMessageTypeTrapV1);
    message.SetEnterprise("1.3.6.1.4.1.2156.1.15.2");
    message.SetAgentAddress("192.0.2.1");
    message.Variables().Add(variable);
    return message.Encode(0);
  };
  for (std::int64_t arc : {std::int64_t{0}, std::int64_t{127}, std::int64_t{128}, std::int64_t{16384},
                           std::int64_t{UINT32_MAX}}) {
    SCOPED_TRACE(arc);
    TrapVariable from_text;
    from_text.SetOid("1.3.6.1.2.1.2.2.1.1." + std::to_string(arc));
    from_text.SetTypeCode(kTypeCodeInteger);
    from_text.SetValue("3");
    TrapVariable from_prefix;
    from_prefix.SetOid(prefix, arc);
    from_prefix.SetTypeCode(kTypeCodeInteger);
    from_prefix.SetValue("3");
    EXPECT_EQ(encoded(from_prefix), encoded(from_text));
  }
  TrapVariable variable;
  for (std::int64_t arc : {std::int64_t{-3}, std::int64_t{UINT32_MAX} + 1}) {
    std::string text = "1.3.6.1.2.1.2.2.1.1." + std::to_string(arc);
    try {
      variable.SetOid(prefix, arc);
      ADD_FAILURE() << "arc " << arc << " was taken";
    } catch (const RunFailure& failure) {
      EXPECT_EQ(std::string(failure.what()), "variable: \"" + text + "\" is not a valid object identifier");
    }
    EXPECT_THROW(variable.SetOid(text), RunFailure);
  }
  EXPECT_THROW(TrapOid("1.3.6.1.x"), RunFailure);
}

}  // namespace
}  // namespace vorbaxen
