// The check's verdicts and report on rows handed to it by a stand-in for the
// whole-table read; the real reader and fixtures are check_binary_test's.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "core/run_failure.h"
#include "run/database_check.h"
#include "trap/link_trap.h"

namespace vorbaxen {
namespace {

using Row = std::vector<RowColumn>;

// The command line of the tests that care about rows and receiver only: one word, the data
// directory. Serving never opens it, so the directory need not exist.
const std::vector<std::string> kData = {"/data"};

// GoodRow pairs these names with its values by position, so the order here and the order there
// must change together.
const std::vector<std::string> kColumns = {"RecNo", "IfIndex", "IpAddr", "IfDescr",
                                           "IfAlias", "IsTrunk", "VlanID", "IfSpeed"};

// A row of the standard layout that a run sends a trap for.
Row GoodRow(ColumnValue rec_no, ColumnValue if_index) {
  // The defaults make a row that passes each stage of the check, so a test that changes one column
  // knows that column to be the cause of the verdict.
  Row row;
  // IfAlias is Null on purpose: unlike a Null VlanID or IfDescr, which later tests expect to fail
  // in stage 2, it leaves the row good.
  const ColumnValue values[] = {std::move(rec_no),          std::move(if_index), std::string("192.0.2.1"),
                                std::string("Gi1/0/1"),     NullValue{},         false,
                                std::int64_t{10},           std::string("1000000000")};
  // The bound is the number of names, so a name added to kColumns needs a value above, or the loop
  // reads past the end of the array.
  for (std::size_t i = 0; i < kColumns.size(); ++i) row.push_back(RowColumn{kColumns[i], values[i], std::nullopt});
  return row;
}

// The row is taken by value, so the caller's own row stays as it was and can serve as the base of
// several variants. A name that no column has changes nothing and gives no error, so a misspelt
// name would hand back the good row.
Row WithColumn(Row row, const std::string& name, ColumnValue value) {
  for (RowColumn& column : row) {
    if (column.Name == name) column.Value = std::move(value);
  }
  return row;
}

// Both texts stay empty until the reader is called. That is how the help and usage tests tell that
// a refused command line never got as far as reading.
struct Served {
  std::string connection_text;
  std::string database_file;
};

// Serves the rows as the whole-table read would, claiming the given count.
VlanRowReader Serving(std::vector<Row> rows, std::uint32_t claimed, Served* served = nullptr) {
  // The reader owns its rows but holds only a pointer to the Served, which has to outlive the call
  // of CheckDatabase.
  return [rows = std::move(rows), claimed, served](const std::string& connection_text,
                                                    const std::string& database_file, VlanRowVisitor& visitor) {
    if (served != nullptr) *served = Served{connection_text, database_file};
    // Start comes before the first row and brings the claimed count and the column names. The
    // claim is passed on unchecked, so a test can claim 3 rows and then serve 5002.
    visitor.Start(claimed, kColumns);
    for (const Row& row : rows) visitor.Row(row);
  };
}

// A receiver bound where the README says: the rows alone decide.
platform::UdpPortFinding OnTheLoopback() { return {platform::UdpPortBinding::Loopback, ""}; }

// The end of the status line and the receiver's line for that receiver.
const std::string kOnTheLoopbackReport = " receiver=1;;1:;0\nreceiver: a UDP socket is bound to 127.0.0.1:162\n";

// The report with the time it took masked.
std::string Masked(const std::string& out) {
  // Only a number with exactly two decimals is masked: "seconds=0.01s;;;0" becomes
  // "seconds=S;;;0". A time in another form stays as it is and makes the comparison fail, so the
  // format is tested though the value is not.
  return std::regex_replace(out, std::regex("seconds=[0-9]+\\.[0-9]{2}s"), "seconds=S");
}

// A command line gives whole numbers within 32 bits, so a row whose key is anything else is out of
// reach: a warning, not a failure. A key that can be given but makes a bad trap is a failure.
TEST(DatabaseCheck, KeysThatNoCommandLineGives) {
  struct Case {
    const char* title;
    ColumnValue rec_no;
    ColumnValue if_index;
    int status;
    const char* detail;  // the row's line, "" when it is reached
  };
  // A truth value counts as -1 when true, and 3.0 as 3. As RecNo the -1 does no harm, but as
  // IfIndex it ends the object identifier in ".-1", which stage 4 refuses. 4294967296 is 2 to the
  // power of 32, one more than even an unsigned 32-bit number holds.
  const std::vector<Case> cases = {
      {"whole numbers", std::int64_t{12}, std::int64_t{3}, kCheckOk, ""},
      {"a truth value and a whole double", true, 3.0, kCheckOk, ""},
      {"a truth value as IfIndex: -1, reached, but no object identifier", std::int64_t{12}, true, kCheckCritical,
       "row 1 (RecNo 12, IfIndex -1): stage 4, Error when composing the Trap: variable: \"1.3.6.1.2.1.2.2.1.1.-1\" "
       "is not a valid object identifier\n"},
      {"RecNo Null", NullValue{}, std::int64_t{3}, kCheckWarning,
       "row 1 (RecNo Null, IfIndex 3): never reached: its RecNo is not a whole number within 32 "
       "bits, which no command line can give\n"},
      {"IfIndex with a fraction", std::int64_t{12}, 2.5, kCheckWarning,
       "row 1 (RecNo 12, IfIndex number 2.5): never reached: its IfIndex is not a whole number within "
       "32 bits, which no command line can give\n"},
      {"RecNo beyond 32 bits", std::int64_t{4294967296LL}, std::int64_t{3}, kCheckWarning,
       "row 1 (RecNo number 4294967296, IfIndex 3): never reached: its RecNo is not a whole number "
       "within 32 bits, which no command line can give\n"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.title);
    CheckOutcome outcome = CheckDatabase(kData, Serving({GoodRow(row.rec_no, row.if_index)}, 1), OnTheLoopback);
    EXPECT_EQ(outcome.ExitStatus, row.status);
    // With a single row the status fixes the whole summary: a failing row is critical, an
    // unreachable one a warning, and never both, so each count is 0 or 1.
    std::string status = row.status == kCheckOk        ? "VORBAXEN OK - 1 rows, each gives a trap"
                         : row.status == kCheckWarning ? "VORBAXEN WARNING - 1 of 1 rows cannot be reached"
                                                       : "VORBAXEN CRITICAL - 1 of 1 rows would fail";
    // The figures are in the monitoring plugins' form, value;warning;critical;minimum. The 0
    // stands in the critical place for failing and in the warning place for unreachable, which
    // matches the exit status each one leads to.
    std::string counts = row.status == kCheckOk        ? "failing=0;;0;0 unreachable=0;0;;0"
                         : row.status == kCheckWarning ? "failing=0;;0;0 unreachable=1;0;;0"
                                                       : "failing=1;;0;0 unreachable=0;0;;0";
    EXPECT_EQ(Masked(outcome.Out), status + " | rows=1;;;0 " + counts + " seconds=S;;;0" + kOnTheLoopbackReport + row.detail);
  }
}

// Without a receiver every trap is lost, whatever the rows say; one bound to
// every address is named; where the system does not tell, the rows decide.
TEST(DatabaseCheck, TheReceiverOfTheTrapsWithTheRows) {
  using platform::UdpPortBinding;
  // One row for each verdict: a good one, one that fails in stage 2 for its Null VlanID, and one
  // whose Null RecNo no command line can give.
  const Row good = GoodRow(std::int64_t{12}, std::int64_t{3});
  const Row failing = WithColumn(good, "VlanID", NullValue{});
  const Row unreachable = GoodRow(NullValue{}, std::int64_t{3});
  const std::string nothing = "receiver: no UDP socket is bound to port 162 on 127.0.0.1 or on every address\n";
  const std::string every = "receiver: a UDP socket is bound to port 162 on every address: it relays any host's "
                            "trap with the community\n";
  const std::string lost = "VORBAXEN CRITICAL - nothing receives traps on 127.0.0.1:162: every trap would be lost";
  const std::string failing_line = "row 1 (RecNo 12, IfIndex 3): stage 2, SQL Error, column VlanID is Null\n";
  const std::string unreachable_line =
      "row 1 (RecNo Null, IfIndex 3): never reached: its RecNo is not a whole number within 32 bits, which no "
      "command line can give\n";
  struct Case {
    const char* title;
    UdpPortBinding binding;
    Row row;
    int status;
    std::string out;
  };
  // The worse of the two findings sets the status. Nothing bound is critical even with good rows;
  // every address lifts good rows to a warning but does not soften a failing row; not told leaves
  // good rows OK, with U as the figure. The row's finding still follows in the summary, and its
  // own line comes after the receiver's.
  const std::vector<Case> cases = {
      {"nothing bound, good rows", UdpPortBinding::Nothing, good, kCheckCritical,
       lost + " | rows=1;;;0 failing=0;;0;0 unreachable=0;0;;0 seconds=S;;;0 receiver=0;;1:;0\n" + nothing},
      {"nothing bound, a failing row", UdpPortBinding::Nothing, failing, kCheckCritical,
       lost + "; 1 of 1 rows would fail | rows=1;;;0 failing=1;;0;0 unreachable=0;0;;0 seconds=S;;;0 receiver=0;;1:;0\n" + nothing +
           failing_line},
      {"nothing bound, a row never reached", UdpPortBinding::Nothing, unreachable, kCheckCritical,
       lost + "; 1 of 1 rows cannot be reached | rows=1;;;0 failing=0;;0;0 unreachable=1;0;;0 seconds=S;;;0 receiver=0;;1:;0\n" + nothing +
           unreachable_line},
      {"every address, good rows", UdpPortBinding::EveryAddress, good, kCheckWarning,
       "VORBAXEN WARNING - 1 rows, each gives a trap, but the trap receiver is bound to every address | rows=1;;;0 "
       "failing=0;;0;0 unreachable=0;0;;0 seconds=S;;;0 receiver=1;;1:;0\n" +
           every},
      {"every address, a row never reached", UdpPortBinding::EveryAddress, unreachable, kCheckWarning,
       "VORBAXEN WARNING - 1 of 1 rows cannot be reached; the trap receiver is bound to every address | rows=1;;;0 "
       "failing=0;;0;0 unreachable=1;0;;0 seconds=S;;;0 receiver=1;;1:;0\n" +
           every + unreachable_line},
      {"every address, a failing row", UdpPortBinding::EveryAddress, failing, kCheckCritical,
       "VORBAXEN CRITICAL - 1 of 1 rows would fail; the trap receiver is bound to every address | rows=1;;;0 "
       "failing=1;;0;0 unreachable=0;0;;0 seconds=S;;;0 receiver=1;;1:;0\n" +
           every + failing_line},
      {"not told", UdpPortBinding::Unknown, good, kCheckOk,
       "VORBAXEN OK - 1 rows, each gives a trap | rows=1;;;0 failing=0;;0;0 unreachable=0;0;;0 seconds=S;;;0 receiver=U;;1:;0\n"
       "receiver: unknown (open /proc/net/udp: No such file or directory)\n"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.title);
    // The text goes with Unknown alone, where the report shows it in brackets as the reason.
    const platform::UdpPortFinding finding{row.binding, row.binding == UdpPortBinding::Unknown
                                                            ? "open /proc/net/udp: No such file or directory"
                                                            : ""};
    CheckOutcome outcome = CheckDatabase(kData, Serving({row.row}, 1), [&] { return finding; });
    EXPECT_EQ(outcome.ExitStatus, row.status);
    EXPECT_EQ(Masked(outcome.Out), row.out);
  }
}

TEST(DatabaseCheck, TheFirstRowOfAKeyIsReachedAndTheOthersNever) {
  // More rows than the table claims: the keys' table grows on the way, and
  // still knows the first row when the key comes again at the end.
  std::vector<Row> rows;
  // All rows share RecNo 7, so only IfIndex tells these 5000 keys apart.
  for (std::int64_t i = 1; i <= 5000; ++i) rows.push_back(GoodRow(std::int64_t{7}, i));
  // The key of row 1 again, with an address that is none. The report expected below counts no
  // failing row: a row that is never reached is listed as such, and its contents do not matter.
  rows.push_back(WithColumn(GoodRow(std::int64_t{7}, std::int64_t{1}), "IpAddr", std::string("bad")));
  // The same key once more as doubles: keys are compared as the numbers they stand for, not by the
  // type of the column value.
  rows.push_back(GoodRow(7.0, 1.0));
  CheckOutcome outcome = CheckDatabase(kData, Serving(rows, 3), OnTheLoopback);
  EXPECT_EQ(outcome.ExitStatus, kCheckWarning);
  EXPECT_EQ(Masked(outcome.Out),
            "VORBAXEN WARNING - 2 of 5002 rows cannot be reached | rows=5002;;;0 failing=0;;0;0 unreachable=2;0;;0 seconds=S;;;0" +
                kOnTheLoopbackReport +
            "row 5001 (RecNo 7, IfIndex 1): never reached: row 1 has the same key and comes first, and a run takes "
            "that one\n"
            "row 5002 (RecNo 7, IfIndex 1): never reached: row 1 has the same key and comes first, and a run takes "
            "that one\n");
}

// Keys in rising order need no look at the keys' table; the first one out of
// order enters all before it there. Either way a key met again names the
// row that held it first.
TEST(DatabaseCheck, AKeyMetAgainIsFoundInRisingOrderAndOutOfIt) {
  struct Case {
    const char* title;
    std::vector<std::int64_t> if_indexes;  // of RecNo 1, row by row
    const char* detail;
  };
  // In the last case rows 1 to 3 rise (5, 6, 7) and row 4 (1) breaks the order. Row 5 (6) must
  // then be found among the rows before the break, as row 2, and row 7 (1) as row 4, while row 6
  // (8) is new.
  const std::vector<Case> cases = {
      {"rising throughout", {1, 2, 3, 4}, ""},
      {"the same key twice in a row", {1, 2, 2, 3},
       "row 3 (RecNo 1, IfIndex 2): never reached: row 2 has the same key and comes first, and a run takes that one\n"},
      {"falling from the start", {4, 3, 2, 1, 3},
       "row 5 (RecNo 1, IfIndex 3): never reached: row 2 has the same key and comes first, and a run takes that one\n"},
      {"a key of the rising part met after the order broke, and one of the rest", {5, 6, 7, 1, 6, 8, 1},
       "row 5 (RecNo 1, IfIndex 6): never reached: row 2 has the same key and comes first, and a run takes that one\n"
       "row 7 (RecNo 1, IfIndex 1): never reached: row 4 has the same key and comes first, and a run takes that one\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    std::vector<Row> rows;
    for (std::int64_t if_index : c.if_indexes) rows.push_back(GoodRow(std::int64_t{1}, if_index));
    // The claim equals the rows served, so nothing but the order of the keys differs between the
    // cases.
    CheckOutcome outcome = CheckDatabase(kData, Serving(rows, static_cast<std::uint32_t>(rows.size())), OnTheLoopback);
    // The rows' lines, after the status line and the receiver's.
    std::string out = Masked(outcome.Out);
    EXPECT_EQ(out.substr(out.find(kOnTheLoopbackReport) + kOnTheLoopbackReport.size()), c.detail);
  }
}

TEST(DatabaseCheck, FailingRowsComeFirstAndTwentyLinesAtMost) {
  std::vector<Row> rows;
  // The unreachable rows are served first, as rows 1 to 5, and the failing ones after them, as
  // rows 6 to 35. Failing rows at the head of the report therefore cannot come from the order of
  // serving.
  for (std::int64_t i = 1; i <= 5; ++i) rows.push_back(GoodRow(NullValue{}, i));
  for (std::int64_t i = 1; i <= 30; ++i) rows.push_back(WithColumn(GoodRow(std::int64_t{1}, i), "VlanID", NullValue{}));
  CheckOutcome outcome = CheckDatabase(kData, Serving(rows, 35), OnTheLoopback);
  EXPECT_EQ(outcome.ExitStatus, kCheckCritical);
  std::string out = Masked(outcome.Out);
  EXPECT_EQ(out.substr(0, out.find('\n') + 1),
            "VORBAXEN CRITICAL - 30 of 35 rows would fail, 5 cannot be reached | rows=35;;;0 failing=30;;0;0 unreachable=5;0;;0 "
            "seconds=S;;;0 receiver=1;;1:;0\n");
  // Twenty lines starting at row 6 end at row 25. The 15 left over are the failing rows 26 to 35
  // and the 5 unreachable ones, which get no line at all.
  EXPECT_NE(out.find("\nrow 6 (RecNo 1, IfIndex 1): stage 2, SQL Error, column VlanID is Null\n"), std::string::npos);
  EXPECT_NE(out.find("\nrow 25 (RecNo 1, IfIndex 20): stage 2,"), std::string::npos);
  EXPECT_EQ(out.find("\nrow 26 "), std::string::npos);
  EXPECT_EQ(out.find("never reached"), std::string::npos);
  // The search starts before the final line break, so it finds the one that ends the line before,
  // and the rest is the last line whole.
  EXPECT_EQ(out.substr(out.rfind('\n', out.size() - 2) + 1), "... and 15 more\n");
}

// The agent's own refusal of the trap a run composes for the record, at the
// longest time-stamp: what the check must say of the row.
std::string AgentRefusal(const InterfaceRecord& record, std::int32_t if_index) {
  // RecNo and the directory stay at their defaults: the record is given, so no lookup needs them.
  RunArguments arguments;
  arguments.TrapType = "linkDown";
  arguments.IfIndex = if_index;
  SnmpAgent agent;
  ComposeTrap(agent, arguments, record);
  try {
    // The time-stamp is a number whose encoding grows with its value, so the largest one gives the
    // largest datagram. A record that fits here fits at any time.
    agent.Datagram(UINT32_MAX);
  } catch (const RunFailure& failure) {
    return failure.what();
  }
  // An empty answer means that the agent accepted the trap.
  return "";
}

// Each row is checked as itself, however long the texts of the row before
// it were: nothing of one row's record is left in the next one's.
TEST(DatabaseCheck, EachRowIsMeasuredAsItselfWhateverTheRowBeforeHeld) {
  InterfaceRecord long_record{"192.0.2.1", std::string(65400, 'D'), "n/a", "1000000000", 10, 2};
  InterfaceRecord cut_record = long_record;
  // The record holds 300 characters of a text whose whole size is 70000, as CutText hands it over
  // in row 3 below.
  cut_record.IfDescr.assign(300, 'D');
  cut_record.IfDescrWholeSize = 70000;
  // The index is that of the row the refusal is compared with, 1 here and 3 for the cut text,
  // because it is part of the trap.
  const std::string too_long = AgentRefusal(long_record, 1);
  const std::string cut = AgentRefusal(cut_record, 3);
  // If the agent took either trap, the lines expected below would have no reason to name, so the
  // test stops here.
  ASSERT_NE(too_long, "");
  ASSERT_NE(cut, "");

  // Each oversized row has a harmless one behind it. Row 2 must pass after the long text, row 4
  // must report its Null and not the cut text of row 3, and row 5 must pass after the Null.
  std::vector<Row> rows = {
      WithColumn(GoodRow(std::int64_t{1}, std::int64_t{1}), "IfDescr", long_record.IfDescr),
      GoodRow(std::int64_t{1}, std::int64_t{2}),
      WithColumn(GoodRow(std::int64_t{1}, std::int64_t{3}), "IfDescr", CutText{cut_record.IfDescr, 70000}),
      WithColumn(GoodRow(std::int64_t{1}, std::int64_t{4}), "IfDescr", NullValue{}),
      GoodRow(std::int64_t{1}, std::int64_t{5}),
  };
  CheckOutcome outcome = CheckDatabase(kData, Serving(rows, 5), OnTheLoopback);
  EXPECT_EQ(Masked(outcome.Out),
            "VORBAXEN CRITICAL - 3 of 5 rows would fail | rows=5;;;0 failing=3;;0;0 unreachable=0;0;;0 seconds=S;;;0" +
                kOnTheLoopbackReport + "row 1 (RecNo 1, IfIndex 1): stage 5, Error when sending the Trap: " +
                too_long + "\nrow 3 (RecNo 1, IfIndex 3): stage 5, Error when sending the Trap: " + cut +
                "\nrow 4 (RecNo 1, IfIndex 4): stage 2, SQL Error, column IfDescr is Null\n");
}

TEST(DatabaseCheck, TextsFromTheDatabaseAreShownEscaped) {
  // The text is no VLAN number, so the row fails and its value is quoted in the report. It carries
  // an escape character that would clear the screen of a terminal showing it raw.
  Row row = WithColumn(GoodRow(std::int64_t{1}, std::int64_t{2}), "VlanID", std::string("4\x1b[2J"));
  CheckOutcome outcome = CheckDatabase(kData, Serving({row}, 1), OnTheLoopback);
  EXPECT_EQ(outcome.ExitStatus, kCheckCritical);
  EXPECT_EQ(outcome.Out.find('\x1b'), std::string::npos);
  EXPECT_NE(outcome.Out.find("VlanID text \"4\\x1b[2J\""), std::string::npos) << outcome.Out;

  // This reader fails before it calls Start, so the report has no rows and no figures, just the
  // status line with the reason.
  VlanRowReader damaged = [](const std::string&, const std::string&, VlanRowVisitor&) {
    throw RunFailure("page 7 of table VLAN is damaged\r\n\x1b]0;owned\x07");
  };
  outcome = CheckDatabase(kData, damaged, OnTheLoopback);
  EXPECT_EQ(outcome.ExitStatus, kCheckCritical);
  // The line break inside the message is escaped as well, so the report stays a single line, ended
  // by its own line break.
  EXPECT_EQ(outcome.Out,
            "VORBAXEN CRITICAL - table VLAN cannot be read: page 7 of table VLAN is damaged\\r\\n\\x1b]0;owned\\x07\n");
}

TEST(DatabaseCheck, HelpAnywhereIsTheUsageWithUnknownAndReadsNothing) {
  const std::vector<std::vector<std::string>> asked = {{"--help"}, {"-h"}, {"/data", "--help"}, {"-h", "/data"}};
  for (const std::vector<std::string>& words : asked) {
    SCOPED_TRACE(words.front());
    Served served;
    // Together with the empty Served this shows that a request for help is answered before the
    // database or the receiver is looked at.
    bool receiver_asked = false;
    CheckOutcome outcome = CheckDatabase(words, Serving({}, 0, &served), [&] {
      receiver_asked = true;
      return OnTheLoopback();
    });
    EXPECT_EQ(outcome.ExitStatus, kCheckUnknown);
    EXPECT_EQ(outcome.Out, std::string(kCheckUsage) + kCheckHelp);
    EXPECT_EQ(served.database_file, "");
    EXPECT_FALSE(receiver_asked);
  }
}

TEST(DatabaseCheck, TheDirectoryIsSlotOneAndNothingMayFollowIt) {
  struct Case {
    const char* title;
    std::vector<std::string> words;
    const char* path_orv;  // nullptr: a usage error
  };
  // A trailing backslash is dropped, a blank or tab inside the word is kept, and an empty second
  // word is still one word too many. The last case is a single word here, but its quote makes a
  // run split it at the blank.
  const std::vector<Case> cases = {
      {"plain", {"/data"}, "/data"},
      {"a trailing backslash removed", {"/data\\"}, "/data"},
      {"with a blank", {"/my data"}, "/my data"},
      {"with a tab, quoted as a run takes it", {"/my\tdata"}, "/my\tdata"},
      {"no word", {}, nullptr},
      {"an empty word", {""}, nullptr},
      {"a second word", {"/data", "linkDown"}, nullptr},
      {"an empty second word", {"/data", ""}, nullptr},
      {"a word that a run splits in two", {"/a\"b c"}, nullptr},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.title);
    Served served;
    CheckOutcome outcome = CheckDatabase(row.words, Serving({}, 0, &served), OnTheLoopback);
    if (row.path_orv == nullptr) {
      EXPECT_EQ(outcome.ExitStatus, kCheckUnknown);
      // The usage alone, without the help text that a request for help adds.
      EXPECT_EQ(outcome.Out, kCheckUsage);
      EXPECT_EQ(served.database_file, "");
    } else {
      EXPECT_EQ(outcome.ExitStatus, kCheckOk);
      // The file is opened with a slash before its name, while the connection text keeps the
      // backslash. The two are built separately from the same directory, so both are compared.
      EXPECT_EQ(served.database_file, std::string(row.path_orv) + "/Reports.mdb");
      EXPECT_EQ(served.connection_text, std::string("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") + row.path_orv +
                                            "\\Reports.mdb;Persist Security Info=False");
    }
  }
}

}  // namespace
}  // namespace vorbaxen
