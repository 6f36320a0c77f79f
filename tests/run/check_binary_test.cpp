// The real binary's --check on the fixture databases: every problem row by
// its line, the exit status a monitor reads, and what a real run does with
// the rows it calls good and bad.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "run/database_check.h"
#include "support/test_support.h"

namespace vorbaxen::testing {
namespace {

// The report with the time it took masked, and the fixture's folder as %DIR%.
std::string Masked(std::string out, const std::string& directory) {
  // Only a figure with exactly two decimals is masked: seconds=0.04s becomes seconds=S. A time in
  // another format stays in the text and fails the comparison.
  out = std::regex_replace(out, std::regex("seconds=[0-9]+\\.[0-9]{2}s"), "seconds=S");
  // The directory must not be empty: an empty search text matches at every position, and the loop
  // would never end.
  for (std::size_t at = out.find(directory); at != std::string::npos; at = out.find(directory, at)) {
    out.replace(at, directory.size(), "%DIR%");
  }
  return out;
}

// The end of the status line and the receiver's line, with the test's own
// receiver on 127.0.0.1:162 (in a network of its own).
const std::string kOnTheLoopback = " receiver=1;;1:;0\nreceiver: a UDP socket is bound to 127.0.0.1:162\n";

TEST(CheckBinary, EveryFixtureRowByItsLineAndTheStatusAMonitorReads) {
  struct Case {
    const char* fixture;
    int status;
    std::string out;
  };
  // The figures of a status line and the row lines below it must agree. For "cases", the nine rows
  // with a stage make failing=9, and row 31, which has none, makes unreachable=1. The last three
  // fixtures expect the status line alone, with no figures and no receiver line, because the table
  // cannot be read at all. "missing-column" lies between: its row is still listed with its key,
  // and counts as failing.
  const std::vector<Case> cases = {
      {"sample", 0,
       "VORBAXEN OK - 57 rows, each gives a trap | rows=57;;;0 failing=0;;0;0 unreachable=0;0;;0 seconds=S;;;0" + kOnTheLoopback},
      {"cases", 2,
       "VORBAXEN CRITICAL - 9 of 33 rows would fail, 1 cannot be reached | rows=33;;;0 failing=9;;0;0 unreachable=1;0;;0 seconds=S;;;0" + kOnTheLoopback +
       "row 11 (RecNo 100, IfIndex 11): stage 2, SQL Error, column IpAddr is Null\n"
       "row 12 (RecNo 100, IfIndex 12): stage 2, SQL Error, column IfDescr is Null\n"
       "row 13 (RecNo 100, IfIndex 13): stage 2, SQL Error, column IfSpeed is Null\n"
       "row 14 (RecNo 100, IfIndex 14): stage 2, SQL Error, column VlanID is Null\n"
       "row 19 (RecNo 100, IfIndex 19): stage 4, Error when composing the Trap: trap message: agent address \"not-an-ip\" is not a dotted-decimal IPv4 address\n"
       "row 20 (RecNo 100, IfIndex 20): stage 4, Error when composing the Trap: trap message: agent address \"10.0.0.256\" is not a dotted-decimal IPv4 address\n"
       "row 21 (RecNo 100, IfIndex 21): stage 4, Error when composing the Trap: trap message: agent address \" 10.0.0.1\" is not a dotted-decimal IPv4 address\n"
       "row 22 (RecNo 100, IfIndex 22): stage 2, SQL Error, column IpAddr is Null\n"
       "row 23 (RecNo 100, IfIndex 23): stage 4, Error when composing the Trap: trap message: agent address \"\" is not a dotted-decimal IPv4 address\n"
       "row 31 (RecNo 100, IfIndex 50): never reached: row 30 has the same key and comes first, and a run takes that one\n"},
      {"text-types", 2,
       "VORBAXEN CRITICAL - 7 of 15 rows would fail | rows=15;;;0 failing=7;;0;0 unreachable=0;0;;0 seconds=S;;;0" + kOnTheLoopback +
       "row 2 (RecNo 400, IfIndex 2): stage 2, SQL Error, VlanID text \"abc\" is not a number\n"
       "row 4 (RecNo 400, IfIndex 4): stage 2, SQL Error, VlanID text \"\" is not a number\n"
       "row 6 (RecNo 400, IfIndex 6): stage 2, SQL Error, VlanID value \"40000\" is outside the range -32768 to 32767 (overflow)\n"
       "row 7 (RecNo 400, IfIndex 7): stage 2, SQL Error, column VlanID is Null\n"
       "row 10 (RecNo 400, IfIndex 10): stage 2, SQL Error, IsTrunk text \"yes\" is not a truth value\n"
       "row 13 (RecNo 400, IfIndex 13): stage 2, SQL Error, IsTrunk text \"x\" is not a truth value\n"
       "row 14 (RecNo 400, IfIndex 14): stage 2, SQL Error, IsTrunk text \"\" is not a truth value\n"},
      {"more-types", 2,
       "VORBAXEN CRITICAL - 2 of 15 rows would fail | rows=15;;;0 failing=2;;0;0 unreachable=0;0;;0 seconds=S;;;0" + kOnTheLoopback +
       "row 9 (RecNo 600, IfIndex 9): stage 2, SQL Error, VlanID value 32767.5 rounds to 32768, which is outside the range -32768 to 32767 (overflow)\n"
       "row 15 (RecNo 600, IfIndex 15): stage 2, SQL Error, column IfSpeed is Null\n"},
      {"decimal-types", 2,
       "VORBAXEN CRITICAL - 2 of 8 rows would fail | rows=8;;;0 failing=2;;0;0 unreachable=0;0;;0 seconds=S;;;0" + kOnTheLoopback +
       "row 5 (RecNo 700, IfIndex 5): stage 2, SQL Error, VlanID value 40000 is outside the range -32768 to 32767 (overflow)\n"
       "row 8 (RecNo 700, IfIndex 8): stage 2, SQL Error, column VlanID is Null\n"},
      {"double-types", 2,
       "VORBAXEN CRITICAL - 3 of 12 rows would fail | rows=12;;;0 failing=3;;0;0 unreachable=0;0;;0 seconds=S;;;0" + kOnTheLoopback +
       "row 4 (RecNo 300, IfIndex 4): stage 2, SQL Error, VlanID value 32767.5 rounds to 32768, which is outside the range -32768 to 32767 (overflow)\n"
       "row 11 (RecNo 300, IfIndex 11): stage 2, SQL Error, column VlanID is Null\n"
       "row 12 (RecNo 300, IfIndex 12): stage 2, SQL Error, column IfSpeed is Null\n"},
      {"numeric-types", 2,
       "VORBAXEN CRITICAL - 5 of 16 rows would fail | rows=16;;;0 failing=5;;0;0 unreachable=0;0;;0 seconds=S;;;0" + kOnTheLoopback +
       "row 6 (RecNo 200, IfIndex 6): stage 2, SQL Error, VlanID value 40000 is outside the range -32768 to 32767 (overflow)\n"
       "row 7 (RecNo 200, IfIndex 7): stage 2, SQL Error, VlanID value 32768 is outside the range -32768 to 32767 (overflow)\n"
       "row 8 (RecNo 200, IfIndex 8): stage 2, SQL Error, VlanID value -32769 is outside the range -32768 to 32767 (overflow)\n"
       "row 11 (RecNo 200, IfIndex 11): stage 2, SQL Error, column VlanID is Null\n"
       "row 15 (RecNo 200, IfIndex 15): stage 2, SQL Error, column IfSpeed is Null\n"},
      {"memo", 2,
       "VORBAXEN CRITICAL - 2 of 6 rows would fail | rows=6;;;0 failing=2;;0;0 unreachable=0;0;;0 seconds=S;;;0" + kOnTheLoopback +
       "row 2 (RecNo 500, IfIndex 2): stage 5, Error when sending the Trap: agent: the trap takes 70204 octets, more than the 65507 of one UDP datagram\n"
       "row 5 (RecNo 500, IfIndex 5): stage 2, SQL Error, column IfDescr is Null\n"},
      {"missing-column", 2,
       "VORBAXEN CRITICAL - table VLAN has no column IfSpeed: every row would fail | rows=1;;;0 failing=1;;0;0 unreachable=0;0;;0 seconds=S;;;0" + kOnTheLoopback +
       "row 1 (RecNo 12, IfIndex 3): stage 2, SQL Error, the result has no column IfSpeed\n"},
      {"missing-key-column", 2,
       "VORBAXEN CRITICAL - table VLAN cannot be read: table VLAN has no column IfIndex\n"},
      {"no-vlan-table", 2,
       "VORBAXEN CRITICAL - table VLAN cannot be read: the database has no table VLAN\n"},
      {"corrupt/garbage", 2,
       "VORBAXEN CRITICAL - table VLAN cannot be read: %DIR%/Reports.mdb is not an Access database: its first page is not a Jet header\n"},
  };
  VORBAXEN_ENTER_PRIVATE_NETWORK();
  // Stays bound through the whole loop, since the expected texts that end in kOnTheLoopback hold
  // only while a socket has port 162.
  UdpListener receiver(162);
  TempDir program_dir;
  std::string binary = InstallBinary(program_dir);
  for (const Case& row : cases) {
    SCOPED_TRACE(row.fixture);
    ProcessResult result = RunProcess({binary, "--check", FixturePath(row.fixture)});
    EXPECT_EQ(result.exit_status, row.status);
    // The whole output is compared, so an extra row line fails the test as surely as a missing
    // one. The path masked is the one given to the binary, which is how it stands in the message
    // for the garbage file.
    EXPECT_EQ(Masked(result.out, FixturePath(row.fixture)), row.out);
    EXPECT_EQ(result.err, "");
  }
  // All the checks ran from this one program folder, so a debug log written by any of them would
  // still be here.
  EXPECT_FALSE(FileExists(program_dir.path() + "/debug2me.txt"));
}

TEST(CheckBinary, ADatabaseThatCannotBeReadIsCriticalWithTheCauseNamed) {
  struct Case {
    const char* title;
    const char* fixture;  // nullptr: a directory without a database
    const char* cause;
  };
  // Each cause is only a part of the line, searched for after masking. The fixed start of the line
  // and its length are tested separately in the loop.
  const std::vector<Case> cases = {
      {"no database file", nullptr, "the database file %DIR%/Reports.mdb does not exist"},
      {"a definition of table VLAN whose column names run past its page", "corrupt/segv-rows",
       "the definition of table VLAN is damaged"},
      {"a page map of table VLAN beyond the end of the file", "corrupt/hang-tables", "the file is damaged"},
      {"a cut file", "corrupt/segv-index", "the database file is damaged"},
  };
  // No receiver and no private network are needed here: the output is the one line about the
  // table, so nothing in it depends on who holds port 162.
  TempDir program_dir;
  std::string binary = InstallBinary(program_dir);
  TempDir empty;
  for (const Case& row : cases) {
    SCOPED_TRACE(row.title);
    // The null fixture is turned into the empty directory before anything else uses it, so the
    // binary gets a directory that exists and only the database file is missing.
    std::string directory = row.fixture == nullptr ? empty.path() : FixturePath(row.fixture);
    ProcessResult result = RunProcess({binary, "--check", directory});
    EXPECT_EQ(result.exit_status, 2);
    std::string out = Masked(result.out, directory);
    // rfind with position 0 can match only at the very start, so this is a test for a prefix.
    EXPECT_EQ(out.rfind("VORBAXEN CRITICAL - table VLAN cannot be read: ", 0), 0u) << out;
    EXPECT_NE(out.find(row.cause), std::string::npos) << out;
    // One line break means that neither row lines nor a receiver line follow the status line.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_EQ(result.err, "");
  }
}

TEST(CheckBinary, TheDirectoryAsARunTakesItAndAUsageErrorIsUnknown) {
  VORBAXEN_ENTER_PRIVATE_NETWORK();
  UdpListener receiver(162);
  TempDir program_dir;
  std::string binary = InstallBinary(program_dir);
  TempDir data;
  const std::string spaced = data.path() + "/report data";
  std::filesystem::create_directory(spaced);
  // The copy gets both deviations at once, a blank in the directory and capitals in the file's
  // name, so each good case below needs both to be handled.
  CopyFile(FixturePath("sample") + "/Reports.mdb", spaced + "/REPORTS.MDB");
  const std::string ok = "VORBAXEN OK - 57 rows, each gives a trap | rows=57;;;0 failing=0;;0;0 unreachable=0;0;;0 seconds=S;;;0" +
                         kOnTheLoopback;
  const std::string usage = "VORBAXEN UNKNOWN - usage: vorbaxen --check DIRECTORY\n";
  // A request for help prints the usage line first and the help after it, and still ends with
  // status 3, as the table below expects.
  const std::string help = usage + kCheckHelp;
  struct Case {
    const char* title;
    std::vector<std::string> words;
    int status;
    // A reference, so a row must name a string that outlives the table, as ok, usage and help do.
    // A literal here would make a temporary that is gone before the loop reads it.
    const std::string& out;
  };
  // The words stand as they follow the binary's name. The two good cases differ only in the
  // trailing backslash and must give the same text; every other case must stop at the usage, even
  // where the directory given is a good one.
  const std::vector<Case> cases = {
      {"a blank in the directory, the file's name in capitals", {"--check", spaced}, 0, ok},
      {"one trailing backslash removed", {"--check", spaced + "\\"}, 0, ok},
      {"no directory", {"--check"}, 3, usage},
      {"a word after the directory", {"--check", spaced, "linkDown"}, 3, usage},
      {"an empty directory", {"--check", ""}, 3, usage},
      {"--help after --check", {"--check", "--help"}, 3, help},
      {"-h after the directory", {"--check", spaced, "-h"}, 3, help},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.title);
    // Each word becomes an argument of its own, so the directory with a blank needs no quoting and
    // the empty directory is still passed as a word.
    std::vector<std::string> argv = {binary};
    argv.insert(argv.end(), row.words.begin(), row.words.end());
    ProcessResult result = RunProcess(argv);
    EXPECT_EQ(result.exit_status, row.status);
    EXPECT_EQ(Masked(result.out, spaced), row.out);
    EXPECT_EQ(result.err, "");
  }
}

TEST(CheckBinary, AHundredThousandRowsStreamedAreAllGood) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers make the reader some fifty times slower, which takes the
  // stream past its 10 s on a busy machine; the smaller tables above run there.
  GTEST_SKIP() << "a hundred thousand rows are left to the normal build";
#endif
  TempDir data;
  // The two words after the script become its $0 and $1. The paths thus never become part of the
  // shell's text, and the quotes keep a blank in them from splitting them.
  ProcessResult unpacked = RunProcess({"/bin/sh", "-c", "gunzip -c \"$0\" > \"$1\"",
                                       FixturePath("big-indexed") + "/Reports.mdb.gz", data.path() + "/Reports.mdb"});
  // Stops here if unpacking failed; the check would otherwise report on a missing or cut database
  // and hide the real cause.
  ASSERT_EQ(unpacked.exit_status, 0) << unpacked.err;
  VORBAXEN_ENTER_PRIVATE_NETWORK();
  UdpListener receiver(162);
  TempDir program_dir;
  ProcessResult result = RunProcess({InstallBinary(program_dir), "--check", data.path()});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(Masked(result.out, data.path()),
            "VORBAXEN OK - 100000 rows, each gives a trap | rows=100000;;;0 failing=0;;0;0 unreachable=0;0;;0 seconds=S;;;0" +
                kOnTheLoopback);
  EXPECT_EQ(result.err, "");
}

