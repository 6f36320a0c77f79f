#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "support/test_support.h"

namespace vorbaxen::testing {
namespace {

struct LoadCase {
  const char* title;
  int command_line_failures;  // runs that fail in stage 1
  int database_failures;      // runs that fail in stage 2, after a start-up block
  bool log_exists;            // or the first failing run creates it
};

// Many runs at once against one log: every block must come out whole, none
// interleaved with another, none lost.
TEST(LogLoad, ConcurrentRunsLeaveEveryBlockWhole) {
  const LoadCase cases[] = {
      {"fifty runs failing in the command line, the log created by the first", 50, 0, false},
      {"two hundred runs, half failing in the command line, half in the database stage", 100, 100, true},
  };
  for (const LoadCase& row : cases) {
    SCOPED_TRACE(row.title);
    TempDir app;
    TempDir empty_data;  // no Reports.mdb: the database stage fails at opening
    std::string binary = InstallBinary(app);
    if (row.log_exists) WriteFile(app / "debug2me.txt", "");

    // The two kinds of run are started in turns, so that their blocks meet.
    std::string script =
        "i=0; while [ $i -lt $2 ] || [ $i -lt $3 ]; do"
        "  [ $i -lt $2 ] && \"$0\" /tmp/run$i linkDown 12 &"
        "  [ $i -lt $3 ] && \"$0\" \"$1\" linkDown $i 3 &"
        "  i=$((i+1));"
        " done; wait";
    ProcessOptions options;
    options.timeout = std::chrono::seconds(120);
    ProcessResult result = RunProcess({"/bin/sh", "-c", script, binary, empty_data.path(),
                                       std::to_string(row.command_line_failures),
                                       std::to_string(row.database_failures)},
                                      options);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.out + result.err, "");

    const std::string stamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)";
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
    int database_blocks = 0;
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
        ++database_blocks;
      }
    }
    EXPECT_EQ(covered, log.size());
    EXPECT_EQ(stage_one_runs.size(), static_cast<std::size_t>(row.command_line_failures));
    EXPECT_EQ(startup_runs.size(), static_cast<std::size_t>(row.database_failures));
    EXPECT_EQ(database_blocks, row.database_failures);
    for (const auto& [run, seen] : stage_one_runs) EXPECT_EQ(seen, 1) << run;
    for (const auto& [run, seen] : startup_runs) EXPECT_EQ(seen, 1) << run;
  }
}

}  // namespace
}  // namespace vorbaxen::testing
