// The trap as a real receiver sees it: net-snmp's snmptrapd, started here in
// the foreground in a network of the test's own, prints every field it got.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "support/test_support.h"
#include "trap/link_trap.h"
#include "trap/snmp_agent.h"

namespace vorbaxen {
namespace {

using namespace std::chrono_literals;
using testing::ProcessOptions;
using testing::ProcessResult;
using testing::ReadFile;
using testing::TempDir;

// One line per trap; the bindings are separated by "|".
constexpr const char* kTrapFormat =
    "TRAP version=%s community=%u enterprise=%N agent=%a generic=%w specific=%q uptime=%T "
    "description=%W source=%b vars=%V|%v\n";

// Runs snmptrapd as a child whose output goes to a file, which is read afresh on each look. Create
// it after entering the private network: the child inherits the namespace of the moment it is
// forked, and the sender has to be in the same one to reach it.
class TrapReceiver {
 public:
  TrapReceiver() {
    // Without this setting snmptrapd drops traps whose community is not configured, and the tests
    // send more than one community.
    testing::WriteFile(dir_ / "snmptrapd.conf", "disableAuthorization yes\n");
    mkdir((dir_ / "state").c_str(), 0700);
    mkdir((dir_ / "config").c_str(), 0700);
    // -f keeps the daemon in the foreground, so that pid_ stays its process. -C with -c reads this
    // configuration alone, -n avoids address lookups, and the empty -m with -On leaves identifiers
    // numeric, as the expected texts have them.
    std::vector<std::string> argv = {"/usr/sbin/snmptrapd", "-f", "-Lo", "-C", "-c", dir_ / "snmptrapd.conf",
                                     "-n", "-m", "", "-M", "/dev/null", "-On", "-F", kTrapFormat,
                                     "udp:127.0.0.1:162"};
    std::string output = dir_ / "output.txt";
    pid_ = fork();
    if (pid_ == 0) {
      int file = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      // Both streams go to the file, so the receiver's own complaints appear in Output(), which
      // the failed assertions print.
      dup2(file, 1);
      dup2(file, 2);
      int null_input = open("/dev/null", O_RDONLY);
      dup2(null_input, 0);
      // Keeps the receiver's persistent state and its configuration search inside the temporary
      // directory, away from the machine's own.
      setenv("SNMP_PERSISTENT_DIR", (dir_ / "state").c_str(), 1);
      setenv("SNMPCONFPATH", (dir_ / "config").c_str(), 1);
      // execv wants an array of mutable pointers ended by a null one. They point into argv, which
      // stays alive until the exec replaces the process.
      std::vector<char*> arguments;
      for (auto& word : argv) arguments.push_back(word.data());
      arguments.push_back(nullptr);
      execv(arguments[0], arguments.data());
      // Reached only when the exec failed. _exit skips the exit handlers and buffered output that
      // the child copied from the test runner.
      _exit(127);
    }
    // It prints its version once it listens.
    WaitFor([&] { return Output().find("NET-SNMP version") != std::string::npos; });
  }

  ~TrapReceiver() {
    // After a failed fork pid_ is -1, and kill with -1 would signal every process the test may
    // reach.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      // Waits until the receiver has ended, so that it is gone before dir_ is destroyed after this
      // body, and no zombie is left.
      waitpid(pid_, nullptr, 0);
    }
  }

  // The file appears only when the child has got as far as opening it, so until then the output
  // counts as empty.
  std::string Output() const { return testing::FileExists(dir_ / "output.txt") ? ReadFile(dir_ / "output.txt") : ""; }

  // The lines of the traps received so far, waiting up to ten seconds until
  // there are `count` of them.
  std::vector<std::string> Traps(std::size_t count) const {
    std::vector<std::string> traps;
    WaitFor([&] {
      // Each round reads the file from its beginning again, so what the round before found has to
      // go or it would be counted twice.
      traps.clear();
      std::string text = Output();
      // Takes only lines that already have their line end; a trap that is half written waits for a
      // later round.
      for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        // Leaves out the version line and other messages that share the file.
        if (text.compare(start, 5, "TRAP ") == 0) traps.push_back(text.substr(start, end - start));
      }
      return traps.size() >= count;
    });
    return traps;
  }

