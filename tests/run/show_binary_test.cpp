// The real binary's answers on a terminal: --show beside a real run on the
// same rows, in a network of the test's own where 127.0.0.1:162 is ours, and
// the three words that print the usage and the version.

#include <algorithm>
#include <gtest/gtest.h>
#include <sched.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include "support/test_support.h"

namespace vorbaxen::testing {
namespace {

using namespace std::chrono_literals;

using Octets = std::vector<std::uint8_t>;

// The octets of the "datagram:" line of a --show report.
Octets PrintedDatagram(const std::string& report) {
  std::smatch match;
  if (!std::regex_search(report, match, std::regex("\ndatagram: ((?:[0-9a-f]{2} )*[0-9a-f]{2})\n"))) {
    ADD_FAILURE() << "no datagram line in:\n" << report;
    return {};
  }
  Octets octets;
  std::istringstream words(match[1].str());
  for (std::string word; words >> word;) octets.push_back(static_cast<std::uint8_t>(std::stoul(word, nullptr, 16)));
  return octets;
}

// A trap message cut into its parts without the time-stamp: version,
// community, enterprise, agent address, generic
// and specific trap, and the whole binding list; the time-stamp apart. The
// lengths of the enclosing sequences are left out, since a time-stamp of
// another size changes them.
struct TrapParts {
  std::vector<Octets> parts;
  Octets time_stamp;
};

TrapParts Cut(const Octets& message) {
  TrapParts cut;
  std::size_t position = 0;
  auto header = [&](std::uint8_t expected_tag) -> std::size_t {
    EXPECT_LT(position + 1, message.size());
    if (position + 1 >= message.size()) return 0;
    EXPECT_EQ(message[position], expected_tag) << "at " << position << " of " << Hex(message);
    std::size_t length = message[position + 1];
    position += 2;
    if (length & 0x80) {
      std::size_t count = length & 0x7F;
      length = 0;
      for (std::size_t i = 0; i < count && position < message.size(); ++i) length = (length << 8) | message[position++];
    }
    return length;
  };
  auto element = [&](std::uint8_t tag) {
    std::size_t start = position;
    std::size_t length = header(tag);
    std::size_t end = std::min(position + length, message.size());
    Octets whole(message.begin() + static_cast<std::ptrdiff_t>(start), message.begin() + static_cast<std::ptrdiff_t>(end));
    Octets contents(message.begin() + static_cast<std::ptrdiff_t>(position), message.begin() + static_cast<std::ptrdiff_t>(end));
    position = end;
    return std::make_pair(whole, contents);
  };
  header(0x30);
  cut.parts.push_back(element(0x02).first);
  cut.parts.push_back(element(0x04).first);
  header(0xA4);
  cut.parts.push_back(element(0x06).first);
  cut.parts.push_back(element(0x40).first);
  cut.parts.push_back(element(0x02).first);
  cut.parts.push_back(element(0x02).first);
  cut.time_stamp = element(0x43).second;
  cut.parts.push_back(element(0x30).first);
  EXPECT_EQ(position, message.size()) << Hex(message);
  return cut;
}

std::uint64_t Number(const Octets& octets) {
  std::uint64_t value = 0;
  for (std::uint8_t octet : octets) value = (value << 8) | octet;
  return value;
}

std::set<std::string> DirectoryEntries(const std::string& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) names.insert(entry.path().filename());
  return names;
}

TEST(ShowBinary, PrintsTheDatagramThatARunOnTheSameRowSends) {
  VORBAXEN_ENTER_PRIVATE_NETWORK();
  UdpListener receiver(162);
  TempDir program_dir;
  std::string binary = InstallBinary(program_dir);
  TempDir sample;
  CopyFile(std::string(VORBAXEN_EXAMPLES) + "/sample/Reports.mdb", sample / "Reports.mdb");
  TempDir cases;
  CopyFile(FixturePath("cases") + "/Reports.mdb", cases / "Reports.mdb");

  struct Case {
    const char* title;
    std::vector<std::string> arguments;
    std::optional<std::string> community;
    std::string row_line;      // a line the row block must hold
    std::string binding_line;  // a line the trap block must hold
  };
  const std::vector<Case> table = {
      {"the demo row", {sample.path(), "linkDown", "12", "3"}, std::nullopt, "  IsTrunk    truth value True\n",
       "  .1.3.6.1.2.1.31.1.1.1.18.3 = STRING: \"Uplink to core\"\n"},
      {"no row, community from the environment", {sample.path(), "linkUp", "12", "99"}, "s3cret",
       "row: none in " + sample.path() + "/Reports.mdb for RecNo 12 and IfIndex 99; these values stand in\n",
       "  .1.3.6.1.2.1.2.2.1.2.99 = STRING: \"Index=99 (Post Not Found For: recNo=12, ifIndex=99)\"\n"},
      {"a Null alias", {sample.path(), "linkDown", "12", "2"}, std::nullopt, "  IfAlias    Null\n",
       "  .1.3.6.1.2.1.31.1.1.1.18.2 = STRING: \"n/a\"\n"},
      {"text beyond ASCII", {cases.path(), "linkDown", "100", "15"}, "", "  IfDescr    text \"Übergang Büro 3 – €5\"\n",
       "  .1.3.6.1.2.1.2.2.1.2.15 = STRING: \"Übergang Büro 3 – €5\"\n"},
      {"an alias with a line feed", {cases.path(), "linkUp", "100", "28"}, std::nullopt,
       "  IfAlias    text \"line one\\nline two\"\n", "  .1.3.6.1.2.1.31.1.1.1.18.28 = STRING: \"line one\\nline two\"\n"},
  };
  for (const Case& row : table) {
    SCOPED_TRACE(row.title);
    ProcessOptions options;
    if (row.community) {
      options.set_environment = {{"VORBAXEN_TRAP_COMMUNITY", *row.community}};
    } else {
      options.unset_environment = {"VORBAXEN_TRAP_COMMUNITY"};
    }
    std::vector<std::string> show = {binary, "--show"};
    show.insert(show.end(), row.arguments.begin(), row.arguments.end());
    ProcessResult shown = RunProcess(show, options);
    EXPECT_EQ(shown.exit_status, 0);
    EXPECT_EQ(shown.err, "");
    EXPECT_NE(shown.out.find(row.row_line), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find(row.binding_line), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find(row.community ? "\ncommunity: (from VORBAXEN_TRAP_COMMUNITY)\n" : "\ncommunity: (default)\n"),
              std::string::npos)
        << shown.out;
    EXPECT_FALSE(receiver.Receive(100ms)) << "--show sent a datagram";

    std::vector<std::string> run = {binary};
    run.insert(run.end(), row.arguments.begin(), row.arguments.end());
    ProcessResult ran = RunProcess(run, options);
    EXPECT_EQ(ran.exit_status, 0);
    std::optional<Octets> sent = receiver.Receive(10s);
    ASSERT_TRUE(sent);

    Octets printed = PrintedDatagram(shown.out);
    TrapParts printed_parts = Cut(printed);
    TrapParts sent_parts = Cut(*sent);
    // The community is where the two differ: the run sends it, the report
    // shows an asterisk for each of its octets.
    std::string community = row.community.value_or("gardomex");
    ASSERT_EQ(printed_parts.parts.size(), 7u);
    ASSERT_EQ(sent_parts.parts.size(), 7u);
    Octets masked(2 + community.size(), '*');
    masked[0] = 0x04;
    masked[1] = static_cast<std::uint8_t>(community.size());
    Octets real(2 + community.size());
    real[0] = 0x04;
    real[1] = static_cast<std::uint8_t>(community.size());
    std::copy(community.begin(), community.end(), real.begin() + 2);
    EXPECT_EQ(printed_parts.parts[1], masked) << Hex(printed);
    EXPECT_EQ(sent_parts.parts[1], real) << Hex(*sent);
    printed_parts.parts.erase(printed_parts.parts.begin() + 1);
    sent_parts.parts.erase(sent_parts.parts.begin() + 1);
    EXPECT_EQ(printed_parts.parts, sent_parts.parts) << "printed " << Hex(printed) << "\nsent    " << Hex(*sent);
    EXPECT_LE(Number(printed_parts.time_stamp), Number(sent_parts.time_stamp));
    EXPECT_NE(shown.out.find("  time-stamp     Timeticks: (" + std::to_string(Number(printed_parts.time_stamp)) + ") "),
              std::string::npos)
        << shown.out;

    // Nothing of the community is printed.
    if (!community.empty()) {
      Octets community_octets(community.begin(), community.end());
      EXPECT_EQ(shown.out.find(community), std::string::npos);
      EXPECT_EQ(shown.out.find(Hex(community_octets)), std::string::npos);
    }
    EXPECT_EQ(DirectoryEntries(program_dir.path()), std::set<std::string>{"vorbaxen"});
  }
}

TEST(ShowBinary, WritesNoLogEvenWhenTheLogExistsAndReportsFailuresOnStandardError) {
  VORBAXEN_ENTER_PRIVATE_NETWORK();
  UdpListener receiver(162);
  TempDir program_dir;
  std::string binary = InstallBinary(program_dir);
  TempDir cases;
  CopyFile(FixturePath("cases") + "/Reports.mdb", cases / "Reports.mdb");
  // The log's presence would switch a run's start-up block on.
  WriteFile(program_dir / "debug2me.txt", "");

  struct Case {
    const char* title;
    std::vector<std::string> arguments;
    int status;
    std::string out_pattern;
    std::string err_pattern;
  };
  const std::vector<Case> table = {
      {"a row", {cases.path(), "linkDown", "100", "4"}, 0, "row: found in [^]*\ndatagram: [0-9a-f ]+\n", ""},
      {"nothing after --show", {}, 1, "", "Argument Error\nCommandLine = \n"},
      {"too few values", {cases.path(), "linkDown", "100"}, 1, "",
       "Argument Error\nCommandLine = " + cases.path() + " linkDown 100\n"},
      {"a Null IpAddr", {cases.path(), "linkDown", "100", "11"}, 2, "",
       "SQL Error, .*\nDbConnString=Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + cases.path() +
           "\\\\Reports.mdb;Persist Security Info=False\nSqlString=SELECT \\* FROM VLAN WHERE RecNo=100 AND IfIndex=11\n"},
      {"no database", {program_dir.path(), "linkDown", "100", "4"}, 2, "", "SQL Error, .*\nDbConnString=.*\nSqlString=\n"},
      {"an agent address the encoder refuses", {cases.path(), "linkDown", "100", "20"}, 4,
       "row: found in [^]*10\\.0\\.0\\.256[^]*", "Error when composing the Trap\n.*10\\.0\\.0\\.256.*\n"},
  };
  for (const Case& row : table) {
    SCOPED_TRACE(row.title);
    std::vector<std::string> show = {binary, "--show"};
    show.insert(show.end(), row.arguments.begin(), row.arguments.end());
    ProcessResult shown = RunProcess(show);
    EXPECT_EQ(shown.exit_status, row.status);
    EXPECT_TRUE(std::regex_match(shown.out, std::regex(row.out_pattern))) << shown.out;
    EXPECT_TRUE(std::regex_match(shown.err, std::regex(row.err_pattern))) << shown.err;
    EXPECT_EQ(ReadFile(program_dir / "debug2me.txt"), "");
    EXPECT_FALSE(receiver.Receive(50ms));
  }
  EXPECT_EQ(DirectoryEntries(program_dir.path()), (std::set<std::string>{"debug2me.txt", "vorbaxen"}));
}

TEST(ShowBinary, TheHelpWordsAnswerOnStandardOutputAndDoNothingElse) {
  VORBAXEN_ENTER_PRIVATE_NETWORK();
  UdpListener receiver(162);
  TempDir program_dir;
  std::string binary = InstallBinary(program_dir);

  for (const char* word : {"--help", "-h", "--version"}) {
    SCOPED_TRACE(word);
    ProcessResult result = RunProcess({binary, word});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    if (std::string(word) == "--version") {
      EXPECT_EQ(result.out, "vorbaxen " VORBAXEN_EXPECTED_VERSION "\n");
    } else {
      EXPECT_NE(result.out.find("Usage: vorbaxen DIRECTORY TRAPTYPE RECNO IFINDEX\n"), std::string::npos) << result.out;
      EXPECT_NE(result.out.find("vorbaxen --show DIRECTORY TRAPTYPE RECNO IFINDEX"), std::string::npos);
      EXPECT_NE(result.out.find("man vorbaxen"), std::string::npos);
      // The log the program itself would write.
      EXPECT_NE(result.out.find("Debug log: " + program_dir.path() + "/debug2me.txt\n"), std::string::npos)
          << result.out;
    }
    EXPECT_EQ(DirectoryEntries(program_dir.path()), std::set<std::string>{"vorbaxen"});
    EXPECT_FALSE(receiver.Receive(50ms));
  }

  // With the log present, the words still write nothing to it.
  WriteFile(program_dir / "debug2me.txt", "");
  ProcessResult result = RunProcess({binary, "--help"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(ReadFile(program_dir / "debug2me.txt"), "");
}

TEST(ShowBinary, OtherWordsAreARunAsBefore) {
  VORBAXEN_ENTER_PRIVATE_NETWORK();
  UdpListener receiver(162);
  struct Case {
    std::vector<std::string> words;
    std::string command_line;
  };
  const std::vector<Case> table = {
      {{"--foo"}, "--foo"},
      {{"--help", "me"}, "--help me"},
      {{"-H"}, "-H"},
      {{"/data", "--show", "12", "3x"}, "/data --show 12 3x"},
  };
  for (const Case& row : table) {
    SCOPED_TRACE(row.command_line);
    TempDir program_dir;
    std::string binary = InstallBinary(program_dir);
    std::vector<std::string> argv = {binary};
    argv.insert(argv.end(), row.words.begin(), row.words.end());
    ProcessResult result = RunProcess(argv);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    std::string log = ReadFile(program_dir / "debug2me.txt");
    EXPECT_TRUE(std::regex_match(log, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d Argument Error\r\n)"
                                                 "CommandLine = " +
                                                 std::regex_replace(row.command_line, std::regex(R"([.^$|()\[\]{}*+?\\])"),
                                                                    R"(\$&)") +
                                                 "\r\n\r\n")))
        << log;
    EXPECT_FALSE(receiver.Receive(50ms));
  }
}

// A plain user's run, outside any user namespace and without capabilities:
// the reader child must confine itself without any privilege, which the
// tests run as root or in a user namespace of their own never show. --show
// reads the row as a run does and needs no network.
void ExpectAPlainUserToReadTheRow() {
  std::string status = ReadFile("/proc/self/status");
  if (status.find("\nNoNewPrivs:\t0\n") == std::string::npos) {
    GTEST_SKIP() << "the test runs with no_new_privs set already, which would hide a reader that does not set it";
  }
  // Directories that user may enter, with a binary and a database it may read.
  TempDir program_dir;
  chmod(program_dir.path().c_str(), 0755);
  std::string binary = InstallBinary(program_dir);
  TempDir data;
  chmod(data.path().c_str(), 0755);
  CopyFile(std::string(VORBAXEN_EXAMPLES) + "/sample/Reports.mdb", data / "Reports.mdb");
  chmod((data / "Reports.mdb").c_str(), 0644);

  ProcessResult result =
      RunProcess({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--inh-caps=-all",
                  "--bounding-set=-all", binary, "--show", data.path(), "linkDown", "12", "3"});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out.substr(0, result.out.find("trap: ")),
            "row: found in " + data.path() +
                "/Reports.mdb for RecNo 12 and IfIndex 3\n"
                "  IpAddr     text \"203.0.113.5\"\n"
                "  IfDescr    text \"FastEthernet0/3\"\n"
                "  IfAlias    text \"Uplink to core\"\n"
                "  IsTrunk    truth value True\n"
                "  VlanID     number 20\n"
                "  IfSpeed    text \"100000000\"\n");
  EXPECT_EQ(DirectoryEntries(program_dir.path()), std::set<std::string>{"vorbaxen"});
}

