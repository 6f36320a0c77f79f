#include "trap/snmp_agent.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/run_failure.h"
#include "run/pause.h"
#include "run/run_sequence.h"
#include "support/test_support.h"
#include "trap/link_trap.h"

namespace vorbaxen {
namespace {

using testing::UdpListener;
using namespace std::chrono_literals;

// One row of an accept-or-refuse table. The text doubles as the trace label, so a failing row is
// named by its own input.
struct TextCase {
  const char* text;
  bool taken;
};

// Both ends of the port range have a refused neighbour: 1 is taken and 0 is not, 65535 is taken
// and 65536 is not. Signs, blanks and a second colon are refused instead of skipped, and so is
// 127.1, a short form that inet_aton would accept.
TEST(DestinationList, TakesOnlyAnIpv4AddressAColonAndAPortFrom1To65535) {
  const std::vector<TextCase> cases = {
      {"127.0.0.1:162", true},    {"0.0.0.0:1", true},          {"255.255.255.255:65535", true},
      {"127.0.0.1", false},       {"127.0.0.1:", false},        {":162", false},
      {"127.0.0.1:0", false},     {"127.0.0.1:65536", false},   {"127.0.0.1:-1", false},
      {"127.0.0.1:+162", false},  {"127.0.0.1: 162", false},    {"127.0.0.1:162 ", false},
      {"127.0.0.1:162:1", false}, {"localhost:162", false},     {"127.1:162", false},
      {"::1:162", false},         {"256.0.0.1:162", false},     {"", false},
  };
  for (const TextCase& row : cases) {
    SCOPED_TRACE(row.text);
    // A fresh list for each row, so that the count shows this row's effect alone. A refused text
    // must leave nothing behind.
    DestinationList list;
    if (row.taken) {
      EXPECT_NO_THROW(list.Add(row.text, 0));
      EXPECT_EQ(list.Count(), 1u);
    } else {
      EXPECT_THROW(list.Add(row.text, 0), RunFailure);
      EXPECT_EQ(list.Count(), 0u);
    }
  }
}

TEST(DestinationList, RefusesANumberOtherThanZeroAndEmptiesOnClear) {
  DestinationList list;
  // The address and port are good here, so the number 1 is what gets refused. The count of 2 below
  // also shows that this call added nothing.
  EXPECT_THROW(list.Add("127.0.0.1:162", 1), RunFailure);
  list.Add("127.0.0.1:162", 0);
  list.Add("192.0.2.1:1162", 0);
  EXPECT_EQ(list.Count(), 2u);
  list.Clear();
  EXPECT_EQ(list.Count(), 0u);
}

TEST(TrapMessage, AgentAddressIsExactlyFourDecimalNumbers0To255JoinedByPoints) {
  const std::vector<TextCase> cases = {
      {"203.0.113.5", true},   {"0.0.0.0", true},        {"255.255.255.255", true},  {"127.0.0.1", true},
      {"", false},             {"localhost", false},     {"n/a", false},             {"127.0.0", false},
      {"127.0.0.1.5", false},  {"127.0.0.", false},      {".127.0.0.1", false},      {"127..0.1", false},
      {"256.0.0.1", false},    {"1.2.3.999", false},     {"-1.0.0.1", false},        {"+1.0.0.1", false},
      {" 127.0.0.1", false},   {"127.0.0.1 ", false},    {"127.0.0 .1", false},      {"0x7f.0.0.1", false},
      {"2130706433", false},   {"127.000.0.1", false},   {"010.0.0.1", false},       {"1.2.3.4/24", false},
      {"::1", false},          {"1.2.3.4:162", false},   {"00.0.0.1", false},        {"1.2.3.00", false},
      {"1.2.3.0255", false},   {"1.2.3.2555", false},    {"199.250.249.100", true},  {"1.2.3.4.", false},
  };
  for (const TextCase& row : cases) {
    SCOPED_TRACE(row.text);
    TrapMessage message;
    if (row.taken) {
      EXPECT_NO_THROW(message.SetAgentAddress(row.text));
    } else {
      EXPECT_THROW(message.SetAgentAddress(row.text), RunFailure);
    }
  }
}

TEST(TrapMessage, RefusesOtherMessageTypesGenericCodesAndBadEnterprises) {
  TrapMessage message;
  EXPECT_THROW(message.SetMessageType(0), RunFailure);
  EXPECT_THROW(message.SetMessageType(164), RunFailure);
  EXPECT_NO_THROW(message.SetMessageType(36));
  // Generic codes run from 0 to 6, so both ends are tried together with their refused neighbours
  // -1 and 7.
  EXPECT_THROW(message.SetGenericTrap(7), RunFailure);
  EXPECT_THROW(message.SetGenericTrap(-1), RunFailure);
  EXPECT_NO_THROW(message.SetGenericTrap(0));
  EXPECT_NO_THROW(message.SetGenericTrap(6));
  EXPECT_THROW(message.SetEnterprise("1.3.6.1.4.1.x"), RunFailure);
  // All parts are numbers here, but the first arc of an object identifier can only be 0, 1 or 2.
  EXPECT_THROW(message.SetEnterprise("3.6.1"), RunFailure);
  EXPECT_NO_THROW(message.SetEnterprise("1.3.6.1.4.1.2156.1.15.2"));
}

// The three required fields are filled in one at a time with an attempt to encode after each, so a
// check that skipped one of them would show. Community, trap numbers and variables are never set,
// which means that they are not needed for encoding.
TEST(TrapMessage, IsNotEncodedWithoutItsTypeEnterpriseOrAgentAddress) {
  TrapMessage message;
  EXPECT_THROW(message.Encode(0), RunFailure);
  message.SetMessageType(36);
  EXPECT_THROW(message.Encode(0), RunFailure);
  message.SetEnterprise("1.3.6.1.4.1.2156.1.15.2");
  EXPECT_THROW(message.Encode(0), RunFailure);
  message.SetAgentAddress("192.0.2.1");
  EXPECT_NO_THROW(message.Encode(0));
  // After a reset the message is incomplete again, so whoever reuses one has to fill in the
  // required fields anew.
  message.Reset();
  EXPECT_THROW(message.Encode(0), RunFailure);
}

// The edges are -2^31 and 2^31 - 1, each with its refused neighbour one step further out. The
// twenty-digit row would not fit 64 bits either, so it must be refused, not wrapped into range.
TEST(TrapVariable, ATypeOneValueIsADecimal32BitSignedInteger) {
  const std::vector<TextCase> cases = {
      {"0", true},          {"12", true},           {"-5", true},          {"2147483647", true},
      {"-2147483648", true}, {"2147483648", false}, {"-2147483649", false}, {"", false},
      {"-", false},         {"+1", false},          {" 1", false},         {"1 ", false},
      {"1.0", false},       {"0x10", false},        {"n/a", false},        {"1e3", false},
      {"99999999999999999999", false},
  };
  for (const TextCase& row : cases) {
    SCOPED_TRACE(row.text);
    TrapVariable variable;
    variable.SetOid("1.3.6.1.2.1.2.2.1.1.3");
    // The type is set before the value, so it is SetValue that meets the bad text. The identifier
    // has no part in that check.
    variable.SetTypeCode(kTypeCodeInteger);
    if (row.taken) {
      EXPECT_NO_THROW(variable.SetValue(row.text));
    } else {
      EXPECT_THROW(variable.SetValue(row.text), RunFailure);
      // The same text under type 2 is just text.
      TrapVariable text_variable;
      text_variable.SetTypeCode(kTypeCodeString);
      EXPECT_NO_THROW(text_variable.SetValue(row.text));
    }
  }
}

TEST(TrapVariable, RefusesUnknownTypeCodesBadIdentifiersAndATypeThatItsValueCannotCarry) {
  for (std::int32_t code : {0, 3, -1, 4}) {
    SCOPED_TRACE(code);
    TrapVariable variable;
    EXPECT_THROW(variable.SetTypeCode(code), RunFailure);
  }
  TrapVariable variable;
  EXPECT_THROW(variable.SetOid("1.3.6.1.2.1.2.2.1.1.-3"), RunFailure);
  // An arc is an unsigned 32-bit number: 4294967296 is 2^32 and one too many, while 4294967295 is
  // taken. Because a minus sign is refused as well, a trap for a negative interface index cannot
  // be composed.
  EXPECT_THROW(variable.SetOid("1.3.6.1.2.1.2.2.1.1.4294967296"), RunFailure);
  EXPECT_NO_THROW(variable.SetOid("1.3.6.1.2.1.2.2.1.1.4294967295"));

  // Value first, type afterwards: the type is checked against it.
  TrapVariable late_type;
  // With no type set yet there is nothing to check the text against, so it is taken. Setting the
  // type has to make up for that check, or a non-number could be carried as an integer.
  late_type.SetValue("n/a");
  EXPECT_THROW(late_type.SetTypeCode(kTypeCodeInteger), RunFailure);
}

// The same variable is offered again after each field is filled in, and is taken once identifier,
// type and value are all there. The final count of 1 shows that the three refused attempts left no
// entry.
TEST(VariableList, RefusesAVariableThatIsNotComplete) {
  VariableList list;
  TrapVariable variable;
  EXPECT_THROW(list.Add(variable), RunFailure);
  variable.SetOid("1.3.6.1.2.1.2.2.1.1.3");
  EXPECT_THROW(list.Add(variable), RunFailure);
  variable.SetTypeCode(kTypeCodeInteger);
  EXPECT_THROW(list.Add(variable), RunFailure);
  variable.SetValue("3");
  EXPECT_NO_THROW(list.Add(variable));
  EXPECT_EQ(list.Count(), 1u);
}

TEST(SnmpAgent, IsOpenedOnceSendsOnlyWhenOpenAndClosesOnce) {
  SnmpAgent agent;
  EXPECT_THROW(agent.Send(), RunFailure);
  EXPECT_THROW(agent.Close(), RunFailure);
  agent.Open();
  EXPECT_TRUE(agent.IsOpen());
  // The second Open throws but must leave the first one in force, since the Close that follows is
  // expected to succeed.
  EXPECT_THROW(agent.Open(), RunFailure);
  agent.Close();
  EXPECT_FALSE(agent.IsOpen());
  EXPECT_THROW(agent.Close(), RunFailure);
}

// The agent is open and the message complete enough to encode, which leaves the missing
// destination as the reason for the refusal.
TEST(SnmpAgent, SendingToAnEmptyDestinationListFails) {
  SnmpAgent agent;
  agent.Open();
  agent.Trap().SetMessageType(36);
  agent.Trap().SetEnterprise("1.3.6.1.4.1.2156.1.15.2");
  agent.Trap().SetAgentAddress("192.0.2.1");
  EXPECT_THROW(agent.Send(), RunFailure);
}

RunArguments Arguments(const std::string& trap_type, std::int32_t if_index) {
  RunArguments arguments;
  arguments.PathOrv = "/data";
  arguments.TrapType = trap_type;
  arguments.RecNo = 12;
  arguments.IfIndex = if_index;
  return arguments;
}

// The values go by position: address, description, alias, speed, VLAN number and trunk value. The
// speed is a text, which is why other records can hold "n/a" there.
InterfaceRecord UplinkRecord() {
  return {"203.0.113.5", "FastEthernet0/3", "Uplink to core", "100000000", 20, 1};
}

TEST(ComposeTrap, LeavesExactlyOneDestinationAndSevenBindingsWhateverTheAgentHeldBefore) {
  SnmpAgent agent;
  // Two foreign destinations come first and composing is done twice. If ComposeTrap added to what
  // it found, there would be more than one destination and 14 bindings instead of 7.
  agent.Destinations().Add("192.0.2.1:1162", 0);
  agent.Destinations().Add("192.0.2.2:1162", 0);
  ComposeTrap(agent, Arguments("linkDown", 3), UplinkRecord());
  ComposeTrap(agent, Arguments("linkUp", 4), UplinkRecord());
  EXPECT_EQ(agent.Destinations().Count(), 1u);
  EXPECT_EQ(agent.Trap().Variables().Count(), 7u);
}

TEST(ComposeTrap, StopsAtTheFirstRefusalHavingDoneTheStepsBeforeIt) {
  SnmpAgent agent;
  agent.Destinations().Add("192.0.2.1:1162", 0);
  // A complete trap first, so that the agent holds seven bindings. The count of 0 after the
  // refusal then proves that the failing call had already done its reset.
  ComposeTrap(agent, Arguments("linkDown", 3), UplinkRecord());

  // The agent address comes after the destination and the reset, before the
  // first binding.
  InterfaceRecord record = UplinkRecord();
  record.IpAddr = "n/a";
  EXPECT_THROW(ComposeTrap(agent, Arguments("linkDown", 3), record), RunFailure);
  EXPECT_EQ(agent.Destinations().Count(), 1u);
  EXPECT_EQ(agent.Trap().Variables().Count(), 0u);

  // A negative index is refused in the first binding's identifier.
  EXPECT_THROW(ComposeTrap(agent, Arguments("linkDown", -3), UplinkRecord()), RunFailure);
  EXPECT_EQ(agent.Trap().Variables().Count(), 0u);
}

// The changing answers show that the environment is read at each call and not remembered. Set but
// empty differs from unset, so a test that relies on the default has to unset the variable first.
TEST(TrapCommunity, IsTheEnvironmentVariableWhenSetEvenEmptyElseTheDefault) {
  unsetenv("VORBAXEN_TRAP_COMMUNITY");
  EXPECT_EQ(TrapCommunity(), "gardomex");
  setenv("VORBAXEN_TRAP_COMMUNITY", "s3cret", 1);
  EXPECT_EQ(TrapCommunity(), "s3cret");
  setenv("VORBAXEN_TRAP_COMMUNITY", "", 1);
  EXPECT_EQ(TrapCommunity(), "");
}

// Runs the whole sequence with the real trap operations on arguments and a
// record of the test's choosing, so that every refusal shows the stage that
// met it.
class TrapStageOperations final : public RunOperations {
 public:
  // Both are taken by value, so a table row stays intact and each run owns its copy.
  TrapStageOperations(RunArguments arguments, InterfaceRecord record)
      : arguments_(std::move(arguments)), record_(std::move(record)) {}