 private:
  template <typename Condition>
  static void WaitFor(Condition done) {
    // 1000 rounds of 10 ms make about ten seconds. The condition is tried before each sleep, so
    // one that already holds costs no wait. Running out of rounds is not reported here; the
    // callers of Traps notice it by the number of lines.
    for (int round = 0; round < 1000 && !done(); ++round) std::this_thread::sleep_for(10ms);
  }

  TempDir dir_;
  pid_t pid_ = -1;
};

// The order of the strings matters, as Parse fills them by position. The uptime stands last and
// apart because it is converted to a number.
struct PrintedTrap {
  std::string version, community, enterprise, agent, generic, specific, description, source, vars;
  std::uint32_t uptime = 0;
};

PrintedTrap Parse(const std::string& line) {
  // The field names between the groups keep the greedy groups apart, and the last group takes the
  // rest of the line with all bindings. Being static, the expression is compiled once.
  static const std::regex form(
      "TRAP version=(.*) community=(.*) enterprise=(.*) agent=(.*) generic=(.*) specific=(.*) uptime=([0-9]+) "
      "description=(.*) source=(.*) vars=(.*)");
  std::smatch match;
  PrintedTrap trap;
  if (!std::regex_match(line, match, form)) {
    // The failure is recorded but the test goes on with an empty trap, which the caller's
    // comparisons then report as well.
    ADD_FAILURE() << "not a trap line: " << line;
    return trap;
  }
  // Group 7 is left out: it is the uptime, converted below. Reordering the members would put texts
  // in the wrong fields without a compile error.
  trap = {match[1], match[2], match[3], match[4], match[5], match[6], match[8], match[9], match[10]};
  trap.uptime = static_cast<std::uint32_t>(std::stoul(match[7]));
  return trap;
}

// snmptrapd names the type of a string binding only when it is not empty.
std::string Printed(const std::string& text) { return text.empty() ? "\"\"" : "STRING: \"" + text + "\""; }

// Builds the expected bindings in the order they are sent, joined by "|" as in the trap format.
// The index ends the first five identifiers and is also the first value; the last two identifiers
// end in 0. Index 3 with status 2 gives ".1.3.6.1.2.1.2.2.1.8.3 = INTEGER: 2".
std::string Vars(const std::string& index, const std::string& descr, const std::string& speed,
                 const std::string& status, const std::string& alias, const std::string& vlan,
                 const std::string& trunk) {
  return ".1.3.6.1.2.1.2.2.1.1." + index + " = INTEGER: " + index +  //
         "|.1.3.6.1.2.1.2.2.1.2." + index + " = " + Printed(descr) +  //
         "|.1.3.6.1.2.1.2.2.1.5." + index + " = " + Printed(speed) +  //
         "|.1.3.6.1.2.1.2.2.1.8." + index + " = INTEGER: " + status +
         "|.1.3.6.1.2.1.31.1.1.1.18." + index + " = " + Printed(alias) +  //
         "|.1.3.6.1.4.1.2156.1.15.1.8.1.0 = INTEGER: " + vlan +  //
         "|.1.3.6.1.4.1.2156.1.15.1.8.2.0 = INTEGER: " + trunk;
}

// What stays the same for every trap of this program.
void ExpectTrapIdentity(const PrintedTrap& trap) {
  // The version field of an SNMPv1 message holds 0, and generic trap 6 means that the specific
  // number below says which trap it is.
  EXPECT_EQ(trap.version, "0");
  EXPECT_EQ(trap.enterprise, ".1.3.6.1.4.1.2156.1.15.2");
  EXPECT_EQ(trap.generic, "6");
  // snmptrapd prints the specific number after a point under -On.
  EXPECT_TRUE(trap.specific == "8" || trap.specific == ".8") << trap.specific;
  EXPECT_EQ(trap.description, "Enterprise Specific");
  // The sender's port may differ from run to run, so any number is accepted there; both addresses
  // and port 162 are fixed.
  EXPECT_TRUE(std::regex_match(trap.source, std::regex(R"(UDP: \[127\.0\.0\.1\]:[0-9]+->\[127\.0\.0\.1\]:162)")))
      << trap.source;
}

