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

  friend bool operator==(const InterfaceRecord&, const InterfaceRecord&) = default;
};

}  // namespace vorbaxen