  std::optional<std::string> ProgramDirectory() override { return "/nonexistent"; }
  std::string ArgumentText() override { return "/data linkDown 12 3"; }
  void WriteStartupDump(const std::string&, const std::string&, const RunArguments&) override {}
  InterfaceRecord LookupInterface(const RunArguments&, RunContext&) override { return record_; }
  // The qualification is needed: inside the class the plain name finds this member, which hides
  // the free function and takes no agent.
  void OpenAgent() override { vorbaxen::OpenAgent(agent); }
  // The arguments handed over by the run are ignored in favour of the test's own. That is how an
  // index of -3 reaches composing although ArgumentText always says 3.
  void ComposeTrap(const RunArguments&, const InterfaceRecord& record) override {
    vorbaxen::ComposeTrap(agent, arguments_, record);
  }
  void SendTrap() override { vorbaxen::SendTrap(agent); }
  void CloseAgent() override {
    // Set before the call, so that an attempt to close is recorded even if closing throws.
    close_called = true;
    vorbaxen::CloseAgent(agent);
  }
  void Pause(std::int16_t) override {}
  void WriteFailure(StageNumber run_step, const RunContext&, const std::string&) override { failed_step = run_step; }

  SnmpAgent agent;
  bool close_called = false;
  // Keeps this value for as long as no failure is reported.
  StageNumber failed_step = StepNone;