// What --check says of a row, and what a real run with its key does: a row
// named with a stage fails a run there, with no trap; any other row's run
// sends its trap. Checked on a sample of rows of every kind.
TEST(CheckBinary, ARealRunDoesWhatTheCheckSaysOfItsRow) {
  VORBAXEN_ENTER_PRIVATE_NETWORK();
  UdpListener receiver(162);
  TempDir program_dir;
  std::string binary = InstallBinary(program_dir);
  // The debug log exists, and the check must leave it as it is.
  const std::string log = program_dir.path() + "/debug2me.txt";
  WriteFile(log, "");

  struct Sample {
    const char* fixture;
    std::int32_t rec_no;
    std::int32_t if_index;
  };
  // The keys cover good rows and the failing stages 2, 4 and 5: IfIndex 11 of "cases" fails at 2,
  // IfIndex 19 at 4, and IfIndex 2 of "memo" at 5. IfIndex 50 of "cases" belongs to two rows. The
  // check names the second as never reached, but a run takes the first, so a trap is expected.
  const std::vector<Sample> samples = {
      {"cases", 100, 3},  {"cases", 100, 11}, {"cases", 100, 19},           {"cases", 100, 50},
      {"cases", 2147483647, 2147483647},      {"text-types", 400, 2},       {"text-types", 400, 11},
      {"memo", 500, 2},   {"memo", 500, 3},   {"decimal-types", 700, 2},    {"more-types", 600, 9},
  };
  // From the fixture to the row's key (RecNo, IfIndex) to the stage at which the check says a run
  // fails. A key that is absent stands for a run that sends its trap.
  std::map<std::string, std::map<std::pair<std::int32_t, std::int32_t>, int>> stages;
  for (const char* fixture : {"cases", "text-types", "memo", "decimal-types", "more-types"}) {
    ProcessResult check = RunProcess({binary, "--check", FixturePath(fixture)});
    EXPECT_EQ(check.exit_status, 2);
    // The line break in front ties a match to the start of a line, and the match ends at the
    // comma, so the next row's line break is left for the next match. A row that is never reached
    // has no stage and does not match. The line for row 2 of "memo" gives key (500, 2) and stage
    // 5. The expression has a name because the iterator keeps a pointer to it.
    const std::regex line("\nrow [0-9]+ \\(RecNo (-?[0-9]+), IfIndex (-?[0-9]+)\\): stage ([0-9]),");
    for (std::sregex_iterator it(check.out.begin(), check.out.end(), line), end; it != end; ++it) {
      stages[fixture][{std::stoi((*it)[1]), std::stoi((*it)[2])}] = std::stoi((*it)[3]);
    }
  }
  EXPECT_EQ(ReadFile(log), "");
  // This also shows that no datagram is waiting that the first sample below could take for its
  // own.
  EXPECT_FALSE(receiver.Receive(std::chrono::milliseconds(100))) << "the check sent a datagram";

  for (const Sample& sample : samples) {
    SCOPED_TRACE(std::string(sample.fixture) + " " + std::to_string(sample.rec_no) + " " +
                 std::to_string(sample.if_index));
    // The iterator is compared below with the end of this same inner map, so both must come from
    // the same fixture's entry.
    auto named = stages[sample.fixture].find({sample.rec_no, sample.if_index});
    ProcessResult run = RunProcess({binary, FixturePath(sample.fixture), "linkDown", std::to_string(sample.rec_no),
                                    std::to_string(sample.if_index)});
    // Taken in every case, sent or not, so that a trap does not stay queued and count for the next
    // sample.
    std::optional<std::vector<std::uint8_t>> datagram = receiver.Receive(std::chrono::milliseconds(500));
    if (named == stages[sample.fixture].end()) {
      EXPECT_EQ(run.exit_status, 0);
      EXPECT_TRUE(datagram);
    } else {
      // The exit status of a failed run is the number of its stage, so the figure read from the
      // check's line is compared directly.
      EXPECT_EQ(run.exit_status, named->second);
      EXPECT_FALSE(datagram);
    }
  }
}

