#pragma once

// Our own SNMP agent component: the objects and members that the trap
// operations drive, backed by our BER encoder and a UDP socket. Every member
// checks what it is given and raises RunFailure when it refuses it, so that
// a refusal ends the run in the stage whose call met it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "trap/ber.h"

namespace vorbaxen {

// The largest UDP payload that one IPv4 datagram carries.
inline constexpr std::size_t kLargestDatagram = 65507;

// The message type of an SNMP version-1 trap, the only one this agent sends.
inline constexpr std::int32_t kMessageTypeTrapV1 = 36;

// Type codes of a variable's value.
inline constexpr std::int32_t kTypeCodeInteger = 1;  // decimal text of a 32-bit signed integer
inline constexpr std::int32_t kTypeCodeString = 2;   // the UTF-8 octets of the text

// A dotted-decimal object identifier checked and encoded once: one that
// every trap carries, or the start of one that the interface's index ends.
class TrapOid {
 public:
  // Refuses what TrapVariable::SetOid refuses.
  explicit TrapOid(std::string text);
  const std::string& Text() const { return text_; }
  std::span<const std::uint8_t> Contents() const { return contents_; }

 private:
  std::string text_;
  std::vector<std::uint8_t> contents_;  // of its element
};

// The last arc that follows prefix, refused as TrapVariable::SetOid refuses
// the whole identifier's text when it is not one of 0 to 4294967295.
std::uint32_t LastArc(const TrapOid& prefix, std::int64_t arc);

// The address as TrapMessage::SetAgentAddress takes it, refused as it
// refuses it.
std::uint32_t AgentAddress(const std::string& text);

// Refuses a message of more octets than one datagram carries, as
// SnmpAgent::Send does.
void RequireOneDatagram(std::size_t message_size);

// One variable binding.
class TrapVariable {
 public:
  // Dotted-decimal arcs 0 to 4294967295, the first 0 to 2, the second at most
  // 39 under 0 and 1.
  void SetOid(const std::string& text);
  // The identifier prefix with one more arc: the same identifier as the
  // text of the two joined by a point, without reading the prefix again.
  void SetOid(const TrapOid& prefix, std::int64_t last_arc);
  void SetOid(const TrapOid& oid);
  void SetTypeCode(std::int32_t code);
  // Under type code 1 the text must be a decimal 32-bit signed integer.
  void SetValue(const std::string& text);
  // Under type code 2: the text is the start of one of whole_size bytes, of
  // which no more is at hand. The trap is measured with the whole text, and
  // refused, never sent with its start alone.
  void SetValue(const std::string& text, std::uint64_t whole_size);

  // Whether object identifier, type code and value have all been set.
  bool IsComplete() const { return !oid_.empty() && type_code_ != 0 && value_set_; }

 private:
  friend class TrapMessage;

  std::vector<std::uint8_t> oid_;  // the contents of its element
  std::int32_t type_code_ = 0;
  bool value_set_ = false;
  std::string value_;
  std::uint64_t whole_size_ = 0;  // 0 when value_ is the whole text
  std::int32_t integer_value_ = 0;
};

class VariableList {
 public:
  // Keeps a copy; the order of addition is the order on the wire. Refuses a
  // variable that is not complete.
  void Add(const TrapVariable& variable);
  // The same, for a variable its caller has no more use for.
  void Add(TrapVariable&& variable);
  std::size_t Count() const { return variables_.size(); }

 private:
  friend class TrapMessage;
  std::vector<TrapVariable> variables_;
};

class DestinationList {
 public:
  void Clear() { destinations_.clear(); }
  // "a.b.c.d:port": a dotted-decimal IPv4 address, a colon and a port 1 to
  // 65535. The number carries no meaning here; only 0 is taken.
  void Add(const std::string& text, std::int32_t number);
  std::size_t Count() const { return destinations_.size(); }

 private:
  friend class SnmpAgent;
  struct Destination {
    std::uint32_t Address = 0;  // host byte order
    std::uint16_t Port = 0;
  };
  std::vector<Destination> destinations_;
};

class TrapMessage {
 public:
  void SetCommunity(const std::string& text) { community_ = text; }
  // Only the version-1 trap (36) is taken.
  void SetMessageType(std::int32_t code);
  void SetEnterprise(const std::string& text);
  void SetEnterprise(const TrapOid& enterprise);
  // 0 to 6, the generic trap codes of SNMP version 1.
  void SetGenericTrap(std::int32_t code);
  void SetSpecificTrap(std::int32_t code) { specific_trap_ = code; }
  VariableList& Variables() { return variables_; }
  const VariableList& Variables() const { return variables_; }
  // Back to an empty message: no header fields, no variables.
  void Reset() { *this = TrapMessage(); }
  // Exactly four decimal numbers 0 to 255 joined by points.
  void SetAgentAddress(const std::string& text);

  // The whole SNMP message with this time-stamp in hundredths of a second.
  // Refuses a message whose type, enterprise or agent address is not set.
  std::vector<std::uint8_t> Encode(std::uint32_t time_stamp) const;

 private:
  friend class SnmpAgent;
  // The message's element tree, measured but not yet encoded.
  ber::Element Tree(std::uint32_t time_stamp) const;

  std::string community_;
  std::int32_t message_type_ = 0;
  std::vector<std::uint8_t> enterprise_;  // the contents of its element
  std::int32_t generic_trap_ = 0;
  std::int32_t specific_trap_ = 0;
  std::optional<std::uint32_t> agent_address_;  // host byte order
  VariableList variables_;
};

// The agent: its destination list and trap message, and the socket that
// carries the trap. Opened once, closed once.
class SnmpAgent {
 public:
  // Makes the UDP socket.
  void Open();
  DestinationList& Destinations() { return destinations_; }
  TrapMessage& Trap() { return trap_; }
  // Encodes the message with the system's uptime as its time-stamp and sends
  // it to every destination, one datagram each, before returning. A message
  // longer than one datagram is refused, never cut.
  void Send();
  // After Send and until Close: raises RunFailure when the system reports
  // that nothing received the trap at its destination, so that a trap lost on
  // the way fails the run instead of counting as sent. A datagram that left
  // without such a report, and a receiver that merely takes its time, pass.
  void CheckDelivery();
  // The datagram that Send would send now if the system's uptime were the
  // time stamp given; refuses, as Send does, a message longer than one
  // datagram. Opens nothing and sends nothing.
  std::vector<std::uint8_t> Datagram(std::uint32_t time_stamp) const;
  void Close();
  bool IsOpen() const { return socket_.IsOpen(); }

 private:
  platform::UdpSocket socket_;
  // The destination of the last datagram sent, which the socket is
  // connected to; nothing before Send.
  std::optional<DestinationList::Destination> sent_to_;
  DestinationList destinations_;
  TrapMessage trap_;
};

}  // namespace vorbaxen