 private:
  RunArguments arguments_;
  InterfaceRecord record_;
};

TEST(TrapStages, EachRefusalEndsTheRunInTheStageThatMeetsItAndLeavesTheAgentOpen) {
  VORBAXEN_ENTER_PRIVATE_NETWORK();
  // Made after the private network is entered, so that the listener and the agents share that
  // network.
  UdpListener receiver(162);
  InterfaceRecord uplink = UplinkRecord();
  InterfaceRecord host_name = uplink;
  host_name.IpAddr = "switch-12";
  InterfaceRecord empty_address = uplink;
  empty_address.IpAddr = "";
  InterfaceRecord huge_description = uplink;
  // 70000 octets are more than the 65535 that the length field of UDP can express. Composing still
  // accepts the text, so this case ends in sending with 5 and not in composing with 4.
  huge_description.IfDescr = std::string(70000, 'D');

  struct Case {
    const char* title;
    RunArguments arguments;
    InterfaceRecord record;
    // Also the number of the stage that fails: 4 is composing, 5 is sending.
    int exit_status;
  };
  const std::vector<Case> cases = {
      {"negative IfIndex", Arguments("linkDown", -3), uplink, 4},
      {"host name as agent address", Arguments("linkDown", 3), host_name, 4},
      {"empty agent address", Arguments("linkDown", 3), empty_address, 4},
      {"message longer than a datagram", Arguments("linkDown", 3), huge_description, 5},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.title);
    RunContext context;
    TrapStageOperations operations(row.arguments, row.record);
    EXPECT_EQ(RunSequence(operations, context), row.exit_status);
    EXPECT_EQ(operations.failed_step, row.exit_status);
    EXPECT_FALSE(operations.close_called);
    EXPECT_TRUE(operations.agent.IsOpen());
    // One receiver serves all rows, so a trap that slipped out late would still be noticed in a
    // later row.
    EXPECT_FALSE(receiver.Receive(50ms)) << "a refused trap went out";
  }

