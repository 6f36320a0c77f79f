// The trap read back from its datagram, and the texts the dry run shows.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"
#include "trap/link_trap.h"
#include "trap/snmp_agent.h"
#include "trap/trap_description.h"

namespace vorbaxen {
namespace {

// The agent is never opened, since building the datagram needs no socket. The community is set
// after composing because ComposeTrap resets the message and fills in the community from the
// environment, which would replace one set earlier.
std::vector<std::uint8_t> ComposedDatagram(const std::string& community, const RunArguments& arguments,
                                           const InterfaceRecord& record, std::uint32_t time_stamp) {
  SnmpAgent agent;
  ComposeTrap(agent, arguments, record);
  agent.Trap().SetCommunity(community);
  return agent.Datagram(time_stamp);
}

TEST(TrapDescription, ReadsBackEveryFieldOfAComposedTrap) {
  struct Case {
    const char* title;
    std::string community;
    RunArguments arguments;
    InterfaceRecord record;
    std::uint32_t time_stamp;
    std::vector<std::string> bindings;
  };
  // The record holds the alias before the speed, while the trap carries the speed third and the
  // alias fifth. An empty text is shown as two quotes without the word STRING, and identifiers
  // start with a point.
  const std::vector<Case> cases = {
      {"demo row, short time stamp", "gardomex", {"/data", "linkDown", 12, 3},
       {"203.0.113.5", "FastEthernet0/3", "Uplink to core", "100000000", 20, 1}, 127,
       {".1.3.6.1.2.1.2.2.1.1.3 = INTEGER: 3", ".1.3.6.1.2.1.2.2.1.2.3 = STRING: \"FastEthernet0/3\"",
        ".1.3.6.1.2.1.2.2.1.5.3 = STRING: \"100000000\"", ".1.3.6.1.2.1.2.2.1.8.3 = INTEGER: 2",
        ".1.3.6.1.2.1.31.1.1.1.18.3 = STRING: \"Uplink to core\"", ".1.3.6.1.4.1.2156.1.15.1.8.1.0 = INTEGER: 20",
        ".1.3.6.1.4.1.2156.1.15.1.8.2.0 = INTEGER: 1"}},
      // An empty community and an empty alias; the largest time stamp takes a
      // leading zero octet; the largest index a five-octet arc.
      {"empty texts, largest values", "", {"/data", "linkUp", 12, 2147483647},
       {"192.0.2.1", "", "", "n/a", -32768, 2}, 4294967295u,
       {".1.3.6.1.2.1.2.2.1.1.2147483647 = INTEGER: 2147483647", ".1.3.6.1.2.1.2.2.1.2.2147483647 = \"\"",
        ".1.3.6.1.2.1.2.2.1.5.2147483647 = STRING: \"n/a\"", ".1.3.6.1.2.1.2.2.1.8.2147483647 = INTEGER: 1",
        ".1.3.6.1.2.1.31.1.1.1.18.2147483647 = \"\"", ".1.3.6.1.4.1.2156.1.15.1.8.1.0 = INTEGER: -32768",
        ".1.3.6.1.4.1.2156.1.15.1.8.2.0 = INTEGER: 2"}},
      // A community of 200 octets has a length in the long form.
      {"long community, long description", std::string(200, 'c'), {"/data", "linkDown", 1, 0},
       {"0.0.0.0", std::string(300, 'd'), "x", "1", 0, 2}, 0,
       {".1.3.6.1.2.1.2.2.1.1.0 = INTEGER: 0", ".1.3.6.1.2.1.2.2.1.2.0 = STRING: \"" + std::string(300, 'd') + "\"",
        ".1.3.6.1.2.1.2.2.1.5.0 = STRING: \"1\"", ".1.3.6.1.2.1.2.2.1.8.0 = INTEGER: 2",
        ".1.3.6.1.2.1.31.1.1.1.18.0 = STRING: \"x\"", ".1.3.6.1.4.1.2156.1.15.1.8.1.0 = INTEGER: 0",
        ".1.3.6.1.4.1.2156.1.15.1.8.2.0 = INTEGER: 2"}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.title);
    std::vector<std::uint8_t> datagram = ComposedDatagram(row.community, row.arguments, row.record, row.time_stamp);
    std::optional<TrapDescription> trap = DescribeTrap(datagram);
    ASSERT_TRUE(trap) << testing::Hex(datagram);
    EXPECT_EQ(trap->Enterprise, ".1.3.6.1.4.1.2156.1.15.2");
    EXPECT_EQ(trap->AgentAddress, row.record.IpAddr);
    // These two numbers are the same for a link going down and one coming up. The direction shows
    // only in the fourth binding, 2 for linkDown and 1 for linkUp.
    EXPECT_EQ(trap->GenericTrap, 6);
    EXPECT_EQ(trap->SpecificTrap, 8);
    EXPECT_EQ(trap->TimeStamp, row.time_stamp);
    std::vector<std::string> bindings;
    // Joined into one text each, so that a difference in number, order, identifier or value shows
    // up in a single comparison.
    for (const TrapBindingDescription& binding : trap->Bindings) bindings.push_back(binding.Oid + " = " + binding.Value);
    EXPECT_EQ(bindings, row.bindings);

    // The community lies where the encoding put it, and only there is the
    // hex masked.
    ASSERT_LE(trap->CommunityOffset + trap->CommunityLength, datagram.size());
    EXPECT_EQ(std::string(datagram.begin() + static_cast<std::ptrdiff_t>(trap->CommunityOffset),
                          datagram.begin() + static_cast<std::ptrdiff_t>(trap->CommunityOffset + trap->CommunityLength)),
              row.community);
    std::vector<std::uint8_t> masked = datagram;
    // One star replaces one octet, so the mask hides the text but keeps its length. With an empty
    // community nothing is replaced and the result is the plain hex.
    for (std::size_t i = 0; i < trap->CommunityLength; ++i) masked[trap->CommunityOffset + i] = '*';
    EXPECT_EQ(MaskedHex(datagram, *trap), testing::Hex(masked));
  }
}

TEST(TrapDescription, HexIsLowerCaseOctetsSeparatedBySingleBlanks) {
  std::vector<std::uint8_t> datagram =
      ComposedDatagram("AB", {"/d", "linkDown", 1, 1}, {"10.0.0.1", "\xff", "a", "b", 1, 1}, 0xABCD);
  std::optional<TrapDescription> trap = DescribeTrap(datagram);
  ASSERT_TRUE(trap);
  std::string hex = MaskedHex(datagram, *trap);
  // Twelve octets at three characters each make 36. The outer length a7 is 167 and needs the long
  // form, hence the 81 before it; then come the version 0, the two-octet community as stars (2a)
  // and the start of the trap itself.
  EXPECT_EQ(hex.substr(0, 36), "30 81 a7 02 01 00 04 02 2a 2a a4 81 ") << hex;
  // Two digits and a blank for each octet, less the blank that the last one does not have.
  EXPECT_EQ(hex.size(), datagram.size() * 3 - 1);
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef "), std::string::npos) << hex;
  EXPECT_EQ(hex.find("  "), std::string::npos);
  // 0xABCD has its top bit set and would read as negative in two octets, so a zero octet goes in
  // front and the length becomes 3.
  EXPECT_NE(hex.find("43 03 00 ab cd"), std::string::npos) << hex;
}

TEST(TrapDescription, RefusesOctetsThatAreNotAWholeTrap) {
  std::vector<std::uint8_t> datagram =
      ComposedDatagram("gardomex", {"/d", "linkDown", 12, 3}, {"203.0.113.5", "Fa0/3", "up", "1", 20, 1}, 5);
  std::optional<TrapDescription> whole = DescribeTrap(datagram);
  ASSERT_TRUE(whole);
  // Tries each shorter length, the empty one included. The lengths inside then promise more octets
  // than there are.
  for (std::size_t size = 0; size < datagram.size(); ++size) {
    std::vector<std::uint8_t> cut(datagram.begin(), datagram.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_FALSE(DescribeTrap(cut)) << size;
  }
  std::vector<std::uint8_t> longer = datagram;
  // One octet beyond what the outer length covers is refused as well, so trailing data is not
  // silently dropped.
  longer.push_back(0);
  EXPECT_FALSE(DescribeTrap(longer));
  std::vector<std::uint8_t> version_two = datagram;
  // ... 02 01 <version> 04 08 <community>
  std::size_t version = whole->CommunityOffset - 3;
  // The eight-octet community has a tag and a single length octet before it, so the version's
  // value lies three octets before the text. This checks that an integer tag really stands where
  // that sum puts it.
  ASSERT_EQ(datagram[version - 2], 0x02);
  // On the wire 1 stands for SNMPv2c, while version 1 is sent as 0.
  version_two[version] = 1;
  EXPECT_FALSE(DescribeTrap(version_two));
}

TEST(TrapDescription, TimeTicksInAReceiversWords) {
  struct Case {
    std::uint32_t hundredths;
    const char* text;
  };
  // The pairs around 8640000, the hundredths in a day, check the change to "1 day" and then the
  // plural. The largest value works out as 497 days, which take 4294080000, leaving 887295
  // hundredths or 2:27:52.95.
  const Case cases[] = {
      {0, "Timeticks: (0) 0:00:00.00"},
      {103338, "Timeticks: (103338) 0:17:13.38"},
      {8639999, "Timeticks: (8639999) 23:59:59.99"},
      {8640000, "Timeticks: (8640000) 1 day, 0:00:00.00"},
      {17280001, "Timeticks: (17280001) 2 days, 0:00:00.01"},
      {4294967295u, "Timeticks: (4294967295) 497 days, 2:27:52.95"},
  };
  for (const Case& row : cases) EXPECT_EQ(TimeTicksText(row.hundredths), row.text);
}

}  // namespace
}  // namespace vorbaxen
