#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/run_failure.h"
#include "run/run_sequence.h"

namespace vorbaxen {
namespace {

// Records every operation with the RunStep it ran in, and fails the one it is
// told to fail.
class RecordingOperations final : public RunOperations {
 public:
  explicit RecordingOperations(RunContext& context) : context_(context) {}

  std::string fail_at;
  // How many calls of fail_at pass before the one that fails, and what that
  // one raises: by default a RunFailure naming the operation.
  int fail_after_calls = 0;
  std::optional<RunFailure> failure_to_raise;
  std::string arguments = "C:\\Data linkDown 12 3";
  std::vector<std::string> calls;
  std::string failure_description;
  // No stage has the number -1, so this value remaining means that WriteFailure was not called.
  StageNumber failure_step = -1;
  int failure_calls = 0;

  std::optional<std::string> ProgramDirectory() override {
    Record("ProgramDirectory");
    if (fail_at == "ProgramDirectory") return std::nullopt;
    return "/opt/tool";
  }
  std::string ArgumentText() override {
    Record("ArgumentText");
    return arguments;
  }
  void WriteStartupDump(const std::string&, const std::string&, const RunArguments&) override {
    Record("WriteStartupDump");
  }
  InterfaceRecord LookupInterface(const RunArguments&, RunContext& context) override {
    Record("LookupInterface");
    // Set through the parameter, so the test can see that the caller's own context was passed in.
    // The address in the record is checked again in ComposeTrap, which shows that the record is
    // handed on.
    context.DbConnString = "conn";
    InterfaceRecord record;
    record.IpAddr = "192.0.2.1";
    return record;
  }
  void OpenAgent() override { Record("OpenAgent"); }
  void ComposeTrap(const RunArguments&, const InterfaceRecord& record) override {
    Record("ComposeTrap");
    EXPECT_EQ(record.IpAddr, "192.0.2.1");
  }
  void SendTrap() override { Record("SendTrap"); }
  void CloseAgent() override { Record("CloseAgent"); }
  void Pause(std::int16_t milliseconds) override { Record("Pause" + std::to_string(milliseconds)); }
  // This notes the step it is given rather than the one in the context, and stores everything
  // before it throws, so a failing log write is still counted.
  void WriteFailure(StageNumber run_step, const RunContext&, const std::string& description) override {
    calls.push_back("WriteFailure@" + std::to_string(run_step));
    ++failure_calls;
    failure_step = run_step;
    failure_description = description;
    if (fail_at == "WriteFailure") throw RunFailure("log unwritable");
  }

 private:
  void Record(const std::string& name) {
    calls.push_back(name + "@" + std::to_string(context_.RunStep));
    if (name == fail_at && matching_calls_++ == fail_after_calls) {
      throw failure_to_raise.value_or(RunFailure("failed in " + name));
    }
  }
  RunContext& context_;
  int matching_calls_ = 0;
};

// Pauses run under the step of the stage they follow: one after OpenAgent at 3, one after SendTrap
// at 5 and the short one after CloseAgent at 6.
const std::vector<std::string> kSuccessfulRun = {
    "ProgramDirectory@0", "ArgumentText@1", "WriteStartupDump@1", "LookupInterface@2", "OpenAgent@3",
    "Pause1000@3",        "ComposeTrap@4",  "SendTrap@5",         "Pause1000@5",       "CloseAgent@6",
    "Pause500@6"};

TEST(RunSequence, RunsTheSixStagesInOrderWithRunStepSetBeforeEach) {
  RunContext context;
  RecordingOperations operations(context);
  EXPECT_EQ(RunSequence(operations, context), 0);
  EXPECT_EQ(operations.calls, kSuccessfulRun);
  EXPECT_EQ(context.AppPath, "/opt/tool");
  EXPECT_EQ(context.CommandLine, "C:\\Data linkDown 12 3");
  EXPECT_EQ(context.Arguments.PathOrv, "C:\\Data");
  EXPECT_EQ(context.Arguments.RecNo, 12);
  EXPECT_EQ(context.Arguments.IfIndex, 3);
  EXPECT_EQ(context.DbConnString, "conn");
}

// A failure in any operation goes to the one failure path with the RunStep of
// that moment, runs nothing after it, and ends with that stage as exit status.
struct FailureCase {
  // Step and exit status differ only for step 0, which ends with 70, because an exit status of 0
  // would mean success.
  std::string operation;
  StageNumber step;
  int exit_status;
};

class FailureRouting : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailureRouting, EndsInTheFailurePathOfTheStage) {
  RunContext context;
  RecordingOperations operations(context);
  operations.fail_at = GetParam().operation;
  EXPECT_EQ(RunSequence(operations, context), GetParam().exit_status);
  EXPECT_EQ(operations.failure_calls, 1);
  EXPECT_EQ(operations.failure_step, GetParam().step);
  EXPECT_EQ(context.RunStep, GetParam().step);