// A UDP socket bound to port 162 on the address given, as a receiver binds
// it; closed at the end.
class BoundSocket {
 public:
  // EXPECT, because the ASSERT macros return from the function they stand in and cannot be used in
  // a constructor.
  BoundSocket(int family, const char* address) : descriptor_(socket(family, SOCK_DGRAM, 0)) {
    EXPECT_GE(descriptor_, 0) << std::strerror(errno);
    // Large enough and aligned for either family. Starting from zero leaves the IPv6 flow label
    // and scope at 0.
    sockaddr_storage storage{};
    socklen_t size = 0;
    if (family == AF_INET) {
      auto* ipv4 = reinterpret_cast<sockaddr_in*>(&storage);
      ipv4->sin_family = AF_INET;
      ipv4->sin_port = htons(162);
      inet_pton(AF_INET, address, &ipv4->sin_addr);
      size = sizeof *ipv4;
    } else {
      auto* ipv6 = reinterpret_cast<sockaddr_in6*>(&storage);
      ipv6->sin6_family = AF_INET6;
      ipv6->sin6_port = htons(162);
      inet_pton(AF_INET6, address, &ipv6->sin6_addr);
      size = sizeof *ipv6;
    }
    // A failed bind is only recorded here; the test asserts bound() and prints reason().
    bound_ = bind(descriptor_, reinterpret_cast<const sockaddr*>(&storage), size) == 0;
    if (!bound_) reason_ = std::string("bind ") + address + ": " + std::strerror(errno);
  }
  // Closing frees port 162, which the next case binds again.
  ~BoundSocket() { close(descriptor_); }
  // A copy would hold the same descriptor, and the second destructor would close it again.
  BoundSocket(const BoundSocket&) = delete;
  BoundSocket& operator=(const BoundSocket&) = delete;
  bool bound() const { return bound_; }
  const std::string& reason() const { return reason_; }

