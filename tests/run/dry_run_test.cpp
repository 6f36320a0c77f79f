// The dry run's report.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "lookup/report_database.h"
#include "run/dry_run.h"
#include "support/test_support.h"
#include "trap/snmp_agent.h"

namespace vorbaxen {
namespace {

// ColumnValueText names the kind before the value, which keeps a Null apart from a text that is
// empty or blank: the Null stands bare, the others show their quotes.
TEST(DryRun, ColumnValuesWithTheirKinds) {
  struct Case {
    const char* title;
    ColumnValue value;
    const char* text;
  };
  // Doubles print without an exponent, so 1.5e9 gives 1500000000. Control characters in a text
  // become backslash escapes, which keeps a value with a line feed on one line. CutText carries
  // the bytes kept and the size of the whole text, here seven bytes of 70000.
  const std::vector<Case> cases = {
      {"Null", NullValue{}, "Null"},
      {"text", std::string("Uplink to core"), "text \"Uplink to core\""},
      {"empty text", std::string(), "text \"\""},
      {"text of blanks", std::string(" "), "text \" \""},
      {"text with a line feed", std::string("line one\nline two"), "text \"line one\\nline two\""},
      {"integer", std::int64_t{100000000}, "number 100000000"},
      {"negative integer", std::int64_t{-32768}, "number -32768"},
      {"fraction", 2.5, "number 2.5"},
      {"large double", 1.5e9, "number 1500000000"},
      {"true", true, "truth value True"},
      {"false", false, "truth value False"},
      {"date", DateTime{2024, 6, 1, 12, 34, 56}, "date 2024-06-01 12:34:56"},
      {"start of a longer text", CutText{"Gi1/0/\x01", 70000}, "text \"Gi1/0/\\x01\", the start of one of 70000 bytes"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.title);
    EXPECT_EQ(ColumnValueText(row.value), row.text);
  }
}

TEST(DryRun, TheRowAsReadOrTheValuesThatStandIn) {
  ShowFindings found;
  found.Arguments = {"/srv/net data", "linkDown", 12, 3};
  found.DatabaseFile = "/srv/net data/Reports.mdb";
  found.RowFound = true;
  // FormatRow prints these pairs in the order given. Names are padded to eleven characters, so
  // IpAddr is followed by five spaces, and the double 1e8 prints like the integer 20, with nothing
  // to show that it is a double.
  found.Columns = {{"IpAddr", std::string("203.0.113.5")}, {"IfDescr", std::string("FastEthernet0/3")},
                   {"IfAlias", NullValue{}},                {"IsTrunk", true},
                   {"VlanID", std::int64_t{20}},            {"IfSpeed", 1e8}};
  EXPECT_EQ(FormatRow(found),
            "row: found in /srv/net data/Reports.mdb for RecNo 12 and IfIndex 3\n"
            "  IpAddr     text \"203.0.113.5\"\n"
            "  IfDescr    text \"FastEthernet0/3\"\n"
            "  IfAlias    Null\n"
            "  IsTrunk    truth value True\n"
            "  VlanID     number 20\n"
            "  IfSpeed    number 100000000\n");

  // A directory name is shown with its controls escaped, as the values are.
  ShowFindings odd_directory = found;
  // The literal is split before 2J because a hex escape takes in every hex digit that follows it:
  // unsplit, \x9b2 would be read as one escape. The bytes c2 9b are the UTF-8 form of U+009B, and
  // each is escaped on its own.
  odd_directory.DatabaseFile = "/srv/\x1b]0;x\x07\xc2\x9b" "2J/Reports.mdb";
  std::string odd_row = FormatRow(odd_directory);
  EXPECT_EQ(odd_row.substr(0, odd_row.find('\n') + 1),
            "row: found in /srv/\\x1b]0;x\\x07\\xc2\\x9b2J/Reports.mdb for RecNo 12 and IfIndex 3\n");

  // With no row found, the printed values come from Interface instead of Columns, in the order
  // IpAddr, IfDescr, IfAlias, IfSpeed, VlanID, TrunkCode. IfSpeed is therefore a text here, though
  // the found row above holds it as a number.
  ShowFindings missing;
  missing.Arguments = {"/d", "linkUp", -1, 0};
  missing.DatabaseFile = "/d/Reports.mdb";
  missing.Interface = {"127.0.0.1", "Index=0 (Post Not Found For: recNo=-1, ifIndex=0)", "n/a", "n/a", 0, 2};
  EXPECT_EQ(FormatRow(missing),
            "row: none in /d/Reports.mdb for RecNo -1 and IfIndex 0; these values stand in\n"
            "  IpAddr     text \"127.0.0.1\"\n"
            "  IfDescr    text \"Index=0 (Post Not Found For: recNo=-1, ifIndex=0)\"\n"
            "  IfAlias    text \"n/a\"\n"
            "  IfSpeed    text \"n/a\"\n"
            "  VlanID     number 0\n"
            "  TrunkCode  number 2\n");
}

TEST(DryRun, TheTrapTheCommunitysSourceAndTheMaskedDatagram) {
  SnmpAgent agent;
  ComposeTrap(agent, {"/d", "linkDown", 12, 3}, {"203.0.113.5", "Fa0/3", "", "100000000", -5, 1});
  // The community must be in place before Datagram encodes the message, or the bytes would not
  // hold the six octets that the mask has to hide.
  agent.Trap().SetCommunity("s3cret");
  // The time-stamp counts hundredths of a second. One day is 24 * 60 * 60 * 100 = 8640000, so
  // 8640001 reads as one day and 0.01 seconds.
  std::vector<std::uint8_t> datagram = agent.Datagram(8640001);
  std::optional<TrapDescription> trap = DescribeTrap(datagram);
  // The description is dereferenced below, so an empty result has to end the test here.
  ASSERT_TRUE(trap);

  // The first five variable names end in .3, the IfIndex given to ComposeTrap; the last two end in
  // .0 and carry the record's final values, -5 and 1. The empty alias prints as bare quotes
  // without the STRING label.
  const std::string fields =
      "trap: SNMPv1, to 127.0.0.1:162 in a run (not sent now)\n"
      "  enterprise     .1.3.6.1.4.1.2156.1.15.2\n"
      "  agent address  203.0.113.5\n"
      "  generic trap   6 (enterpriseSpecific)\n"
      "  specific trap  8\n"
      "  time-stamp     Timeticks: (8640001) 1 day, 0:00:00.01\n"
      "  .1.3.6.1.2.1.2.2.1.1.3 = INTEGER: 3\n"
      "  .1.3.6.1.2.1.2.2.1.2.3 = STRING: \"Fa0/3\"\n"
      "  .1.3.6.1.2.1.2.2.1.5.3 = STRING: \"100000000\"\n"
      "  .1.3.6.1.2.1.2.2.1.8.3 = INTEGER: 2\n"
      "  .1.3.6.1.2.1.31.1.1.1.18.3 = \"\"\n"
      "  .1.3.6.1.4.1.2156.1.15.1.8.1.0 = INTEGER: -5\n"
      "  .1.3.6.1.4.1.2156.1.15.1.8.2.0 = INTEGER: 1\n";
  const std::string hex = MaskedHex(datagram, *trap);
  EXPECT_EQ(FormatTrap(*trap, datagram, CommunitySource::Default),
            fields + "community: (default)\ndatagram: " + hex + "\n");
  std::string from_environment = FormatTrap(*trap, datagram, CommunitySource::Environment);
  EXPECT_EQ(from_environment, fields + "community: (from VORBAXEN_TRAP_COMMUNITY)\ndatagram: " + hex + "\n");
  // Neither the community nor its octets appear.
  EXPECT_EQ(from_environment.find("s3cret"), std::string::npos);
  EXPECT_EQ(from_environment.find("73 33 63 72 65 74"), std::string::npos);
  // The mask keeps the datagram's layout: 04 06 is the tag and length of a six-octet string, each
  // octet of s3cret is replaced by 2a, an asterisk, and a4 opens the trap PDU right after it. The
  // mask thus hides the community's text but not its length.
  EXPECT_NE(hex.find("04 06 2a 2a 2a 2a 2a 2a a4"), std::string::npos) << hex;
}

// The dry run with the run's own reader on real databases: what it gives for
// rows, and where it stops as a run would.
TEST(DryRun, StopsWhereARunWouldWithTheLinesOfTheLog) {
  const std::string sample = std::string(VORBAXEN_EXAMPLES) + "/sample";
  const std::string cases = testing::FixturePath("cases");
  // The blanks in this name are why its row below puts the path in quotes: without them the path
  // would split into several values.
  const std::string missing = testing::FixturePath("cases") + "/no such directory";
  struct Case {
    const char* title;
    std::string argument_text;
    int status;
    std::string out_pattern;  // a regular expression for the whole of it
    std::string err_pattern;
  };
  // The patterns must match the whole output, so an empty one demands empty output. A dot does not
  // match a line feed, so each repeated group counts lines: six columns, then twelve trap lines,
  // five of header and seven variables. Failures with status 1 or 2 leave Out empty, while status
  // 4 comes after the row was read and still shows it. SqlString is empty when opening fails and
  // filled once the query is known.
  const std::vector<Case> table = {
      {"demo row", sample + " linkDown 12 3", 0,
       "row: found in .*/sample/Reports.mdb for RecNo 12 and IfIndex 3\n(  .*\n){6}trap: .*\n(  .*\n){12}"
       "community: \\(default\\)\ndatagram: 30 [0-9a-f ]*\n",
       ""},
      {"too few values", sample + " linkDown 12", 1, "", "Argument Error\nCommandLine = " + sample + " linkDown 12\n"},
      {"no command line at all", "", 1, "", "Argument Error\nCommandLine = \n"},
      {"a number that does not convert", sample + " linkDown 12 3x", 1, "", "Argument Error\nCommandLine = .*\n"},
      {"no database", "\"" + missing + "\" linkDown 12 3", 2, "",
       "SQL Error, .*\nDbConnString=Provider=Microsoft.Jet.OLEDB.4.0;Data Source=.*/no such "
       "directory\\\\Reports.mdb;Persist Security Info=False\nSqlString=\n"},
      {"a Null IpAddr", cases + " linkDown 100 11", 2, "",
       "SQL Error, .*IpAddr.*\nDbConnString=.*\nSqlString=SELECT \\* FROM VLAN WHERE RecNo=100 AND IfIndex=11\n"},
      {"an agent address that is no address", cases + " linkDown 100 19", 4,
       "row: found in .* for RecNo 100 and IfIndex 19\n  IpAddr     text \"not-an-ip\"\n(  .*\n){5}",
       "Error when composing the Trap\n.*not-an-ip.*\n"},
      {"a negative IfIndex", sample + " linkDown 12 -3", 4, "row: none in .*\n(  .*\n){6}",
       "Error when composing the Trap\n.*\n"},
  };
  for (const Case& row : table) {
    SCOPED_TRACE(row.title);
    ShowOutcome outcome = ShowTrap(row.argument_text, CreateReportDatabase, [] { return 100u; });
    EXPECT_EQ(outcome.ExitStatus, row.status);
    EXPECT_TRUE(std::regex_match(outcome.Out, std::regex(row.out_pattern))) << outcome.Out;
    EXPECT_TRUE(std::regex_match(outcome.Err, std::regex(row.err_pattern))) << outcome.Err;
  }
}

// A row whose description is longer than the reader passes: the dry run
// shows its start and refuses the trap at the size the whole text gives it.
TEST(DryRun, ATextLongerThanTheReaderPassesIsRefusedAtTheTrapsWholeSize) {
  // Three octets of time-stamp, as in the first day of a machine's uptime.
  ShowOutcome outcome =
      ShowTrap(testing::FixturePath("memo") + " linkDown 500 2", CreateReportDatabase, [] { return 0x7FFFFFu; });
  // The row's other contents and the encoding add 202 octets to the 70000 of the description. That
  // sum depends on the time-stamp: 0x7FFFFF is the largest value BER holds in three octets, and
  // one more would need a fourth. The limit of 65507 is 65535 less 20 octets of IP header and 8 of
  // UDP header.
  EXPECT_EQ(outcome.ExitStatus, 5);
  EXPECT_NE(outcome.Out.find("\"0123456789"), std::string::npos);
  EXPECT_NE(outcome.Out.find("\", the start of one of 70000 bytes\n  IfAlias    text \"memo 2\"\n"), std::string::npos);
  EXPECT_EQ(outcome.Out.find("trap:"), std::string::npos);
  EXPECT_EQ(outcome.Err,
            "Error when sending the Trap\n"
            "agent: the trap takes 70202 octets, more than the 65507 of one UDP datagram\n");
}

TEST(DryRun, AControlCharacterInAFailureIsShownEscaped) {
  struct Case {
    const char* title;
    std::string argument_text;
    int status;
    std::string err_pattern;  // a regular expression for the whole of it
  };
  // The first three texts hold too few values, so they fail in stage 1, which echoes the command
  // line. The last two bind and fail in opening the database, so their control bytes come back
  // through DbConnString. Four backslashes in a pattern literal match one backslash in the output.
  const std::vector<Case> cases = {
      {"escape", "a\x1b[2J b 1", 1, "Argument Error\nCommandLine = a\\\\x1b\\[2J b 1\n"},
      {"delete", "a\x7f b 1", 1, "Argument Error\nCommandLine = a\\\\x7f b 1\n"},
      {"tab", "a\tb c", 1, "Argument Error\nCommandLine = a\\\\tb c\n"},
      {"C1 control U+009B in the database's directory", "/tmp/nowhere\xc2\x9b" "2J linkDown 12 3", 2,
       "SQL Error, .*\nDbConnString=Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/tmp/nowhere\\\\xc2\\\\x9b2J"
       "\\\\Reports.mdb;Persist Security Info=False\nSqlString=\n"},
      {"0x9B alone, which is no UTF-8", "/tmp/nowhere\x9b" "2J linkDown 12 3", 2,
       "SQL Error, .*\nDbConnString=.*/tmp/nowhere\\\\x9b2J\\\\Reports.mdb.*\nSqlString=\n"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.title);
    ShowOutcome outcome = ShowTrap(row.argument_text, CreateReportDatabase, [] { return 0u; });
    EXPECT_EQ(outcome.ExitStatus, row.status);
    EXPECT_TRUE(std::regex_match(outcome.Err, std::regex(row.err_pattern))) << outcome.Err;
    // Line ends apart, nothing but printable ASCII reaches the terminal.
    EXPECT_TRUE(std::all_of(outcome.Err.begin(), outcome.Err.end(), [](char character) {
      // This rejects bytes from 0x80 up whether char is signed or not: as negative values they
      // fail the first comparison, as large ones the second.
      return (character >= 0x20 && character < 0x7F) || character == '\n';
    })) << outcome.Err;
  }
}

}  // namespace
}  // namespace vorbaxen
