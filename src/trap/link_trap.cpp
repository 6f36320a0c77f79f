#include "trap/link_trap.h"

#include <array>

#include "platform/platform.h"
#include "trap/ber.h"

namespace vorbaxen {

namespace {

constexpr const char* kCommunityVariable = "VORBAXEN_TRAP_COMMUNITY";

constexpr std::int32_t kGenericTrap = 6;  // enterpriseSpecific, for down and up alike
constexpr std::int32_t kSpecificTrap = 8;

// One binding's identifier: whole, or the start that the interface's index
// ends; and the type code of its value.
struct BindingShape {
  TrapOid Oid;
  bool IndexFollows;
  std::int32_t TypeCode;
};

constexpr std::size_t kBindings = 7;

// Read and encoded on first use, once for the whole process.
const std::array<BindingShape, kBindings>& BindingShapes() {
  static const std::array<BindingShape, kBindings> shapes = {{
      {TrapOid("1.3.6.1.2.1.2.2.1.1"), true, kTypeCodeInteger},
      {TrapOid("1.3.6.1.2.1.2.2.1.2"), true, kTypeCodeString},
      {TrapOid("1.3.6.1.2.1.2.2.1.5"), true, kTypeCodeString},
      {TrapOid("1.3.6.1.2.1.2.2.1.8"), true, kTypeCodeInteger},
      {TrapOid("1.3.6.1.2.1.31.1.1.1.18"), true, kTypeCodeString},
      {TrapOid("1.3.6.1.4.1.2156.1.15.1.8.1.0"), false, kTypeCodeInteger},
      {TrapOid("1.3.6.1.4.1.2156.1.15.1.8.2.0"), false, kTypeCodeInteger},
  }};
  return shapes;
}

const TrapOid& Enterprise() {
  static const TrapOid enterprise("1.3.6.1.4.1.2156.1.15.2");
  return enterprise;
}

// One binding's value, in the order of BindingShapes: a number under type
// code 1, else a text of which the record may hold only the start.
struct BindingValue {
  std::int32_t Number = 0;
  const std::string* Text = nullptr;
  std::uint64_t WholeSize = 0;  // of a text that Text holds only the start of; else 0
};

std::array<BindingValue, kBindings> BindingValues(const RunArguments& arguments, const InterfaceRecord& record) {
  // Compared whole and case included: only "linkDown" is down.
  const std::int32_t oper_status = arguments.TrapType == "linkDown" ? 2 : 1;
  return {{
      {arguments.IfIndex, nullptr, 0},
      {0, &record.IfDescr, record.IfDescrWholeSize},
      {0, &record.IfSpeed, record.IfSpeedWholeSize},
      {oper_status, nullptr, 0},
      {0, &record.IfAlias, record.IfAliasWholeSize},
      {record.VlanID, nullptr, 0},
      {record.TrunkCode, nullptr, 0},
  }};
}

}  // namespace

LinkTrap::LinkTrap() : LinkTrap(TrapCommunity()) {}

LinkTrap::LinkTrap(std::string community)
    : community_(std::move(community)),
      message_fields_size_(ber::ElementSize(ber::IntegerContentsSize(0)) + ber::ElementSize(community_.size())),
      header_fields_size_(ber::ElementSize(Enterprise().Contents().size()) + ber::ElementSize(4) +
                          ber::ElementSize(ber::IntegerContentsSize(kGenericTrap)) +
                          ber::ElementSize(ber::IntegerContentsSize(kSpecificTrap))) {}

void LinkTrap::Compose(SnmpAgent& agent, const RunArguments& arguments, const InterfaceRecord& record) const {
  agent.Destinations().Clear();
  agent.Destinations().Add("127.0.0.1:162", 0);
  agent.Trap().Reset();
  agent.Trap().SetCommunity(community_);
  agent.Trap().SetMessageType(kMessageTypeTrapV1);
  agent.Trap().SetEnterprise(Enterprise());
  agent.Trap().SetGenericTrap(kGenericTrap);
  agent.Trap().SetSpecificTrap(kSpecificTrap);
  agent.Trap().SetAgentAddress(record.IpAddr);

  const std::array<BindingValue, kBindings> values = BindingValues(arguments, record);
  for (std::size_t i = 0; i < kBindings; ++i) {
    const BindingShape& shape = BindingShapes()[i];
    TrapVariable variable;
    if (shape.IndexFollows) {
      variable.SetOid(shape.Oid, arguments.IfIndex);
    } else {
      variable.SetOid(shape.Oid);
    }
    variable.SetTypeCode(shape.TypeCode);
    if (shape.TypeCode == kTypeCodeInteger) {
      variable.SetValue(std::to_string(values[i].Number));
    } else {
      variable.SetValue(*values[i].Text, values[i].WholeSize);
    }
    // Complete before it is added, and not touched again afterwards.
    agent.Trap().Variables().Add(std::move(variable));
  }
}

std::size_t LinkTrap::MessageSize(const RunArguments& arguments, const InterfaceRecord& record,
                                  std::uint32_t time_stamp) const {
  // Refused in the order Compose meets them: the agent address, then the
  // first binding's identifier, which is the first to carry the index.
  AgentAddress(record.IpAddr);
  const std::array<BindingShape, kBindings>& shapes = BindingShapes();
  const std::size_t index_size = ber::ArcSize(LastArc(shapes[0].Oid, arguments.IfIndex));

  const std::array<BindingValue, kBindings> values = BindingValues(arguments, record);
  std::size_t bindings = 0;
  for (std::size_t i = 0; i < kBindings; ++i) {
    const BindingShape& shape = shapes[i];
    const BindingValue& value = values[i];
    std::size_t oid = shape.Oid.Contents().size() + (shape.IndexFollows ? index_size : 0);
    std::size_t contents = shape.TypeCode == kTypeCodeInteger ? ber::IntegerContentsSize(value.Number)
                           : value.WholeSize != 0              ? static_cast<std::size_t>(value.WholeSize)
                                                               : value.Text->size();
    bindings += ber::ElementSize(ber::ElementSize(oid) + ber::ElementSize(contents));
  }
  std::size_t pdu =
      header_fields_size_ + ber::ElementSize(ber::UnsignedContentsSize(time_stamp)) + ber::ElementSize(bindings);
  return ber::ElementSize(message_fields_size_ + ber::ElementSize(pdu));
}

void OpenAgent(SnmpAgent& agent) { agent.Open(); }

void ComposeTrap(SnmpAgent& agent, const RunArguments& arguments, const InterfaceRecord& record) {
  LinkTrap().Compose(agent, arguments, record);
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
