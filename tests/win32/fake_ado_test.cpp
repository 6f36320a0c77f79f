#include <gtest/gtest.h>

#include <regex>

#include "core/run_failure.h"
#include "lookup/ado/ado_report_database.h"
#include "platform/win32/platform_win32.h"
#include "win32_test_support.h"

// These run where "ADODB.Connection" names the fake of fake_ado.cpp (the
// prefix that scripts/test-windows.sh prepares), standing in for ADO with the
// Jet provider, which wine lacks.

namespace vorbaxen::testing {
namespace {

// Matches any date and time of the form 2024-03-07 09:07:02, as the moment of a run cannot be
// known beforehand.
const char* const kStamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)";

// The folder chooses the outcome: the fake opens C:\NetData and refuses a path with "missing" in
// it.
std::string ConnectionText(const std::string& directory) {
  return "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + directory + "\\Reports.mdb;Persist Security Info=False";
}

class FakeAdo : public ::testing::Test {
 protected:
  void SetUp() override {
    CLSID connection_class{};
    // Must equal kFakeConnectionClass in fake_ado.cpp; a change there has to be made here too.
    const CLSID fake = {0x6f1d2b3a, 0x9c4e, 0x4e8a, {0xb7, 0xd5, 0x2a, 0x9f, 0x0c, 0x1e, 0x7b, 0x41}};
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // A failed assertion in SetUp keeps the test's body from running, so nothing here is tried
    // against another ADO by mistake.
    ASSERT_EQ(CLSIDFromProgID(L"ADODB.Connection", &connection_class), S_OK);
    ASSERT_TRUE(IsEqualCLSID(connection_class, fake)) << "ADODB.Connection is not the fake here";
  }