TEST(ShowAsPlainUser, ReadsTheRowWithoutAnyPrivilege) {
  VORBAXEN_REQUIRE_ROOT("become an unprivileged user outside any user namespace");
  ExpectAPlainUserToReadTheRow();
}

// Where user namespaces are refused (a sysctl, or a distribution's default),
// the reader gets no namespace in which it holds privileges: only
// no_new_privs lets it install its filter. The refusal is made here for this
// test and the processes it starts.
TEST(ShowAsPlainUser, ReadsTheRowWhereUserNamespacesAreRefused) {
  VORBAXEN_REQUIRE_ROOT("refuse user namespaces without no_new_privs and become an unprivileged user");
  ASSERT_TRUE(RefuseUserNamespaces()) << std::strerror(errno);
  ASSERT_NE(unshare(CLONE_NEWUSER), 0);
  ASSERT_EQ(errno, EPERM);
  ExpectAPlainUserToReadTheRow();
}

// An answer that cannot be written is lost, and the caller must learn so:
// a full device or a pipe whose reader is gone ends the answer with status 74
// and one line on standard error, never with 0 and never by SIGPIPE.
TEST(ShowBinary, AnAnswerThatCannotBeWrittenFailsWithOneLine) {
  TempDir program_dir;
  std::string binary = InstallBinary(program_dir);
  const std::string sample = FixturePath("sample");
  struct Sink {
    const char* title;
    std::string path;
    bool closed_pipe;
    std::string reason;
  };
  const Sink sinks[] = {
      {"a full device", "/dev/full", false, "No space left on device"},
      {"a pipe whose reader is gone", "", true, "Broken pipe"},
  };
  const std::vector<std::vector<std::string>> requests = {
      {"--help"}, {"--version"}, {"--show", sample, "linkDown", "12", "3"}};
  for (const Sink& sink : sinks) {
    for (const std::vector<std::string>& words : requests) {
      SCOPED_TRACE(std::string(sink.title) + ", " + words[0]);
      std::vector<std::string> argv = {binary};
      argv.insert(argv.end(), words.begin(), words.end());
      ProcessOptions options;
      options.stdout_path = sink.path;
      options.stdout_to_closed_pipe = sink.closed_pipe;
      ProcessResult result = RunProcess(argv, options);
      EXPECT_EQ(result.term_signal, 0) << strsignal(result.term_signal);
      EXPECT_EQ(result.exit_status, 74);
      EXPECT_EQ(result.err, "vorbaxen: the answer could not be written to standard output: write: " + sink.reason + "\n");
    }
  }
  EXPECT_EQ(DirectoryEntries(program_dir.path()), std::set<std::string>{"vorbaxen"});
}

