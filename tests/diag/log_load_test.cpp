#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "support/test_support.h"

namespace vorbaxen::testing {
namespace {

// Two hundred runs at once against one log, half failing in the command line
// and half in the database stage: every block must come out whole, none
// interleaved with another, none lost.
TEST(LogLoad, TwoHundredConcurrentRunsLeaveEveryBlockWhole) {
  TempDir app;
  TempDir empty_data;  // no Reports.mdb: the database stage fails at opening
  std::string binary = InstallBinary(app);
  WriteFile(app / "debug2me.txt", "");

  std::string script =
      "i=0; while [ $i -lt 100 ]; do"
      "  \"$0\" /tmp/run$i linkDown 12 &"
      "  \"$0\" \"$1\" linkDown $i 3 &"
      "  i=$((i+1));"
      " done; wait";
  ProcessOptions options;
  options.timeout = std::chrono::seconds(120);
  ProcessResult result = RunProcess({"/bin/sh", "-c", script, binary, empty_data.path()}, options);
  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.out + result.err, "");

  const std::string stamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)";
  const std::string data = empty_data.path();
  std::regex block(
      // stage 1
      stamp + " Argument Error\r\nCommandLine = /tmp/run(\\d+) linkDown 12\r\n\r\n" +
      // the start-up block of a stage-2 run
      "|" + stamp + "\r\nApp\\.Path    = [^\r\n]+\r\nCommandLine = [^\r\n]+ linkDown (\\d+) 3\r\n" +
      "PathOrv     = [^\r\n]+\r\nTrapType    = linkDown\r\nRecNo       = \\d+\r\nIfIndex     = 3\r\n\r\n" +
      // stage 2
      "|" + stamp + " SQL Error, [^\r\n]*\r\n" + stamp + " DbConnString=[^\r\n]*\r\n" + stamp +
      " SqlString=\r\n\r\n");

  std::string log = ReadFile(app / "debug2me.txt");
  std::map<std::string, int> counts;
  std::map<int, int> stage_one_runs;
  std::map<int, int> startup_runs;
  std::size_t covered = 0;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), block); it != std::sregex_iterator(); ++it) {
    ASSERT_EQ(static_cast<std::size_t>(it->position()), covered) << "not a whole block at offset " << covered;
    covered = static_cast<std::size_t>(it->position() + it->length());
    if ((*it)[1].matched) {
      ++stage_one_runs[std::stoi((*it)[1])];
    } else if ((*it)[2].matched) {
      ++startup_runs[std::stoi((*it)[2])];
    } else {
      ++counts["database"];
    }
  }
  EXPECT_EQ(covered, log.size());
  EXPECT_EQ(stage_one_runs.size(), 100u);
  EXPECT_EQ(startup_runs.size(), 100u);
  EXPECT_EQ(counts["database"], 100);
  for (const auto& [run, seen] : stage_one_runs) EXPECT_EQ(seen, 1) << run;
  for (const auto& [run, seen] : startup_runs) EXPECT_EQ(seen, 1) << run;
}

}  // namespace
}  // namespace vorbaxen::testing