  // The counterpart with nothing to refuse. It shows that the silence above came from the refusals
  // and not from a receiver that hears nothing.
  RunContext context;
  TrapStageOperations operations(Arguments("linkDown", 3), uplink);
  EXPECT_EQ(RunSequence(operations, context), 0);
  EXPECT_TRUE(operations.close_called);
  EXPECT_FALSE(operations.agent.IsOpen());
  EXPECT_TRUE(receiver.Receive(1000ms));
}

TEST(TrapStages, ASocketThatCannotBeMadeEndsTheRunInOpening) {
  // The run goes on in a child process in which the system refuses every new
  // socket, as it does when the process has no descriptor left. (Taking the
  // descriptors away instead would also take them from the sanitizers'
  // runtime, which needs a pipe of its own.)
  testing::ChildOutcome child = testing::RunInChild([](int) {
    if (!testing::RefuseCalls({__NR_socket}, EMFILE)) return 100;
    RunContext context;
    TrapStageOperations operations(Arguments("linkDown", 3), UplinkRecord());
    int status = RunSequence(operations, context);
    // A failed expectation in the child would not reach this process's test report, so the outcome
    // is folded into an exit code. Opening is stage 3, and the agent must not count as open
    // without its socket.
    bool as_expected = status == 3 && operations.failed_step == StepOpenAgent && !operations.agent.IsOpen();
    return as_expected ? 0 : 1;
  });
  EXPECT_EQ(child.exit_status, 0) << "100: the filter could not be installed; 1: the run did not end in opening";
}

TEST(TrapStages, ADatagramThatCannotLeaveEndsTheRunInSending) {
  // A network of our own whose loopback interface is down: 127.0.0.1 cannot
  // be reached, so the send itself fails.
  if (std::string refused = testing::EnterUnreachableNetwork(); !refused.empty()) GTEST_SKIP() << refused;
  RunContext context;
  TrapStageOperations operations(Arguments("linkDown", 3), UplinkRecord());
  // Making a UDP socket needs no reachable address, so opening still succeeds and the failure
  // appears in stage 5, the same stage that refuses a message for its length.
  EXPECT_EQ(RunSequence(operations, context), 5);
  EXPECT_EQ(operations.failed_step, StepSendTrap);
  EXPECT_FALSE(operations.close_called);
  EXPECT_TRUE(operations.agent.IsOpen());
}

// What the pause after sending finds, looking after each dispatch as a run
// does: the failure's text when the system reports the trap lost, else
// nothing.
std::optional<std::string> LossFoundInThePause(SnmpAgent& agent) {
  try {
    Pause(1000, PlatformSlices(), [&] { CheckDelivery(agent); });
  } catch (const RunFailure& failure) {
    EXPECT_EQ(failure.LoggedAs(), RunFailure::Logged::WithDescription);
    return failure.what();
  }
  return std::nullopt;
}

TEST(CheckDelivery, ATrapThatNothingReceivedIsLostEvenIfAReceiverCameLater) {
  VORBAXEN_ENTER_PRIVATE_NETWORK();
  const std::string lost = "nothing received the trap on 127.0.0.1:162 (connection refused): it was lost";
  enum class Receiver { None, ListeningButSlow, AppearsAfterTheSend };
  struct Case {
    const char* title;
    Receiver receiver;
    std::optional<std::string> found;
  };
  const Case cases[] = {
      {"nothing listens", Receiver::None, lost},
      // It reads the trap only after the pause: that changes nothing.
      {"a receiver that takes its time", Receiver::ListeningButSlow, std::nullopt},
      // The datagram found nobody when it came; a receiver bound in the
      // pause never gets it.
      {"a receiver that appears during the pause", Receiver::AppearsAfterTheSend, lost},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.title);
    std::optional<UdpListener> receiver;
    if (row.receiver == Receiver::ListeningButSlow) receiver.emplace(162);
    SnmpAgent agent;
    agent.Open();
    ComposeTrap(agent, Arguments("linkDown", 3), UplinkRecord());
    EXPECT_NO_THROW(CheckDelivery(agent)) << "nothing was sent yet";
    SendTrap(agent);
    if (row.receiver == Receiver::AppearsAfterTheSend) {
      platform::SleepUntil(platform::MonotonicNanoseconds() + kSliceNanoseconds);
      receiver.emplace(162);
    }
    EXPECT_EQ(LossFoundInThePause(agent), row.found);
    if (receiver) {
      EXPECT_EQ(receiver->Receive(0ms).has_value(), !row.found.has_value());
    }
    // A closed agent has nothing left to look at.
    agent.Close();
    EXPECT_NO_THROW(CheckDelivery(agent));
  }
}

