#include "trap/link_trap.h"

#include <array>

#include "platform/platform.h"

namespace vorbaxen {

namespace {

constexpr const char* kCommunityVariable = "VORBAXEN_TRAP_COMMUNITY";

struct Binding {
  std::string Oid;
  std::int32_t TypeCode;
  std::string Value;
};

}  // namespace

void OpenAgent(SnmpAgent& agent) { agent.Open(); }

void ComposeTrap(SnmpAgent& agent, const RunArguments& arguments, const InterfaceRecord& record) {
  agent.Destinations().Clear();
  agent.Destinations().Add("127.0.0.1:162", 0);
  agent.Trap().Reset();
  agent.Trap().SetCommunity(TrapCommunity());
  agent.Trap().SetMessageType(kMessageTypeTrapV1);
  agent.Trap().SetEnterprise("1.3.6.1.4.1.2156.1.15.2");
  agent.Trap().SetGenericTrap(6);  // enterpriseSpecific, for down and up alike
  agent.Trap().SetSpecificTrap(8);
  agent.Trap().SetAgentAddress(record.IpAddr);

  const std::string index = std::to_string(arguments.IfIndex);
  // Compared whole and case included: only "linkDown" is down.
  const std::string oper_status = arguments.TrapType == "linkDown" ? "2" : "1";
  const std::array<Binding, 7> bindings = {{
      {"1.3.6.1.2.1.2.2.1.1." + index, kTypeCodeInteger, index},
      {"1.3.6.1.2.1.2.2.1.2." + index, kTypeCodeString, record.IfDescr},
      {"1.3.6.1.2.1.2.2.1.5." + index, kTypeCodeString, record.IfSpeed},
      {"1.3.6.1.2.1.2.2.1.8." + index, kTypeCodeInteger, oper_status},
      {"1.3.6.1.2.1.31.1.1.1.18." + index, kTypeCodeString, record.IfAlias},
      {"1.3.6.1.4.1.2156.1.15.1.8.1.0", kTypeCodeInteger, std::to_string(record.VlanID)},
      {"1.3.6.1.4.1.2156.1.15.1.8.2.0", kTypeCodeInteger, std::to_string(record.TrunkCode)},
  }};
  for (const Binding& binding : bindings) {
    TrapVariable variable;
    variable.SetOid(binding.Oid);
    variable.SetTypeCode(binding.TypeCode);
    variable.SetValue(binding.Value);
    // Complete before it is added, and not touched again afterwards.
    agent.Trap().Variables().Add(std::move(variable));
  }
}

void SendTrap(SnmpAgent& agent) { agent.Send(); }

void CloseAgent(SnmpAgent& agent) { agent.Close(); }

std::string TrapCommunity() {
  return platform::EnvironmentValue(kCommunityVariable).value_or("gardomex");
}

CommunitySource TrapCommunitySource() {
  return platform::EnvironmentValue(kCommunityVariable) ? CommunitySource::Environment : CommunitySource::Default;
}

}  // namespace vorbaxen
