#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/interface_record.h"
#include "core/run_arguments.h"
#include "trap/snmp_agent.h"

namespace vorbaxen {

// The UDP port of the trap receiver on 127.0.0.1 that every run sends to.
inline constexpr std::uint16_t kTrapPort = 162;

// The link trap with what every trap of it shares taken once: the community,
// and the enterprise and binding identifiers, checked and encoded once per
// process (those that the interface's index ends kept as their start, which
// each index then ends without the start being read again). Only the
// interface's values differ from one trap to the next.
class LinkTrap {
 public:
  // With the community that TrapCommunity gives now.
  LinkTrap();
  explicit LinkTrap(std::string community);

  // Drives the agent through the trap's fields as ComposeTrap does.
  void Compose(SnmpAgent& agent, const RunArguments& arguments, const InterfaceRecord& record) const;

  // The octets of the message that Compose leaves the agent with, encoded
  // with this time-stamp. Raises what Compose raises for these arguments and
  // this record, and only that; makes nothing, only the values are measured.
  std::size_t MessageSize(const RunArguments& arguments, const InterfaceRecord& record,
                          std::uint32_t time_stamp) const;

 private:
  std::string community_;
  // Measured once: the version's and the community's elements, and the
  // trap header's fields before its time-stamp.
  std::size_t message_fields_size_ = 0;
  std::size_t header_fields_size_ = 0;
};

// The four agent operations of a run, each in a stage of its own. Each raises
// RunFailure when the agent refuses what it is given.
void OpenAgent(SnmpAgent& agent);
void ComposeTrap(SnmpAgent& agent, const RunArguments& arguments, const InterfaceRecord& record);
void SendTrap(SnmpAgent& agent);
// The look at the sent trap that the pause after SendTrap takes at each of
// its dispatches: raises RunFailure when the system reports the trap lost.
void CheckDelivery(SnmpAgent& agent);
void CloseAgent(SnmpAgent& agent);

// The community the trap carries: VORBAXEN_TRAP_COMMUNITY when it is set (set
// and empty gives an empty community), else "gardomex".
std::string TrapCommunity();

// Where TrapCommunity takes the community from, for those who may be told
// that but not the community itself.
enum class CommunitySource { Default, Environment };
CommunitySource TrapCommunitySource();

}  // namespace vorbaxen