  // Everything up to the failed operation ran as in a successful run, then
  // only the failure path.
  std::vector<std::string> expected;
  for (const auto& call : kSuccessfulRun) {
    expected.push_back(call);
    // The @ makes the whole name match, not just its beginning. For SendTrap the loop copies eight
    // calls, up to SendTrap@5, and WriteFailure@5 follows.
    if (call.rfind(GetParam().operation + "@", 0) == 0) break;
  }
  expected.push_back("WriteFailure@" + std::to_string(GetParam().step));
  EXPECT_EQ(operations.calls, expected);
}

// The operation's name becomes the test's name, so it must be unique in this list and hold only
// characters that GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(
    EveryOperation, FailureRouting,
    ::testing::Values(FailureCase{"ProgramDirectory", 0, 70}, FailureCase{"ArgumentText", 1, 1},
                      FailureCase{"WriteStartupDump", 1, 1}, FailureCase{"LookupInterface", 2, 2},
                      FailureCase{"OpenAgent", 3, 3}, FailureCase{"ComposeTrap", 4, 4},
                      FailureCase{"SendTrap", 5, 5}, FailureCase{"CloseAgent", 6, 6}),
    [](const auto& param_info) { return param_info.param.operation; });

TEST(RunSequence, PassesTheDescriptionOfTheFailureToTheLog) {
  RunContext context;
  RecordingOperations operations(context);
  operations.fail_at = "LookupInterface";
  RunSequence(operations, context);
  EXPECT_EQ(operations.failure_description, "failed in LookupInterface");
}

// Only a failure raised to be logged with its words hands them to the block
// of its stage; every other one leaves the stage's block as it was.
TEST(RunSequence, KeepsTheDescriptionForTheLogOnlyOfAFailureRaisedSo) {
  struct Case {
    const char* title;
    RunFailure failure;
    std::string logged;
  };
  const Case cases[] = {
      {"a trap reported lost", RunFailure("lost", RunFailure::Logged::WithDescription), "lost"},
      {"a component's refusal", RunFailure("refused"), ""},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.title);
    RunContext context;
    RecordingOperations operations(context);
    operations.fail_at = "Pause1000";
    operations.failure_to_raise = row.failure;
    operations.fail_after_calls = 1;
    EXPECT_EQ(RunSequence(operations, context), 5);
    EXPECT_EQ(operations.failure_step, StepSendTrap);
    EXPECT_EQ(operations.failure_description, row.failure.what());
    EXPECT_EQ(context.LoggedDescription, row.logged);
  }
}

// The texts are one value short, hold a RecNo and a non-numeric IfIndex, or are empty. CommandLine
// must be stored before the binding is tried, so that the failure path can show it.
TEST(RunSequence, ArgumentsThatDoNotBindEndInStageOneBeforeTheDump) {
  for (std::string text : {"C:\\Data linkDown 12", "C:\\Data linkDown 12 x", ""}) {
    SCOPED_TRACE(text);
    RunContext context;
    RecordingOperations operations(context);
    operations.arguments = text;
    EXPECT_EQ(RunSequence(operations, context), 1);
    EXPECT_EQ(operations.calls,
              (std::vector<std::string>{"ProgramDirectory@0", "ArgumentText@1", "WriteFailure@1"}));
    EXPECT_EQ(context.CommandLine, text);
  }
}

TEST(RunSequence, AFailureWhileWritingTheLogStillEndsTheRunWithItsStage) {
  RunContext context;
  RecordingOperations operations(context);
  operations.fail_at = "WriteFailure";
  // Two words do not bind, so stage 1 fails first and WriteFailure then throws as well.
  // RunSequence must absorb that second failure, without calling WriteFailure again, and still
  // return 1.
  operations.arguments = "too few";
  EXPECT_EQ(RunSequence(operations, context), 1);
  EXPECT_EQ(operations.failure_calls, 1);
}

}  // namespace
}  // namespace vorbaxen