// A description long enough that the whole message takes `size` octets.
InterfaceRecord RecordOfMessageSize(std::size_t size) {
  // Works by correction: compose, measure, then change the description by the difference. One
  // round may miss, because length fields grow with their contents: a length of 127 takes one
  // octet, 128 takes two and 256 three. The first correction then overshoots by those extra
  // octets, and the next round takes them off again.
  InterfaceRecord record = UplinkRecord();
  for (int round = 0; round < 8; ++round) {
    SnmpAgent agent;
    ComposeTrap(agent, Arguments("linkDown", 3), record);
    // The time stamp's own length depends on its value, so the current uptime is used, close to
    // the one the following send will carry.
    std::size_t now = agent.Trap().Encode(platform::UptimeHundredths()).size();
    if (now == size) return record;
    // The arithmetic is unsigned but also works for shrinking: adding the wanted size before
    // subtracting the measured one gives the right length as long as the result is not negative.
    record.IfDescr.resize(record.IfDescr.size() + size - now, 'D');
  }
  // Marks the test as failed without leaving the function, so a record is still returned.
  ADD_FAILURE() << "no description gives a message of " << size << " octets";
  return record;
}

TEST(SendTrap, ALargestDatagramGoesOutWholeAndOneOctetMoreIsRefusedUncut) {
  VORBAXEN_ENTER_PRIVATE_NETWORK();
  UdpListener receiver(162);
  {
    SnmpAgent agent;
    agent.Open();
    ComposeTrap(agent, Arguments("linkDown", 3), RecordOfMessageSize(kLargestDatagram));
    SendTrap(agent);
    std::optional<std::vector<std::uint8_t>> datagram = receiver.Receive(1000ms);
    // Stops the test here if nothing came, because the next line reads the datagram's size.
    ASSERT_TRUE(datagram);
    EXPECT_EQ(datagram->size(), kLargestDatagram);
  }
  {
    SnmpAgent agent;
    agent.Open();
    ComposeTrap(agent, Arguments("linkDown", 3), RecordOfMessageSize(kLargestDatagram + 1));
    // One octet over the limit must be refused as a whole. The wait that follows would catch a
    // shortened datagram.
    EXPECT_THROW(SendTrap(agent), RunFailure);
    EXPECT_FALSE(receiver.Receive(100ms));
  }
}

