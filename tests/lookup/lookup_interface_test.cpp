// The order of the lookup's calls on its seam, which the real reader cannot
// show: what is called, in which order, and what is left open.

#include "lookup/lookup_interface.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "core/run_failure.h"

namespace vorbaxen {
namespace {

// Runs LookupInterface against a fake database that logs each call as text and answers from a
// script. The factory hands the lookup a RecordingDatabase that holds only a reference to the
// test's Script, so the log can still be read after the lookup has returned or thrown. A test sets
// the row, the end flag or the failing call first, runs the lookup, then checks the calls, the
// record and the strings left in the RunContext.
struct Script {
  std::vector<std::string> calls;
  std::string failing_call;  // this call raises
  bool at_end = false;
  std::map<std::string, ColumnValue> row;
};

class RecordingDatabase final : public ReportDatabase {
 public:
  explicit RecordingDatabase(Script& script) : script_(script) {}
  void SetConnectionString(const std::string& text, const std::string& file) override {
    Record("SetConnectionString " + text + " | " + file);
  }
  void Open() override { Record("Open"); }
  void Execute(const std::string& sql, const VlanKey& key) override {
    Record("Execute " + sql + " | " + std::to_string(key.RecNo) + "," + std::to_string(key.IfIndex));
  }
  bool EndOfResult() override {
    Record("EndOfResult");
    return script_.at_end;
  }
  ColumnValue Field(const std::string& name) override {
    Record("Field " + name);
    // at() throws std::out_of_range for a column the script lacks, so a lookup that asks for an
    // unexpected name fails instead of getting a default value.
    return script_.row.at(name);
  }
  void CloseResult() override { Record("CloseResult"); }
  void CloseConnection() override { Record("CloseConnection"); }

 private:
  void Record(const std::string& call) {
    // Logged before the throw, so a failing call is still the last entry in calls.
    script_.calls.push_back(call);
    // rfind with position 0 is a prefix test: "Open" needs no arguments spelled out, but "Close"
    // would stop at whichever close came first. An empty text is a prefix of every call, hence the
    // second condition.
    if (call.rfind(script_.failing_call, 0) == 0 && !script_.failing_call.empty()) {
      throw RunFailure("reader says no to " + script_.failing_call);
    }
  }
  Script& script_;
};

RunArguments Arguments() { return RunArguments{"D:\\NetData", "linkDown", 12, 3}; }

ReportDatabaseFactory FactoryFor(Script& script) {
  // Captures by reference, so the script must outlive the factory.
  return [&script] { return std::make_unique<RecordingDatabase>(script); };
}

std::map<std::string, ColumnValue> DemoRow() {
  return {{"IpAddr", std::string("203.0.113.5")}, {"IfDescr", std::string("FastEthernet0/3")},
          {"IfAlias", std::string("Uplink to core")}, {"IsTrunk", true},
          {"VlanID", std::int64_t{20}}, {"IfSpeed", std::string("100000000")}};
}

const char* kConnection = "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=D:\\NetData\\Reports.mdb;Persist Security Info=False";

TEST(LookupInterface, ReadsTheSixColumnsInOrderAndClosesResultThenConnection) {
  Script script;
  script.row = DemoRow();
  RunContext context;
  InterfaceRecord record = LookupInterface(Arguments(), context, FactoryFor(script));

  // The record's order is not the reading order: the speed, read last, stands fourth, then VlanID
  // 20, then 1 for the true IsTrunk.
  EXPECT_EQ(record, (InterfaceRecord{"203.0.113.5", "FastEthernet0/3", "Uplink to core", "100000000", 20, 1}));
  std::vector<std::string> expected = {
      std::string("SetConnectionString ") + kConnection + " | D:\\NetData/Reports.mdb",
      "Open",
      "Execute SELECT * FROM VLAN WHERE RecNo=12 AND IfIndex=3 | 12,3",
      "EndOfResult",
      "Field IpAddr", "Field IfDescr", "Field IfAlias", "Field IsTrunk", "Field VlanID", "Field IfSpeed",
      "CloseResult", "CloseConnection"};
  EXPECT_EQ(script.calls, expected);
}

TEST(LookupInterface, NoRowGivesTheNotFoundValuesAndClosesNothing) {
  Script script;
  script.at_end = true;
  RunContext context;
  RunArguments arguments{"/data", "linkUp", -1, 0};
  InterfaceRecord record = LookupInterface(arguments, context, FactoryFor(script));

  EXPECT_EQ(record, (InterfaceRecord{"127.0.0.1", "Index=0 (Post Not Found For: recNo=-1, ifIndex=0)", "n/a", "n/a", 0, 2}));
  EXPECT_EQ(context.SqlString, "SELECT * FROM VLAN WHERE RecNo=-1 AND IfIndex=0");
  // Ending here also shows that no Field call was made.
  EXPECT_EQ(script.calls.back(), "EndOfResult");
}

TEST(LookupInterface, AFailureToOpenLeavesTheQueryTextEmpty) {
  Script script;
  script.failing_call = "Open";
  RunContext context;
  EXPECT_THROW(LookupInterface(Arguments(), context, FactoryFor(script)), RunFailure);
  // The connection string is recorded before Open is tried, the query text only after it succeeds.
  EXPECT_EQ(context.DbConnString, kConnection);
  EXPECT_EQ(context.SqlString, "");
}

TEST(LookupInterface, TheFirstFailingColumnEndsTheLookup) {
  Script script;
  script.row = DemoRow();
  script.row["IfAlias"] = std::string("");
  script.row["IsTrunk"] = std::string("maybe");
  RunContext context;
  try {
    LookupInterface(Arguments(), context, FactoryFor(script));
    FAIL() << "no failure";
  } catch (const RunFailure& failure) {
    EXPECT_STREQ(failure.what(), "IsTrunk text \"maybe\" is not a truth value");
  }
  // Each value is converted before the next is read: VlanID and IfSpeed are never asked for, and
  // neither close is called.
  EXPECT_EQ(script.calls.back(), "Field IsTrunk");
  EXPECT_EQ(context.SqlString, "SELECT * FROM VLAN WHERE RecNo=12 AND IfIndex=3");
}

TEST(LookupInterface, AFailureToCloseIsAFailureOfTheLookup) {
  Script script;
  script.row = DemoRow();
  // The last call of a successful lookup, so all six columns have been read by the time it throws.
  script.failing_call = "CloseConnection";
  RunContext context;
  EXPECT_THROW(LookupInterface(Arguments(), context, FactoryFor(script)), RunFailure);
}

}  // namespace
}  // namespace vorbaxen
