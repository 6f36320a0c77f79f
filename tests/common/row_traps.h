#pragma once

// Rows whose trap both programs must send alike: the Linux program reads the
// row from its fixture database, the Windows program gets it from the test
// stand-in for ADODB.Connection, in the kinds ADO gives for the columns'
// types. Both datagrams, time-stamp left out, must equal Parts byte for byte;
// Parts was taken from the Linux program's datagram.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vorbaxen::testing {

// The community both runs are given (VORBAXEN_TRAP_COMMUNITY).
inline constexpr const char* kRowTrapCommunity = "row-traps";

struct RowTrap {
  const char* Title;
  const char* Fixture;  // the folder under tests/fixtures
  const char* TrapType;
  std::int32_t RecNo;
  std::int32_t IfIndex;
  // The row as the stand-in serves it (its rows file; empty: no row).
  const char* Served;
  // The datagram's elements without the time-stamp, in hex (see Parts).
  const char* Parts;
};

inline const RowTrap kRowTraps[] = {
    {"the demo row", "sample", "linkDown", 12, 3,
     "row 12 3\nIpAddr BSTR 203.0.113.5\nIfDescr BSTR FastEthernet0/3\nIfAlias BSTR Uplink to core\n"
     "IsTrunk BOOL True\nVlanID I2 20\nIfSpeed BSTR 100000000\n",
     "020100\n"
     "0409726f772d7472617073\n"
     "060a2b06010401906c010f02\n"
     "4004cb007105\n"
     "020106\n"
     "020108\n"
     "3081a1300f060a2b060102010202010103020103301d060a2b060102010202010203040f4661737445746865726e6574"
     "302f333017060a2b0601020102020105030409313030303030303030300f060a2b060102010202010803020102301d06"
     "0b2b060102011f0101011203040e55706c696e6b20746f20636f72653012060d2b06010401906c010f01080100020114"
     "3012060d2b06010401906c010f01080200020101\n"},
    {"no row", "sample", "linkUp", 12, 99, "",
     "020100\n"
     "0409726f772d7472617073\n"
     "060a2b06010401906c010f02\n"
     "40047f000001\n"
     "020106\n"
     "020108\n"
     "3081b4300f060a2b0601020102020101630201633041060a2b0601020102020102630433496e6465783d39392028506f"
     "7374204e6f7420466f756e6420466f723a207265634e6f3d31322c206966496e6465783d3939293011060a2b06010201"
     "020201056304036e2f61300f060a2b0601020102020108630201013012060b2b060102011f010101126304036e2f6130"
     "12060d2b06010401906c010f010801000201003012060d2b06010401906c010f01080200020102\n"},
    {"Single IsTrunk, Currency VlanID, Single IfSpeed 0.1", "more-types", "linkDown", 600, 11,
     "row 600 11\nRecNo I2 600\nIfIndex R8 11\nIfName BSTR Gi6/0/11\nIpAddr BSTR 192.0.2.60\n"
     "IfDescr BSTR GigabitEthernet6/0/11\nIfAlias BSTR more 11\nIsTrunk R4 0.0\nVlanID CY 10\nIfSpeed R4 0.1\n",
     "020100\n"
     "0409726f772d7472617073\n"
     "060a2b06010401906c010f02\n"
     "4004c000023c\n"
     "020106\n"
     "020108\n"
     "30819a300f060a2b06010201020201010b02010b3023060a2b06010201020201020b0415476967616269744574686572"
     "6e6574362f302f31313011060a2b06010201020201050b0403302e31300f060a2b06010201020201080b020102301606"
     "0b2b060102011f010101120b04076d6f72652031313012060d2b06010401906c010f0108010002010a3012060d2b0601"
     "0401906c010f01080200020102\n"},
    {"Currency VlanID 4094.4999", "more-types", "linkUp", 600, 8,
     "row 600 8\nRecNo I2 600\nIfIndex R8 8\nIfName BSTR Gi6/0/8\nIpAddr BSTR 192.0.2.60\n"
     "IfDescr BSTR GigabitEthernet6/0/8\nIfAlias BSTR more 8\nIsTrunk R4 0.0\nVlanID CY 4094.4999\nIfSpeed R4 1.0E8\n",
     "020100\n"
     "0409726f772d7472617073\n"
     "060a2b06010401906c010f02\n"
     "4004c000023c\n"
     "020106\n"
     "020108\n"
     "30819f300f060a2b0601020102020101080201083022060a2b0601020102020102080414476967616269744574686572"
     "6e6574362f302f383017060a2b0601020102020105080409313030303030303030300f060a2b06010201020201080802"
     "01013015060b2b060102011f010101120804066d6f726520383013060d2b06010401906c010f0108010002020ffe3012"
     "060d2b06010401906c010f01080200020102\n"},
    {"Decimal VlanID 10.00, Decimal IfSpeed beyond 32 bits", "decimal-types", "linkDown", 700, 6,
     "row 700 6\nIfName BSTR Gi7/0/6\nIpAddr BSTR 192.0.2.70\nIfDescr BSTR GigabitEthernet7/0/6\n"
     "IfAlias BSTR decimal 6\nIsTrunk BOOL False\nVlanID DECIMAL 10.00\nIfSpeed DECIMAL 100000000000\n",
     "020100\n"
     "0409726f772d7472617073\n"
     "060a2b06010401906c010f02\n"
     "4004c0000246\n"
     "020106\n"
     "020108\n"
     "3081a4300f060a2b0601020102020101060201063022060a2b0601020102020102060414476967616269744574686572"
     "6e6574372f302f36301a060a2b060102010202010506040c313030303030303030303030300f060a2b06010201020201"
     "08060201023018060b2b060102011f01010112060409646563696d616c20363012060d2b06010401906c010f01080100"
     "02010a3012060d2b06010401906c010f01080200020102\n"},
    {"Decimal VlanID 3.50 to 4", "decimal-types", "linkDown", 700, 2,
     "row 700 2\nIfName BSTR Gi7/0/2\nIpAddr BSTR 192.0.2.70\nIfDescr BSTR GigabitEthernet7/0/2\n"
     "IfAlias BSTR decimal 2\nIsTrunk BOOL False\nVlanID DECIMAL 3.50\nIfSpeed DECIMAL 100000000\n",
     "020100\n"
     "0409726f772d7472617073\n"
     "060a2b06010401906c010f02\n"
     "4004c0000246\n"
     "020106\n"
     "020108\n"
     "3081a1300f060a2b0601020102020101020201023022060a2b0601020102020102020414476967616269744574686572"
     "6e6574372f302f323017060a2b0601020102020105020409313030303030303030300f060a2b06010201020201080202"
     "01023018060b2b060102011f01010112020409646563696d616c20323012060d2b06010401906c010f01080100020104"
     "3012060d2b06010401906c010f01080200020102\n"},
};