// --show stops where a run would stop before the database stage, with the
// run's status, and says why: a log that exists but cannot be appended to
// (here on a file system mounted read-only, which stops root too) stops a
// run in stage 1, its block unwritten, and so it stops --show, which opens
// the log as a run would but writes nothing.
TEST(ShowBinary, ALogARunCannotAppendToStopsShowInStageOne) {
  VORBAXEN_ENTER_PRIVATE_NETWORK();
  UdpListener receiver(162);
  const std::string sample = FixturePath("sample");
  TempDir program_dir;
  std::string binary = InstallBinary(program_dir);
  std::string log = program_dir / "debug2me.txt";
  WriteFile(log, "kept\r\n");
  if (std::string refused = MountReadOnly(program_dir.path()); !refused.empty()) GTEST_SKIP() << refused;
  ProcessResult run = RunProcess({binary, sample, "linkDown", "12", "3"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_FALSE(receiver.Receive(50ms));
  ProcessResult shown = RunProcess({binary, "--show", sample, "linkDown", "12", "3"});
  EXPECT_EQ(shown.exit_status, run.exit_status);
  EXPECT_EQ(shown.out, "");
  EXPECT_EQ(shown.err, "Argument Error\nCommandLine = " + sample + " linkDown 12 3\nopen(" + log +
                           "): Read-only file system\n");
  EXPECT_EQ(ReadFile(log), "kept\r\n");
}

// Where the program's own directory, and so its log, cannot be found (no
// /proc to ask), a run ends with 70 before its first stage; so does --show.
TEST(ShowBinary, WithoutTheProgramsDirectoryShowEndsAsARunDoes) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' runtime needs /proc to start";
#endif
  TempDir program_dir;
  std::string binary = InstallBinary(program_dir);
  if (std::string refused = MountSmallFileSystem("/proc", 64 * 1024); !refused.empty()) GTEST_SKIP() << refused;
  const std::string sample = FixturePath("sample");
  ProcessResult run = RunProcess({binary, sample, "linkDown", "12", "3"});
  EXPECT_EQ(run.exit_status, 70);
  ProcessResult shown = RunProcess({binary, "--show", sample, "linkDown", "12", "3"});
  EXPECT_EQ(shown.exit_status, 70);
  EXPECT_EQ(shown.out, "");
  EXPECT_EQ(shown.err, "the directory of the program file cannot be determined\n");
}

}  // namespace
}  // namespace vorbaxen::testing