// ---- LinkTrap: what every trap of a run shares, taken once ----------------

// What the trap composed through the agent takes, or the refusal of the
// composing or of the encoding.
struct Outcome {
  std::size_t Size = 0;
  std::string Refusal;
};

Outcome Composed(const LinkTrap& trap, const RunArguments& arguments, const InterfaceRecord& record,
                 std::uint32_t time_stamp) {
  try {
    SnmpAgent agent;
    trap.Compose(agent, arguments, record);
    return {agent.Trap().Encode(time_stamp).size(), ""};
  } catch (const RunFailure& failure) {
    return {0, failure.what()};
  }
}

Outcome Measured(const LinkTrap& trap, const RunArguments& arguments, const InterfaceRecord& record,
                 std::uint32_t time_stamp) {
  try {
    return {trap.MessageSize(arguments, record, time_stamp), ""};
  } catch (const RunFailure& failure) {
    return {0, failure.what()};
  }
}

// The measure is the encoder's own count wherever a length field grows by an
// octet: texts of 127/128 and 255/256 octets and around 65535, numbers at
// the edges of their octet counts, long communities, every time-stamp size.
TEST(LinkTrap, MeasuresExactlyWhatTheAgentEncodes) {
  struct Case {
    const char* name;
    std::string community;
    std::int32_t if_index;
    std::size_t descr_size;
    std::size_t alias_size;
    std::int16_t vlan_id;
    std::uint32_t time_stamp;
  };
  const std::vector<Case> cases = {
      {"the demo trap", "gardomex", 3, 15, 14, 20, 4455667},
      {"empty community and texts", "", 0, 0, 0, 0, 0},
      {"index of two arc groups", "gardomex", 128, 20, 20, -1, 127},
      {"largest index", "gardomex", std::numeric_limits<std::int32_t>::max(), 20, 20, -32768, UINT32_MAX},
      {"text of 127 octets", "gardomex", 3, 127, 0, 127, 128},
      {"text of 128 octets", "gardomex", 3, 128, 0, 128, 255},
      {"texts around 255", "gardomex", 3, 255, 256, 255, 256},
      {"bindings past 65535", "gardomex", 3, 40000, 26000, 32767, 65536},
      {"community of 200 octets", std::string(200, 'c'), 7, 1, 1, 5, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkTrap trap(c.community);
    InterfaceRecord record = UplinkRecord();
    record.IfDescr.assign(c.descr_size, 'D');
    record.IfAlias.assign(c.alias_size, 'A');
    record.VlanID = c.vlan_id;
    for (const char* trap_type : {"linkDown", "linkUp"}) {
      Outcome composed = Composed(trap, Arguments(trap_type, c.if_index), record, c.time_stamp);
      ASSERT_EQ(composed.Refusal, "");
      EXPECT_EQ(Measured(trap, Arguments(trap_type, c.if_index), record, c.time_stamp).Size, composed.Size);
    }
  }
}

TEST(LinkTrap, MeasuresACutTextAtItsWholeSize) {
  LinkTrap trap("gardomex");
  InterfaceRecord whole = UplinkRecord();
  whole.IfSpeed.assign(70000, 'S');
  InterfaceRecord cut = UplinkRecord();
  cut.IfSpeed.assign(100, 'S');
  cut.IfSpeedWholeSize = 70000;
  const std::size_t size = Measured(trap, Arguments("linkDown", 3), whole, UINT32_MAX).Size;
  EXPECT_GT(size, kLargestDatagram);
  EXPECT_EQ(Measured(trap, Arguments("linkDown", 3), cut, UINT32_MAX).Size, size);
  // The agent measures it the same and refuses it whole.
  SnmpAgent agent;
  trap.Compose(agent, Arguments("linkDown", 3), cut);
  try {
    agent.Datagram(UINT32_MAX);
    ADD_FAILURE() << "a trap of " << size << " octets was encoded";
  } catch (const RunFailure& failure) {
    EXPECT_EQ(std::string(failure.what()), "agent: the trap takes " + std::to_string(size) +
                                               " octets, more than the 65507 of one UDP datagram");
  }
}

// What the measure refuses is what the composing refuses, in the same words
// and the same order: the agent address before the index.
TEST(LinkTrap, RefusesWhatComposingRefusesInItsWords) {
  struct Case {
    const char* ip_addr;
    std::int32_t if_index;
    const char* refusal;
  };
  const std::vector<Case> cases = {
      {"n/a", 3, "trap message: agent address \"n/a\" is not a dotted-decimal IPv4 address"},
      {"010.0.0.1", 3, "trap message: agent address \"010.0.0.1\" is not a dotted-decimal IPv4 address"},
      {"203.0.113.5", -1, "variable: \"1.3.6.1.2.1.2.2.1.1.-1\" is not a valid object identifier"},
      {"203.0.113.5", std::numeric_limits<std::int32_t>::min(),
       "variable: \"1.3.6.1.2.1.2.2.1.1.-2147483648\" is not a valid object identifier"},
      {"", -1, "trap message: agent address \"\" is not a dotted-decimal IPv4 address"},
  };
  LinkTrap trap("gardomex");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal);
    InterfaceRecord record = UplinkRecord();
    record.IpAddr = c.ip_addr;
    EXPECT_EQ(Composed(trap, Arguments("linkDown", c.if_index), record, 0).Refusal, c.refusal);
    EXPECT_EQ(Measured(trap, Arguments("linkDown", c.if_index), record, 0).Refusal, c.refusal);
  }
}