// A version-1 trap's elements in hex, one line each: version, community,
// enterprise, agent address, generic and specific trap, and the whole
// binding list. The time-stamp, and the lengths of the sequences around it
// (which its size changes), are left out. Empty when the datagram is no such
// trap.
inline std::string Parts(const std::vector<std::uint8_t>& message) {
  std::size_t position = 0;
  bool sound = true;
  auto header = [&](std::uint8_t tag) -> std::size_t {
    if (position + 1 >= message.size() || message[position] != tag) {
      sound = false;
      return 0;
    }
    std::size_t length = message[position + 1];
    position += 2;
    if (length & 0x80) {
      std::size_t count = length & 0x7F;
      length = 0;
      for (std::size_t i = 0; i < count && position < message.size(); ++i) length = (length << 8) | message[position++];
    }
    if (length > message.size() - position) sound = false;
    return length;
  };
  std::string parts;
  auto element = [&](std::uint8_t tag, bool kept) {
    std::size_t start = position;
    std::size_t length = header(tag);
    if (!sound) return;
    position += length;
    if (!kept) return;
    static const char* const kDigits = "0123456789abcdef";
    for (std::size_t i = start; i < position; ++i) {
      parts += kDigits[message[i] >> 4];
      parts += kDigits[message[i] & 0x0F];
    }
    parts += '\n';
  };
  header(0x30);
  element(0x02, true);
  element(0x04, true);
  header(0xA4);
  for (std::uint8_t tag : {std::uint8_t{0x06}, std::uint8_t{0x40}, std::uint8_t{0x02}, std::uint8_t{0x02}}) element(tag, true);
  element(0x43, false);
  element(0x30, true);
  if (!sound || position != message.size()) return "";
  return parts;
}

}  // namespace vorbaxen::testing
