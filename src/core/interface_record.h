#pragma once

#include <cstdint>
#include <string>

namespace vorbaxen {

// What the trap says of the interface: the row's values, or the values that
// stand in when the report database has no row for it.
struct InterfaceRecord {
  std::string IpAddr;
  std::string IfDescr;
  std::string IfAlias;
  std::string IfSpeed;
  std::int16_t VlanID = 0;
  std::int16_t TrunkCode = 0;  // 1 for a trunk, 2 otherwise
  // The length in bytes of the whole text where IfDescr, IfAlias or IfSpeed
  // holds only the start of a longer one (the reader passes no more than one
  // datagram holds); 0 where the text is whole. A trap with such a text is
  // measured at its whole size and refused, never sent cut.
  std::uint64_t IfDescrWholeSize = 0;
  std::uint64_t IfAliasWholeSize = 0;
  std::uint64_t IfSpeedWholeSize = 0;

  friend bool operator==(const InterfaceRecord&, const InterfaceRecord&) = default;
};

}  // namespace vorbaxen