TEST(TrapReceiver, DecodesEveryFieldOfTheComposedTraps) {
  VORBAXEN_ENTER_PRIVATE_NETWORK();
  TrapReceiver receiver;

  struct Case {
    const char* title;
    std::optional<std::string> community;
    RunArguments arguments;
    InterfaceRecord record;
    std::string expected_community;
    std::string expected_vars;
  };
  // The expected index comes from the arguments, not the record: the second row expects 12 beside
  // a description ending in 11. linkDown appears as status 2 and linkUp as 1, and -5 shows that
  // the VLAN keeps its sign.
  const std::vector<Case> cases = {
      {"uplink down", std::nullopt, {"/data", "linkDown", 12, 3},
       {"203.0.113.5", "FastEthernet0/3", "Uplink to core", "100000000", 20, 1}, "gardomex",
       Vars("3", "FastEthernet0/3", "100000000", "2", "Uplink to core", "20", "1")},
      {"access port up, negative VLAN, own community", "s3cret", {"/data", "linkUp", 12, 12},
       {"192.0.2.10", "GigabitEthernet1/0/11", "", "100000000", -5, 2}, "s3cret",
       Vars("12", "GigabitEthernet1/0/11", "100000000", "1", "", "-5", "2")},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& row = cases[i];
    SCOPED_TRACE(row.title);
    // The variable outlives a row, and the caller may have set it too, so a row without a
    // community has to remove it for the default to show.
    if (row.community) {
      setenv("VORBAXEN_TRAP_COMMUNITY", row.community->c_str(), 1);
    } else {
      unsetenv("VORBAXEN_TRAP_COMMUNITY");
    }
    SnmpAgent agent;
    OpenAgent(agent);
    ComposeTrap(agent, row.arguments, row.record);
    // The two readings enclose the sending, and the uptime in the trap must lie between them, ends
    // included.
    std::uint32_t before = platform::UptimeHundredths();
    SendTrap(agent);
    std::uint32_t after = platform::UptimeHundredths();
    CloseAgent(agent);

    // The receiver keeps the earlier traps, so row i waits for i + 1 lines and looks at the last.
    // The exact count also catches a surplus trap that has arrived by then.
    std::vector<std::string> traps = receiver.Traps(i + 1);
    ASSERT_EQ(traps.size(), i + 1) << receiver.Output();
    PrintedTrap trap = Parse(traps[i]);
    ExpectTrapIdentity(trap);
    EXPECT_EQ(trap.community, row.expected_community);
    EXPECT_EQ(trap.agent, row.record.IpAddr);
    EXPECT_LE(before, trap.uptime);
    EXPECT_LE(trap.uptime, after);
    EXPECT_EQ(trap.vars, row.expected_vars);
  }
}