 private:
  int descriptor_;
  bool bound_ = false;
  std::string reason_;
};

// What --check says of the receiver, read from the sockets of the network it
// runs in: nothing bound, bound to the loopback, bound to every address.
TEST(CheckBinary, TheReceiverAsTheNetworkHasIt) {
  const std::string rows = " | rows=57;;;0 failing=0;;0;0 unreachable=0;0;;0 seconds=S;;;0";
  const std::string every = " receiver=1;;1:;0\nreceiver: a UDP socket is bound to port 162 on every address: it relays "
                            "any host's trap with the community\n";
  const std::string every_status =
      "VORBAXEN WARNING - 57 rows, each gives a trap, but the trap receiver is bound to every address";
  struct Case {
    const char* title;
    int family;               // 0: no socket
    const char* address;
    int status;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"nothing bound", 0, "", 2,
       "VORBAXEN CRITICAL - nothing receives traps on 127.0.0.1:162: every trap would be lost" + rows +
           " receiver=0;;1:;0\nreceiver: no UDP socket is bound to port 162 on 127.0.0.1 or on every address\n"},
      {"bound to 127.0.0.1", AF_INET, "127.0.0.1", 0, "VORBAXEN OK - 57 rows, each gives a trap" + rows + kOnTheLoopback},
      {"bound to 127.0.0.1 in its IPv6 form", AF_INET6, "::ffff:127.0.0.1", 0,
       "VORBAXEN OK - 57 rows, each gives a trap" + rows + kOnTheLoopback},
      {"bound to 0.0.0.0", AF_INET, "0.0.0.0", 1, every_status + rows + every},
      {"bound to ::", AF_INET6, "::", 1, every_status + rows + every},
      {"bound to 127.0.0.2 only", AF_INET, "127.0.0.2", 2,
       "VORBAXEN CRITICAL - nothing receives traps on 127.0.0.1:162: every trap would be lost" + rows +
           " receiver=0;;1:;0\nreceiver: no UDP socket is bound to port 162 on 127.0.0.1 or on every address\n"},
  };
  // No UdpListener is made here, unlike in the other tests: it would hold port 162 itself and
  // spoil the case with nothing bound.
  VORBAXEN_ENTER_PRIVATE_NETWORK();
  TempDir program_dir;
  std::string binary = InstallBinary(program_dir);
  for (const Case& row : cases) {
    SCOPED_TRACE(row.title);
    // Declared inside the loop, so the socket is closed at the end of each case, before the next
    // one binds the port. It stays empty where family is 0, and emplace builds it in place because
    // a BoundSocket cannot be copied.
    std::optional<BoundSocket> receiver;
    if (row.family != 0) {
      receiver.emplace(row.family, row.address);
      ASSERT_TRUE(receiver->bound()) << receiver->reason();
    }
    ProcessResult result = RunProcess({binary, "--check", FixturePath("sample")});
    EXPECT_EQ(result.exit_status, row.status);
    EXPECT_EQ(Masked(result.out, FixturePath("sample")), row.out);
    EXPECT_EQ(result.err, "");
  }
}

}  // namespace
}  // namespace vorbaxen::testing
