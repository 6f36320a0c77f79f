#include "trap/link_trap.h"

#include "platform/platform.h"

namespace vorbaxen {

void OpenAgent(SnmpAgent&) {}
void ComposeTrap(SnmpAgent&, const RunArguments&, const InterfaceRecord&) {}
void SendTrap(SnmpAgent&) {}
void CloseAgent(SnmpAgent&) {}

std::string TrapCommunity() {
  return platform::EnvironmentValue("VORBAXEN_TRAP_COMMUNITY").value_or("gardomex");
}

}  // namespace vorbaxen