TEST(TrapReceiver, GetsTheOneTrapThatTheProgramSendsForTheExample) {
  VORBAXEN_ENTER_PRIVATE_NETWORK();
  TrapReceiver receiver;
  TempDir program_dir;
  std::string binary = testing::InstallBinary(program_dir);
  TempDir data;
  testing::CopyFile(std::string(VORBAXEN_EXAMPLES) + "/sample/Reports.mdb", data / "Reports.mdb");

  ProcessOptions options;
  // The child would otherwise inherit the variable from the caller, or from the test above, whose
  // last row leaves it set.
  options.unset_environment = {"VORBAXEN_TRAP_COMMUNITY"};
  ProcessResult result = testing::RunProcess({binary, data.path(), "linkDown", "12", "3"}, options);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  // A successful run is silent: nothing on either stream and no log beside the binary, which has a
  // directory of its own for this check.
  EXPECT_FALSE(testing::FileExists(program_dir / "debug2me.txt"));

  std::vector<std::string> traps = receiver.Traps(1);
  ASSERT_EQ(traps.size(), 1u) << receiver.Output();
  PrintedTrap trap = Parse(traps[0]);
  ExpectTrapIdentity(trap);
  EXPECT_EQ(trap.community, "gardomex");
  // The row of RecNo 12 and IfIndex 3, or the values that stand in for a
  // missing row: the trap is whole either way.
  const std::string found = Vars("3", "FastEthernet0/3", "100000000", "2", "Uplink to core", "20", "1");
  const std::string not_found =
      Vars("3", "Index=3 (Post Not Found For: recNo=12, ifIndex=3)", "n/a", "2", "n/a", "0", "2");
  if (trap.agent == "203.0.113.5") {
    EXPECT_EQ(trap.vars, found);
  } else {
    EXPECT_EQ(trap.agent, "127.0.0.1");
    EXPECT_EQ(trap.vars, not_found);
  }

  // The community comes from the environment when it is set there.
  options.unset_environment.clear();
  options.set_environment = {{"VORBAXEN_TRAP_COMMUNITY", "s3cret"}};
  result = testing::RunProcess({binary, data.path(), "linkUp", "12", "3"}, options);
  EXPECT_EQ(result.exit_status, 0);
  traps = receiver.Traps(2);
  ASSERT_EQ(traps.size(), 2u) << receiver.Output();
  PrintedTrap second = Parse(traps[1]);
  EXPECT_EQ(second.community, "s3cret");
  EXPECT_EQ(second.agent, trap.agent);
  // The closing "|" makes sure that the status is exactly 1 and not a longer number that begins
  // with 1.
  EXPECT_NE(second.vars.find(".1.3.6.1.2.1.2.2.1.8.3 = INTEGER: 1|"), std::string::npos) << second.vars;
}

// What --show prints of the trap is what the receiver prints of the trap that
// a run then sends: the same identifiers, types and values, in its words.
TEST(TrapReceiver, PrintsTheBindingsAsTheProgramsDryRunShowsThem) {
  VORBAXEN_ENTER_PRIVATE_NETWORK();
  TrapReceiver receiver;
  TempDir program_dir;
  std::string binary = testing::InstallBinary(program_dir);
  TempDir data;
  testing::CopyFile(std::string(VORBAXEN_EXAMPLES) + "/sample/Reports.mdb", data / "Reports.mdb");

  const std::vector<std::vector<std::string>> rows = {
      {data.path(), "linkDown", "12", "3"},   // the demo row
      {data.path(), "linkUp", "12", "2"},     // a Null alias
      {data.path(), "linkDown", "12", "99"},  // no row
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i][3]);
    std::vector<std::string> show = {binary, "--show"};
    show.insert(show.end(), rows[i].begin(), rows[i].end());
    ProcessResult shown = testing::RunProcess(show);
    ASSERT_EQ(shown.exit_status, 0) << shown.err;
    std::vector<std::string> run = {binary};
    run.insert(run.end(), rows[i].begin(), rows[i].end());
    ASSERT_EQ(testing::RunProcess(run).exit_status, 0);

    // One more trap per row is expected although the program ran twice: a trap sent by --show
    // would raise the count.
    std::vector<std::string> traps = receiver.Traps(i + 1);
    ASSERT_EQ(traps.size(), i + 1) << receiver.Output();
    PrintedTrap trap = Parse(traps[i]);
    std::smatch match;
    ASSERT_TRUE(std::regex_search(shown.out, match, std::regex("\n  enterprise     (.*)\n  agent address  (.*)\n")))
        << shown.out;
    EXPECT_EQ(match[1].str(), trap.enterprise);
    EXPECT_EQ(match[2].str(), trap.agent);
    std::string vars;
    // Binding lines are told from the others by the point and digits after the indent. The match
    // stops before the line end, which leaves it for the next binding to begin with.
    std::regex binding_line(R"(\n  (\.[0-9.]+ = [^\n]*))");
    for (auto it = std::sregex_iterator(shown.out.begin(), shown.out.end(), binding_line); it != std::sregex_iterator();
         ++it) {
      if (!vars.empty()) vars += '|';
      vars += (*it)[1].str();
    }
    // Joined with "|" like the receiver's line, the bindings are compared in one go: number,
    // order, types and values.
    EXPECT_EQ(vars, trap.vars);
  }
}

}  // namespace
}  // namespace vorbaxen
