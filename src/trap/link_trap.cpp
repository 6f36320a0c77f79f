#include "trap/link_trap.h"

#include <array>

#include "platform/platform.h"

namespace vorbaxen {

namespace {

constexpr const char* kCommunityVariable = "VORBAXEN_TRAP_COMMUNITY";

// One binding: its identifier's text (the prefix, and the interface's index
// after it where the table says so), its type code and its value.
struct Binding {
  const char* OidPrefix;
  bool IndexFollows;
  std::int32_t TypeCode;
  const std::string& Value;
  std::uint64_t WholeSize;  // of a text that Value holds only the start of; else 0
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
  const std::string vlan_id = std::to_string(record.VlanID);
  const std::string trunk_code = std::to_string(record.TrunkCode);
  const std::array<Binding, 7> bindings = {{
      {"1.3.6.1.2.1.2.2.1.1.", true, kTypeCodeInteger, index, 0},
      {"1.3.6.1.2.1.2.2.1.2.", true, kTypeCodeString, record.IfDescr, record.IfDescrWholeSize},
      {"1.3.6.1.2.1.2.2.1.5.", true, kTypeCodeString, record.IfSpeed, record.IfSpeedWholeSize},
      {"1.3.6.1.2.1.2.2.1.8.", true, kTypeCodeInteger, oper_status, 0},
      {"1.3.6.1.2.1.31.1.1.1.18.", true, kTypeCodeString, record.IfAlias, record.IfAliasWholeSize},
      {"1.3.6.1.4.1.2156.1.15.1.8.1.0", false, kTypeCodeInteger, vlan_id, 0},
      {"1.3.6.1.4.1.2156.1.15.1.8.2.0", false, kTypeCodeInteger, trunk_code, 0},
  }};
  std::string oid;  // one buffer for every identifier's text
  for (const Binding& binding : bindings) {
    oid.assign(binding.OidPrefix);
    if (binding.IndexFollows) oid += index;
    TrapVariable variable;
    variable.SetOid(oid);
    variable.SetTypeCode(binding.TypeCode);
    variable.SetValue(binding.Value, binding.WholeSize);
    // Complete before it is added, and not touched again afterwards.
    agent.Trap().Variables().Add(std::move(variable));
  }
}

void SendTrap(SnmpAgent& agent) { agent.Send(); }

void CheckDelivery(SnmpAgent& agent) { agent.CheckDelivery(); }

void CloseAgent(SnmpAgent& agent) { agent.Close(); }

std::string TrapCommunity() {
  return platform::EnvironmentValue(kCommunityVariable).value_or("gardomex");
}

CommunitySource TrapCommunitySource() {
  return platform::EnvironmentValue(kCommunityVariable) ? CommunitySource::Environment : CommunitySource::Default;
}

}  // namespace vorbaxen