  // Gives the text of the RunFailure that the call throws. Any other exception passes through, and
  // a call that returns normally fails the test.
  std::string FailureOf(const std::function<void()>& call) {
    try {
      call();
    } catch (const RunFailure& failure) {
      return failure.what();
    }
    ADD_FAILURE() << "no failure";
    return {};
  }
};

TEST_F(FakeAdo, ARowIsReadColumnByColumnInTheKindsTheDatabaseGives) {
  std::unique_ptr<ReportDatabase> database = CreateReportDatabase();
  database->SetConnectionString(ConnectionText("C:\\NetData"), "C:\\NetData\\Reports.mdb");
  database->Open();
  database->Execute("SELECT * FROM VLAN WHERE RecNo=1 AND IfIndex=1", VlanKey{1, 1});
  ASSERT_FALSE(database->EndOfResult());
  EXPECT_EQ(database->Field("IpAddr"), ColumnValue(std::string("10.1.2.3")));
  EXPECT_EQ(database->Field("IfDescr"), ColumnValue(std::string("Port 1 \u2013 Gr\u00FCn")));
  EXPECT_EQ(database->Field("IfAlias"), ColumnValue(NullValue{}));
  // Lower case on purpose: the column is IsTrunk, and names are found without regard to case.
  EXPECT_EQ(database->Field("istrunk"), ColumnValue(true));
  // Stored as a 16-bit I2, yet expected in the one integer kind, std::int64_t.
  EXPECT_EQ(database->Field("VlanID"), ColumnValue(std::int64_t{4094}));
  EXPECT_EQ(database->Field("IfSpeed"), ColumnValue(MakeDecimal(false, "100000000", 0)));
  // The fake serves the day number 45358.5; the half day is 12:00:00.
  EXPECT_EQ(database->Field("Checked"), ColumnValue(DateTime{2024, 3, 7, 12, 0, 0}));
  database->CloseResult();
  database->CloseConnection();
}

TEST_F(FakeAdo, NoRowIsTheEndOfTheResultAtOnce) {
  std::unique_ptr<ReportDatabase> database = CreateReportDatabase();
  database->SetConnectionString(ConnectionText("C:\\NetData"), "C:\\NetData\\Reports.mdb");
  database->Open();
  database->Execute("SELECT * FROM VLAN WHERE RecNo=12 AND IfIndex=3", VlanKey{12, 3});
  EXPECT_TRUE(database->EndOfResult());
}

TEST_F(FakeAdo, FailuresCarryTheProvidersOwnDescription) {
  std::unique_ptr<ReportDatabase> missing = CreateReportDatabase();
  missing->SetConnectionString(ConnectionText("C:\\missing"), "C:\\missing\\Reports.mdb");
  EXPECT_EQ(FailureOf([&] { missing->Open(); }), "Could not find file 'C:\\missing\\Reports.mdb'.");

  std::unique_ptr<ReportDatabase> database = CreateReportDatabase();
  database->SetConnectionString(ConnectionText("C:\\NetData"), "C:\\NetData\\Reports.mdb");
  database->Open();
  EXPECT_EQ(FailureOf([&] { database->Execute("SELECT * FROM VLAN WHERE RecNo=999 AND IfIndex=1", VlanKey{999, 1}); }),
            "The engine cannot find the input table or query 'VLAN'.");
  // The connection must still be usable after the failed query.
  database->Execute("SELECT * FROM VLAN WHERE RecNo=1 AND IfIndex=1", VlanKey{1, 1});
  EXPECT_EQ(FailureOf([&] { database->Field("NoSuchColumn"); }),
            "Item cannot be found in the collection corresponding to the requested name or ordinal.");
  database->CloseResult();
  // This text is not one of the fake's, which would say that the operation is not allowed on a
  // closed object. The second close is thus stopped before it reaches the fake.
  EXPECT_EQ(FailureOf([&] { database->CloseResult(); }), "Close: the object is not there");
}

TEST_F(FakeAdo, AStageTwoFailureShowsTheDescriptionTheCompleteConnectionTextAndNoQuery) {
  TempDir dir;
  std::string binary = InstallBinary(dir);

  ProgramResult result = RunProgram(binary, L"C:\\missing linkDown 12 3");

  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_status, 2u);
  std::string log = ReadFile(dir / "debug2me.txt");
  // The log as a regular expression, hence the escaped points and the doubled backslashes.
  // SqlString is empty because Open fails before there is a query.
  std::string expected = std::string(kStamp) + R"( SQL Error, Could not find file 'C:\\missing\\Reports\.mdb'\.)" +
                         "\r\n" + kStamp +
                         R"( DbConnString=Provider=Microsoft\.Jet\.OLEDB\.4\.0;Data Source=C:\\missing\\Reports\.mdb;)"
                         "Persist Security Info=False\r\n" +
                         kStamp + " SqlString=\r\n\r\n";
  // regex_match must cover the whole log, so an additional line would fail the test too.
  EXPECT_TRUE(std::regex_match(log, std::regex(expected))) << log;
}

// --show as a monitoring agent would run it, through pipes: the lookup of a
// run through ADO, the row and the trap on standard output, and on standard
// error what the log would get; it writes no log.
TEST_F(FakeAdo, ShowAnswersThroughTheCallersPipesWithTheRunsStatus) {
  struct Case {
    const wchar_t* words;
    DWORD status;
    std::vector<std::string> out_holds;
    std::string err_holds;
  };
  const Case cases[] = {
      {L"--show C:\\NetData linkDown 1 1", 0, {"IpAddr     text \"10.1.2.3\"", "trap: SNMPv1", "generic trap   6 (enterpriseSpecific)"}, ""},
      {L"--show C:\\missing linkDown 12 3", 2, {}, "Could not find file 'C:\\missing\\Reports.mdb'."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.words));
    TempDir dir;
    std::string binary = InstallBinary(dir);
    WriteFile(dir / "debug2me.txt", "");
    CapturedProgram answer = RunProgramThroughPipes(binary, c.words);
    ASSERT_FALSE(answer.ended.timed_out);
    EXPECT_EQ(answer.ended.exit_status, c.status) << answer.out << answer.err;
    for (const std::string& part : c.out_holds) EXPECT_NE(answer.out.find(part), std::string::npos) << answer.out;
    if (c.err_holds.empty()) {
      EXPECT_EQ(answer.err, "");
    } else {
      EXPECT_NE(answer.err.find(c.err_holds), std::string::npos) << answer.err;
    }
    EXPECT_EQ(ReadFile(dir / "debug2me.txt"), "");
  }
}

