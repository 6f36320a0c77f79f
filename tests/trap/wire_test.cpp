// What leaves the agent, compared with what net-snmp's snmptrap sends for the
// same trap, and decoded by tshark.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/test_support.h"
#include "trap/link_trap.h"
#include "trap/snmp_agent.h"

namespace vorbaxen {
namespace {

using namespace std::chrono_literals;
using testing::Hex;
using testing::ProcessOptions;
using testing::ProcessResult;
using testing::RunProcess;
using testing::TempDir;
using testing::UdpListener;

// One binding in snmptrap's words: identifier, type letter, value.
struct SnmptrapBinding {
  std::string oid;
  // In snmptrap's letters, 'i' is an integer and 's' a string.
  char type;
  std::string value;
};

// Holds what differs from case to case. The enterprise and the trap numbers 6 and 8 are fixed in
// SnmptrapCommand.
struct SnmptrapTrap {
  std::string community;
  std::string agent_address;
  std::string uptime;  // empty: snmptrap takes the system's uptime itself
  std::vector<SnmptrapBinding> bindings;
};

// snmptrap kept away from the machine's configuration, MIBs and state.
ProcessOptions IsolatedSnmpEnvironment(const TempDir& config, const TempDir& state) {
  // The options hold only the paths, so the caller has to keep both directories alive until the
  // process has ended. With no MIBs loaded, identifiers must be given as numbers.
  ProcessOptions options;
  options.set_environment = {
      {"SNMPCONFPATH", config.path()}, {"SNMP_PERSISTENT_DIR", state.path()}, {"MIBS", ""}, {"MIBDIRS", ""}};
  return options;
}

std::vector<std::string> SnmptrapCommand(const SnmptrapTrap& trap, std::uint16_t port) {
  // The arguments after the destination go by position: enterprise, agent address, generic number,
  // specific number, uptime. An empty uptime is therefore passed as an empty argument and not left
  // out, or the first identifier would be taken for it.
  std::vector<std::string> command = {"/usr/bin/snmptrap", "-v", "1", "-c", trap.community,
                                      "127.0.0.1:" + std::to_string(port), "1.3.6.1.4.1.2156.1.15.2",
                                      trap.agent_address, "6", "8", trap.uptime};
  for (const SnmptrapBinding& binding : trap.bindings) {
    command.insert(command.end(), {binding.oid, std::string(1, binding.type), binding.value});
  }
  return command;
}

// The listener is bound before snmptrap starts, so the datagram waits in its socket even if the
// process ends first. It has a port of its own, so a test can hold port 162 at the same time.
std::vector<std::uint8_t> SnmptrapDatagram(const SnmptrapTrap& trap) {
  TempDir config;
  TempDir state;
  UdpListener receiver;
  ProcessResult result = RunProcess(SnmptrapCommand(trap, receiver.port()), IsolatedSnmpEnvironment(config, state));
  EXPECT_EQ(result.exit_status, 0) << result.err;
  std::optional<std::vector<std::uint8_t>> datagram = receiver.Receive(5000ms);
  EXPECT_TRUE(datagram) << "snmptrap sent nothing";
  // The missing datagram is already reported above. The empty vector lets the caller go on, and
  // its comparison then fails as well.
  return datagram.value_or(std::vector<std::uint8_t>{});
}

// Nothing and an empty text are different cases: the first removes the variable and brings back
// the default community, the second gives a trap with an empty one.
void SetCommunity(const std::optional<std::string>& community) {
  if (community) {
    setenv("VORBAXEN_TRAP_COMMUNITY", community->c_str(), 1);
  } else {
    unsetenv("VORBAXEN_TRAP_COMMUNITY");
  }
}

// ComposeTrap takes the community from the environment, so SetCommunity has to run before this. A
// given uptime instead of the current one makes the octets repeatable, and no socket is opened.
std::vector<std::uint8_t> OurDatagram(const RunArguments& arguments, const InterfaceRecord& record,
                                      std::uint32_t uptime) {
  SnmpAgent agent;
  ComposeTrap(agent, arguments, record);
  return agent.Trap().Encode(uptime);
}

RunArguments Arguments(const std::string& trap_type, std::int32_t if_index) {
  return {"/data", trap_type, 12, if_index};
}

// The seven bindings of an interface, spelled out for snmptrap.
std::vector<SnmptrapBinding> Bindings(const std::string& index, const std::string& descr, const std::string& speed,
                                      const std::string& status, const std::string& alias, const std::string& vlan,
                                      const std::string& trunk) {
  // The index ends the first five identifiers and is also the value of the first binding; the last
  // two end in 0 whatever the interface. The speed is sent as a string although it is usually all
  // digits.
  return {
      {"1.3.6.1.2.1.2.2.1.1." + index, 'i', index},      {"1.3.6.1.2.1.2.2.1.2." + index, 's', descr},
      {"1.3.6.1.2.1.2.2.1.5." + index, 's', speed},      {"1.3.6.1.2.1.2.2.1.8." + index, 'i', status},
      {"1.3.6.1.2.1.31.1.1.1.18." + index, 's', alias},  {"1.3.6.1.4.1.2156.1.15.1.8.1.0", 'i', vlan},
      {"1.3.6.1.4.1.2156.1.15.1.8.2.0", 'i', trunk},
  };
}

const InterfaceRecord kUplink = {"203.0.113.5", "FastEthernet0/3", "Uplink to core", "100000000", 20, 1};

TEST(TrapOnTheWire, IsByteForByteWhatSnmptrapSendsForTheSameTrapAndUptime) {
  VORBAXEN_ENTER_PRIVATE_NETWORK();
  const std::string not_found_12 = "Index=12 (Post Not Found For: recNo=12, ifIndex=12)";
  const InterfaceRecord not_found = {"127.0.0.1", not_found_12, "n/a", "n/a", 0, 2};
  const InterfaceRecord negative_vlan = {"198.51.100.255", "Gi1/0/1", "", "1000000000", -32768, 2};
  // More than 255 octets, so the length of this text needs the long form with two octets: 300 is
  // 01 2c.
  const std::string long_alias(300, 'a');
  // The literal is split before "core" because a hexadecimal escape runs on through all hex digits
  // that follow: unsplit, the c would become part of \x9C.
  const InterfaceRecord wide_texts = {"0.0.0.0", "D\xC3\xBCsseldorf \xE2\x80\x9C" "core\xE2\x80\x9D", long_alias,
                                      "10000000000", 4094, 1};

  struct Case {
    const char* title;
    std::optional<std::string> community;  // nothing: the default
    RunArguments arguments;
    InterfaceRecord record;
    std::uint32_t uptime;
    SnmptrapTrap expected;
  };
  // The trap type is compared exactly. Only "linkDown" gives status 2; "LinkDown", "linkdown" and
  // "up" give 1, just as "linkUp" does.
  const std::vector<Case> cases = {
      {"the example: uplink down", std::nullopt, Arguments("linkDown", 3), kUplink, 12345,
       {"gardomex", "203.0.113.5", "12345",
        {{"1.3.6.1.2.1.2.2.1.1.3", 'i', "3"},
         {"1.3.6.1.2.1.2.2.1.2.3", 's', "FastEthernet0/3"},
         {"1.3.6.1.2.1.2.2.1.5.3", 's', "100000000"},
         {"1.3.6.1.2.1.2.2.1.8.3", 'i', "2"},
         {"1.3.6.1.2.1.31.1.1.1.18.3", 's', "Uplink to core"},
         {"1.3.6.1.4.1.2156.1.15.1.8.1.0", 'i', "20"},
         {"1.3.6.1.4.1.2156.1.15.1.8.2.0", 'i', "1"}}}},
      {"the same interface up", std::nullopt, Arguments("linkUp", 3), kUplink, 12345,
       {"gardomex", "203.0.113.5", "12345",
        Bindings("3", "FastEthernet0/3", "100000000", "1", "Uplink to core", "20", "1")}},
      {"LinkDown counts as up", std::nullopt, Arguments("LinkDown", 3), kUplink, 1,
       {"gardomex", "203.0.113.5", "1", Bindings("3", "FastEthernet0/3", "100000000", "1", "Uplink to core", "20", "1")}},
      {"linkdown counts as up", std::nullopt, Arguments("linkdown", 3), kUplink, 1,
       {"gardomex", "203.0.113.5", "1", Bindings("3", "FastEthernet0/3", "100000000", "1", "Uplink to core", "20", "1")}},
      {"no row, IfIndex 12, uptime 0", std::nullopt, Arguments("linkDown", 12), not_found, 0,
       {"gardomex", "127.0.0.1", "0",
        {{"1.3.6.1.2.1.2.2.1.1.12", 'i', "12"},
         {"1.3.6.1.2.1.2.2.1.2.12", 's', not_found_12},
         {"1.3.6.1.2.1.2.2.1.5.12", 's', "n/a"},
         {"1.3.6.1.2.1.2.2.1.8.12", 'i', "2"},
         {"1.3.6.1.2.1.31.1.1.1.18.12", 's', "n/a"},
         {"1.3.6.1.4.1.2156.1.15.1.8.1.0", 'i', "0"},
         {"1.3.6.1.4.1.2156.1.15.1.8.2.0", 'i', "2"}}}},
      {"negative VLAN, largest index, empty community and alias, top uptime", "", Arguments("up", 2147483647),
       negative_vlan, 4294967295u,
       {"", "198.51.100.255", "4294967295",
        Bindings("2147483647", "Gi1/0/1", "1000000000", "1", "", "-32768", "2")}},
      {"UTF-8 texts and a 300-octet alias", "public", Arguments("linkDown", 0), wide_texts, 2147483648u,
       {"public", "0.0.0.0", "2147483648",
        Bindings("0", wide_texts.IfDescr, "10000000000", "2", long_alias, "4094", "1")}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.title);
    SetCommunity(row.community);
    // The environment set above reaches our side alone, since snmptrap gets its community on the
    // command line. Both datagrams are compared as hex, so a mismatch prints readable octets.
    EXPECT_EQ(Hex(OurDatagram(row.arguments, row.record, row.uptime)), Hex(SnmptrapDatagram(row.expected)));
  }
}

// The time-stamp inside a version-1 trap: it follows the generic and specific
// trap numbers 6 and 8.
std::optional<std::uint32_t> TimeStamp(const std::vector<std::uint8_t>& datagram) {
  // The seven octets are the integer 6, the integer 8 and the tag of a time stamp; its length and
  // value follow. For 12345 that is 02 30 39, since 12345 is 0x3039.
  const std::vector<std::uint8_t> before = {0x02, 0x01, 0x06, 0x02, 0x01, 0x08, 0x43};
  auto at = std::search(datagram.begin(), datagram.end(), before.begin(), before.end());
  if (at == datagram.end()) return std::nullopt;
  auto length_at = at + static_cast<std::ptrdiff_t>(before.size());
  // A 32-bit value with its top bit set has a zero octet in front, so five octets are the most it
  // can take: 4294967295 is 00 ff ff ff ff.
  if (length_at == datagram.end() || *length_at > 5) return std::nullopt;
  std::uint64_t value = 0;
  for (auto octet = length_at + 1; octet != length_at + 1 + *length_at; ++octet) value = (value << 8) | *octet;
  return static_cast<std::uint32_t>(value);
}

TEST(TrapOnTheWire, TheTimeStampIsTheUptimeThatSnmptrapTakesWhenGivenNone) {
  VORBAXEN_ENTER_PRIVATE_NETWORK();
  // The expected trap names the default community, so a value left over from an earlier test must
  // go first.
  unsetenv("VORBAXEN_TRAP_COMMUNITY");
  UdpListener receiver(162);
  SnmptrapTrap own_uptime = {"gardomex", "203.0.113.5", "",
                             Bindings("3", "FastEthernet0/3", "100000000", "2", "Uplink to core", "20", "1")};

  // Our trap is sent between two of snmptrap's, so its time stamp must lie between theirs, and no
  // tolerance for delays is needed. Equal values are allowed because the unit is a hundredth of a
  // second.
  std::optional<std::uint32_t> first = TimeStamp(SnmptrapDatagram(own_uptime));
  SnmpAgent agent;
  OpenAgent(agent);
  ComposeTrap(agent, Arguments("linkDown", 3), kUplink);
  SendTrap(agent);
  std::optional<std::vector<std::uint8_t>> ours = receiver.Receive(1000ms);
  std::optional<std::uint32_t> last = TimeStamp(SnmptrapDatagram(own_uptime));
  ASSERT_TRUE(ours);
  std::optional<std::uint32_t> stamp = TimeStamp(*ours);
  // All three are needed below. A missing one means that no time stamp was found in that datagram.
  ASSERT_TRUE(first && stamp && last);
  EXPECT_LE(*first, *stamp);
  EXPECT_LE(*stamp, *last);

  // Apart from the time-stamp, the datagram that Send put on the wire is the
  // composed message.
  own_uptime.uptime = std::to_string(*stamp);
  // snmptrap now gets the uptime found in our datagram, so any remaining difference lies in the
  // message and not in the moment of sending.
  EXPECT_EQ(Hex(*ours), Hex(SnmptrapDatagram(own_uptime)));
  CloseAgent(agent);
}

// A capture file with the datagram in a UDP packet to port 162, the way
// tshark would have seen it on the wire.
std::string CaptureOf(const std::vector<std::uint8_t>& datagram, const TempDir& dir) {
  std::string dump;
  for (std::size_t offset = 0; offset < datagram.size(); offset += 16) {
    char line[32];
    std::snprintf(line, sizeof line, "%06zx", offset);
    dump += line;
    for (std::size_t i = offset; i < std::min(offset + 16, datagram.size()); ++i) {
      std::snprintf(line, sizeof line, " %02x", datagram[i]);
      dump += line;
    }
    dump += "\n";
  }
  testing::WriteFile(dir / "trap.txt", dump);
  // text2pcap puts the lower-layer headers in front of the octets. The destination port 162 is
  // what lets tshark recognise the contents as an SNMP trap.
  ProcessResult made = RunProcess({"/usr/bin/text2pcap", "-q", "-u", "40000,162", dir / "trap.txt", dir / "trap.pcap"});
  EXPECT_EQ(made.exit_status, 0) << made.err;
  return dir / "trap.pcap";
}

TEST(TrapOnTheWire, TsharkDecodesTheTrapWithNoExpertInformation) {
  unsetenv("VORBAXEN_TRAP_COMMUNITY");
  TempDir dir;
  std::string capture = CaptureOf(OurDatagram(Arguments("linkDown", 3), kUplink, 12345), dir);
  ProcessOptions options;
  // An empty home directory keeps the user's own tshark settings from changing the output.
  options.set_environment = {{"HOME", dir.path()}};

  ProcessResult expert = RunProcess({"/usr/bin/tshark", "-n", "-r", capture, "-q", "-z", "expert"}, options);
  EXPECT_EQ(expert.exit_status, 0) << expert.err;
  // In this quiet mode only the expert summary would be printed, so empty output means that tshark
  // had nothing to remark on.
  EXPECT_EQ(expert.out, "");

  ProcessResult decoded = RunProcess({"/usr/bin/tshark", "-n", "-r", capture, "-V"}, options);
  EXPECT_EQ(decoded.exit_status, 0) << decoded.err;
  // The fields are looked for one by one in the full decoding, so the layout around them and the
  // order they appear in do not matter.
  for (const char* field : {"version: version-1 (0)", "community: gardomex", "enterprise: 1.3.6.1.4.1.2156.1.15.2",
                            "agent-addr: 203.0.113.5", "generic-trap: enterpriseSpecific (6)", "specific-trap: 8",
                            "time-stamp: 12345", "variable-bindings: 7 items"}) {
    EXPECT_NE(decoded.out.find(field), std::string::npos) << field << "\n" << decoded.out;
  }
}

}  // namespace
}  // namespace vorbaxen
