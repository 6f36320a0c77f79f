// Composing the trap of the example row and encoding it for the wire.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "core/interface_record.h"
#include "core/run_arguments.h"
#include "trap/link_trap.h"
#include "trap/snmp_agent.h"

namespace vorbaxen::bench {
namespace {

RunArguments ExampleArguments() {
  RunArguments arguments;
  arguments.PathOrv = "examples/sample";
  arguments.TrapType = "linkDown";
  arguments.RecNo = 12;
  arguments.IfIndex = 3;
  return arguments;
}

// The example database's row for RecNo 12 / IfIndex 3.
InterfaceRecord ExampleRecord() {
  // Filled in by hand, so that these benchmarks time the trap code without any database access.
  InterfaceRecord record;
  record.IpAddr = "203.0.113.5";
  record.IfDescr = "FastEthernet0/3";
  record.IfAlias = "Uplink to core";
  record.IfSpeed = "100000000";
  record.VlanID = 20;
  record.TrunkCode = 1;
  return record;
}

// One agent serves all iterations, so its construction is not part of the time.
void ComposeTrapBench(benchmark::State& state) {
  const RunArguments arguments = ExampleArguments();
  const InterfaceRecord record = ExampleRecord();
  SnmpAgent agent;
  for (auto _ : state) {
    ComposeTrap(agent, arguments, record);
    // Makes the compiler treat memory as read here, so that the writes into the agent are not
    // dropped as unused.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(ComposeTrapBench)->Name("Trap/compose");

// The trap is composed once before the loop, which leaves only the encoding to be timed.
void EncodeTrapBench(benchmark::State& state) {
  SnmpAgent agent;
  ComposeTrap(agent, ExampleArguments(), ExampleRecord());
  std::uint32_t uptime = 123456;
  for (auto _ : state) {
    // The uptime grows with each pass, 123456, then 123457, so no two neighbouring calls get the
    // same input.
    std::vector<std::uint8_t> datagram = agent.Trap().Encode(uptime++);
    benchmark::DoNotOptimize(datagram.data());
  }
}
BENCHMARK(EncodeTrapBench)->Name("Trap/encode");

// The agent is created inside the loop, so this time also covers its construction and destruction,
// and need not equal the sum of the other two.
void ComposeAndEncodeBench(benchmark::State& state) {
  const RunArguments arguments = ExampleArguments();
  const InterfaceRecord record = ExampleRecord();
  std::uint32_t uptime = 123456;
  for (auto _ : state) {
    SnmpAgent agent;
    ComposeTrap(agent, arguments, record);
    std::vector<std::uint8_t> datagram = agent.Trap().Encode(uptime++);
    benchmark::DoNotOptimize(datagram.data());
  }
}
BENCHMARK(ComposeAndEncodeBench)->Name("Trap/compose+encode");

}  // namespace
}  // namespace vorbaxen::bench