// An identifier made from its encoded start and one more arc is the one its
// whole text gives, and an arc beyond 32 bits is refused in the same words.
TEST(TrapVariable, AnIdentifierFromItsStartAndOneArcIsTheOneItsTextGives) {
  const TrapOid prefix("1.3.6.1.2.1.2.2.1.1");
  auto encoded = [](const TrapVariable& variable) {
    TrapMessage message;
    message.SetMessageType(kMessageTypeTrapV1);
    message.SetEnterprise("1.3.6.1.4.1.2156.1.15.2");
    message.SetAgentAddress("192.0.2.1");
    message.Variables().Add(variable);
    return message.Encode(0);
  };
  for (std::int64_t arc : {std::int64_t{0}, std::int64_t{127}, std::int64_t{128}, std::int64_t{16384},
                           std::int64_t{UINT32_MAX}}) {
    SCOPED_TRACE(arc);
    TrapVariable from_text;
    from_text.SetOid("1.3.6.1.2.1.2.2.1.1." + std::to_string(arc));
    from_text.SetTypeCode(kTypeCodeInteger);
    from_text.SetValue("3");
    TrapVariable from_prefix;
    from_prefix.SetOid(prefix, arc);
    from_prefix.SetTypeCode(kTypeCodeInteger);
    from_prefix.SetValue("3");
    EXPECT_EQ(encoded(from_prefix), encoded(from_text));
  }
  TrapVariable variable;
  for (std::int64_t arc : {std::int64_t{-3}, std::int64_t{UINT32_MAX} + 1}) {
    std::string text = "1.3.6.1.2.1.2.2.1.1." + std::to_string(arc);
    try {
      variable.SetOid(prefix, arc);
      ADD_FAILURE() << "arc " << arc << " was taken";
    } catch (const RunFailure& failure) {
      EXPECT_EQ(std::string(failure.what()), "variable: \"" + text + "\" is not a valid object identifier");
    }
    EXPECT_THROW(variable.SetOid(text), RunFailure);
  }
  EXPECT_THROW(TrapOid("1.3.6.1.x"), RunFailure);
}

}  // namespace
}  // namespace vorbaxen
