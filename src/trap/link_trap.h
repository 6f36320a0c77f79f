#pragma once

#include <cstdint>
#include <string>

#include "core/interface_record.h"
#include "core/run_arguments.h"
#include "trap/snmp_agent.h"

namespace vorbaxen {

// The UDP port of the trap receiver on 127.0.0.1 that every run sends to.
inline constexpr std::uint16_t kTrapPort = 162;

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