// --check as an agent runs it, through pipes: every row of the table that
// the stand-in serves, read through ADO, with the plugin's statuses. The
// test's own receiver is bound to 127.0.0.1:162, in its own network, so
// that the receiver's finding leaves the rows' status as it is.
TEST_F(FakeAdo, CheckReadsEveryRowAndAnswersThroughTheCallersPipesAsAPlugin) {
  UdpListener receiver(162);
  const std::string sound_columns =
      "IpAddr BSTR 192.0.2.1\nIfDescr BSTR Port\nIfAlias NULL\nIsTrunk BOOL False\nVlanID I2 10\nIfSpeed BSTR 1000\n";
  struct Case {
    const char* title;
    std::string rows;
    const wchar_t* words;
    DWORD status;
    const char* out_begins;
  };
  const Case cases[] = {
      {"two sound rows", "row 1 1\n" + sound_columns + "row 1 2\n" + sound_columns, L"--check C:\\NetData", 0,
       "VORBAXEN OK - 2 rows, each gives a trap | rows=2;"},
      {"a key twice: a row no run reaches", "row 1 1\n" + sound_columns + "row 1 1\n" + sound_columns,
       L"--check C:\\NetData", 1, "VORBAXEN WARNING - 1 of 2 rows cannot be reached | rows=2;"},
      {"a database that cannot be opened", "", L"--check C:\\missing", 2,
       "VORBAXEN CRITICAL - table VLAN cannot be read: Could not find file 'C:\\missing\\Reports.mdb'.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    TempDir dir;
    std::string binary = InstallBinary(dir);
    const std::string rows_file = dir / "rows.txt";
    WriteFile(rows_file, c.rows);
    ASSERT_TRUE(SetEnvironmentVariableW(L"FAKE_ADO_ROWS", Wide(rows_file).c_str()));
    CapturedProgram answer = RunProgramThroughPipes(binary, c.words);
    SetEnvironmentVariableW(L"FAKE_ADO_ROWS", nullptr);
    ASSERT_FALSE(answer.ended.timed_out);
    EXPECT_EQ(answer.ended.exit_status, c.status) << answer.out << answer.err;
    EXPECT_EQ(answer.out.rfind(c.out_begins, 0), 0u) << answer.out;
    EXPECT_FALSE(Exists(dir / "debug2me.txt"));
  }
}

// The lookup finds no row, so the run goes on to the agent and its pauses,
// where the window's messages are dispatched. A run that goes on to its end
// needs a receiver of its trap: the test's own, in its own network.
TEST_F(FakeAdo, AnEndingMessageToTheHiddenWindowDuringAPauseEndsTheRunWritingNothing) {
  UdpListener receiver(162);
  struct Case {
    const char* title;
    UINT message;
    WPARAM wparam;
    bool ends_run;
  };
  const Case cases[] = {
      {"close", WM_CLOSE, 0, true},
      {"end of session", WM_ENDSESSION, TRUE, true},
      {"destroy", WM_DESTROY, 0, true},
      {"shutdown cancelled", WM_ENDSESSION, FALSE, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    TempDir dir;
    std::string binary = InstallBinary(dir);
    std::string log = dir / "debug2me.txt";
    WriteFile(log, "");

    StartedProgram program(binary, L"\"" + Wide(binary) + L"\" C:\\NetData linkDown 12 3");
    HWND window = program.WaitForWindow(platform::win32::kMainWindowClass, std::chrono::milliseconds(10000));
    ASSERT_NE(window, nullptr) << "no hidden window";
    EXPECT_FALSE(IsWindowVisible(window));
    // Queued now, it is handled at the first dispatch, in the pause after the
    // agent was opened.
    ASSERT_TRUE(PostMessageW(window, c.message, c.wparam, 0));
    ProgramResult result = program.Wait(std::chrono::milliseconds(30000));

    ASSERT_FALSE(result.timed_out);
    std::string written = ReadFile(log);
    EXPECT_NE(written.find("App.Path    = "), std::string::npos) << written;
    EXPECT_EQ(written.find("Error"), std::string::npos) << written;
    if (c.ends_run) {
      EXPECT_EQ(result.exit_status, platform::win32::kCloseRequestStatus);
    } else {
      EXPECT_EQ(result.exit_status, 0u);
    }
  }
}

}  // namespace
}  // namespace vorbaxen::testing
