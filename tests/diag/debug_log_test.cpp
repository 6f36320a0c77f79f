#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <csignal>
#include <functional>

#include "core/run_failure.h"
#include "diag/debug_log.h"
#include "support/test_support.h"

namespace vorbaxen {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// A clock that reads 2024-03-07 09:07:02 and moves on one second at every read,
// so that each time stamp shows it was read anew.
class SteppingClock {
 public:
  explicit SteppingClock(int first_second = 2) : second_(first_second) {}
  DateTime operator()() { return {2024, 3, 7, 9, 7, second_++}; }

 private:
  int second_;
};

LogClock Fixed(int second) {
  return [second] { return DateTime{2024, 3, 7, 9, 7, second}; };
}

RunArguments NetDataArguments() { return RunArguments{"D:\\NetData", "linkDown", 12, 3}; }

TEST(FormatTimeStamp, PadsEveryFieldAndUsesTheGivenTimeSeparator) {
  EXPECT_EQ(FormatTimeStamp({2024, 3, 7, 9, 7, 2}, ":"), "2024-03-07 09:07:02");
  EXPECT_EQ(FormatTimeStamp({999, 12, 31, 23, 59, 59}, "."), "0999-12-31 23.59.59");
  EXPECT_EQ(FormatTimeStamp({2026, 1, 1, 0, 0, 0}, ":"), "2026-01-01 00:00:00");
}

TEST(FormatTimeStamp, ReadsThePresentMomentOnPosixWithColons) {
  std::string stamp = FormatTimeStamp();
  ASSERT_EQ(stamp.size(), 19u) << stamp;
  EXPECT_EQ(stamp[4], '-');
  EXPECT_EQ(stamp[10], ' ');
  EXPECT_EQ(stamp[13], ':');
  EXPECT_EQ(stamp[16], ':');
}

TEST(WriteStartupDump, AppendsTheEightLinesWhenTheLogExists) {
  TempDir app;
  WriteFile(app / "debug2me.txt", "earlier\r\n");
  RunArguments arguments = NetDataArguments();
  WriteStartupDump(app.path(), "D:\\NetData\\ linkDown 12 3", RunArguments{"D:\\NetData", "linkDown", 12, 3},
                   Fixed(2));
  arguments.RecNo = -2147483647 - 1;
  arguments.IfIndex = -1;
  WriteStartupDump(app.path(), "x", arguments, Fixed(3));
  EXPECT_EQ(ReadFile(app / "debug2me.txt"),
            "earlier\r\n"
            "2024-03-07 09:07:02\r\n"
            "App.Path    = " + app.path() + "\r\n"
            "CommandLine = D:\\NetData\\ linkDown 12 3\r\n"
            "PathOrv     = D:\\NetData\r\n"
            "TrapType    = linkDown\r\n"
            "RecNo       = 12\r\n"
            "IfIndex     = 3\r\n"
            "\r\n"
            "2024-03-07 09:07:03\r\n"
            "App.Path    = " + app.path() + "\r\n"
            "CommandLine = x\r\n"
            "PathOrv     = D:\\NetData\r\n"
            "TrapType    = linkDown\r\n"
            "RecNo       = -2147483648\r\n"
            "IfIndex     = -1\r\n"
            "\r\n");
}

TEST(WriteStartupDump, WritesNothingAndCreatesNothingWhenTheLogIsAbsent) {
  TempDir app;
  WriteStartupDump(app.path(), "D:\\NetData linkDown 12 3", NetDataArguments(), Fixed(2));
  EXPECT_FALSE(testing::FileExists(app / "debug2me.txt"));
}

TEST(WriteStartupDump, APresentLogThatCannotBeAppendedToIsAFailure) {
  TempDir app;
  WriteFile(app / "debug2me.txt", "kept\r\n");
  if (std::string refused = testing::MountReadOnly(app.path()); !refused.empty()) GTEST_SKIP() << refused;
  EXPECT_TRUE(DebugLogPresent(app.path()));
  EXPECT_THROW(WriteStartupDump(app.path(), "x", NetDataArguments(), Fixed(2)), RunFailure);
  EXPECT_EQ(ReadFile(app / "debug2me.txt"), "kept\r\n");
}

TEST(WriteStartupDump, AFullDiskRefusesTheBlockWholeAndKeepsWhatTheLogHeld) {
  TempDir app;
  if (std::string refused = testing::MountSmallFileSystem(app.path(), 4 * 4096); !refused.empty()) {
    GTEST_SKIP() << refused;
  }
  // Fill the file system but for part of its last page: the block does not fit.
  std::string earlier(4 * 4096 - 96, 'x');
  WriteFile(app / "debug2me.txt", earlier);
  ASSERT_EQ(ReadFile(app / "debug2me.txt").size(), earlier.size());
  EXPECT_THROW(WriteStartupDump(app.path(), "x", NetDataArguments(), Fixed(2)), RunFailure);
  EXPECT_EQ(ReadFile(app / "debug2me.txt"), earlier);
}

struct FailureBlockCase {
  const char* title;
  StageNumber step;
  std::string description;
  std::string db_conn_string;
  std::string sql_string;
  std::string expected;
  std::string logged_description = "";
};

class FailureBlocks : public ::testing::TestWithParam<FailureBlockCase> {};

TEST_P(FailureBlocks, AreWrittenToTheByte) {
  const FailureBlockCase& c = GetParam();
  TempDir app;
  RunContext context;
  context.AppPath = app.path();
  context.CommandLine = "D:\\NetData linkDown 12";
  context.DbConnString = c.db_conn_string;
  context.SqlString = c.sql_string;
  context.LoggedDescription = c.logged_description;
  WriteFailure(c.step, context, c.description, SteppingClock(2));
  EXPECT_EQ(ReadFile(app / "debug2me.txt"), c.expected);
}

const std::string kConn =
    "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=D:\\NetData\\Reports.mdb;Persist Security Info=False";

INSTANTIATE_TEST_SUITE_P(
    EveryRunStep, FailureBlocks,
    ::testing::Values(
        FailureBlockCase{"Arguments", 1, "ignored", "", "",
                         "2024-03-07 09:07:02 Argument Error\r\nCommandLine = D:\\NetData linkDown 12\r\n\r\n"},
        FailureBlockCase{"DatabaseMissing", 2, "The database file cannot be found.", kConn, "",
                         "2024-03-07 09:07:02 SQL Error, The database file cannot be found.\r\n"
                         "2024-03-07 09:07:03 DbConnString=" + kConn + "\r\n"
                         "2024-03-07 09:07:04 SqlString=\r\n\r\n"},
        FailureBlockCase{"DatabaseEmptyDescription", 2, "", "c", "SELECT * FROM VLAN WHERE RecNo=12 AND IfIndex=3",
                         "2024-03-07 09:07:02 SQL Error, \r\n"
                         "2024-03-07 09:07:03 DbConnString=c\r\n"
                         "2024-03-07 09:07:04 SqlString=SELECT * FROM VLAN WHERE RecNo=12 AND IfIndex=3\r\n\r\n"},
        FailureBlockCase{"DatabaseDescriptionWithLineBreaks", 2, "first\nsecond\r\nthird", "", "",
                         "2024-03-07 09:07:02 SQL Error, first\nsecond\r\nthird\r\n"
                         "2024-03-07 09:07:03 DbConnString=\r\n"
                         "2024-03-07 09:07:04 SqlString=\r\n\r\n"},
        FailureBlockCase{"OpenAgent", 3, "x", "", "", "2024-03-07 09:07:02 Error when opening the SNMP Agent\r\n\r\n"},
        FailureBlockCase{"ComposeTrap", 4, "x", "", "", "2024-03-07 09:07:02 Error when composing the Trap\r\n\r\n"},
        FailureBlockCase{"SendTrap", 5, "x", "", "", "2024-03-07 09:07:02 Error when sending the Trap\r\n\r\n"},
        FailureBlockCase{"SendTrapLost", 5, "lost", "", "",
                         "2024-03-07 09:07:02 Error when sending the Trap\r\n"
                         "2024-03-07 09:07:03 lost\r\n\r\n",
                         "lost"},
        FailureBlockCase{"CloseAgent", 6, "x", "", "", "2024-03-07 09:07:02 Error when closing the SNMP Agent\r\n\r\n"},
        FailureBlockCase{"BeforeTheStages", 0, "x", "", "", "\r\n"},
        FailureBlockCase{"OutOfRange", 7, "x", "", "", "\r\n"}),
    [](const auto& param_info) { return std::string(param_info.param.title); });

TEST(WriteFailure, AppendsBehindWhatTheLogHeldAndCreatesAMissingLog) {
  TempDir app;
  RunContext context;
  context.AppPath = app.path();
  WriteFailure(StepSendTrap, context, "", Fixed(4));
  WriteFailure(StepSendTrap, context, "", Fixed(5));
  EXPECT_EQ(ReadFile(app / "debug2me.txt"),
            "2024-03-07 09:07:04 Error when sending the Trap\r\n\r\n"
            "2024-03-07 09:07:05 Error when sending the Trap\r\n\r\n");
}

// Where a log without its directory could land, the root and the current
// directory, are both one directory of the test's own: the root of a child
// (in a user namespace of its own without root, where it may change it).
TEST(WriteFailure, WritesNowhereWhenTheProgramDirectoryIsUnknown) {
  TempDir root;
  testing::ChildOutcome child = testing::RunInChild([&](int report) {
    if (chroot(root.path().c_str()) != 0) {
      if (errno != EPERM || unshare(CLONE_NEWUSER) != 0 || chroot(root.path().c_str()) != 0) {
        std::string why = std::string("the root cannot be changed here: ") + std::strerror(errno);
        return write(report, why.data(), why.size()) >= 0 ? 2 : 3;
      }
    }
    if (chdir("/") != 0) return 3;
    RunContext context;
    try {
      WriteFailure(StepNone, context, "", Fixed(1));
      WriteFailure(StepArguments, context, "", Fixed(1));
    } catch (const std::exception& failure) {
      return write(report, failure.what(), std::strlen(failure.what())) >= 0 ? 4 : 3;
    }
    return 0;
  });
  if (child.exit_status == 2) GTEST_SKIP() << child.report;
  EXPECT_EQ(child.exit_status, 0) << child.report;
  EXPECT_TRUE(std::filesystem::is_empty(root.path()));
}

TEST(WriteFailure, RaisesWhenTheLogCannotBeOpened) {
  TempDir app;
  ASSERT_EQ(mkdir((app / "debug2me.txt").c_str(), 0755), 0);
  RunContext context;
  context.AppPath = app.path();
  EXPECT_THROW(WriteFailure(StepOpenAgent, context, "", Fixed(1)), RunFailure);
}

// What may stand in the log's place besides a file of its own: the run never
// waits for it, never writes through it and creates nothing anywhere else.
TEST(WriteFailure, NeitherWaitsForNorWritesThroughWhatIsNoFileOfItsOwn) {
  struct Case {
    const char* title;
    std::function<void(const TempDir&)> make;
    mode_t type;  // of the entry, which stays what it was
  };
  const Case cases[] = {
      {"FIFO without a reader", [](const TempDir& d) { mkfifo((d / "debug2me.txt").c_str(), 0644); }, S_IFIFO},
      {"FIFO with a reader", [](const TempDir& d) { mkfifo((d / "debug2me.txt").c_str(), 0644); }, S_IFIFO},
      {"link to a file",
       [](const TempDir& d) {
         WriteFile(d / "victim", "kept\n");
         (void)symlink((d / "victim").c_str(), (d / "debug2me.txt").c_str());
       },
       S_IFLNK},
      {"link to nowhere", [](const TempDir& d) { (void)symlink((d / "victim").c_str(), (d / "debug2me.txt").c_str()); },
       S_IFLNK},
      {"link to a FIFO",
       [](const TempDir& d) {
         mkfifo((d / "victim").c_str(), 0644);
         (void)symlink((d / "victim").c_str(), (d / "debug2me.txt").c_str());
       },
       S_IFLNK},
      {"character device",
       [](const TempDir& d) { ASSERT_EQ(mknod((d / "debug2me.txt").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0); },
       S_IFCHR},
      {"second name of a file",
       [](const TempDir& d) {
         WriteFile(d / "victim", "kept\n");
         ASSERT_EQ(link((d / "victim").c_str(), (d / "debug2me.txt").c_str()), 0);
       },
       S_IFREG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // Only root may make a device node; without it the other cases still run.
    if (c.type == S_IFCHR && geteuid() != 0) continue;
    TempDir app;
    c.make(app);
    int reader = -1;
    if (std::string(c.title) == "FIFO with a reader") {
      reader = open((app / "debug2me.txt").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(reader, 0);
    }
    RunContext context;
    context.AppPath = app.path();
    // In a child, so that a write that waits fails the case instead of
    // holding up the whole test.
    testing::ChildOutcome child = testing::RunInChild(
        [&](int) {
          try {
            WriteFailure(StepArguments, context, "", Fixed(1));
          } catch (const RunFailure&) {
            return 0;
          }
          return 1;
        },
        std::chrono::seconds(5));
    EXPECT_FALSE(child.timed_out);
    EXPECT_EQ(child.exit_status, 0) << "the log was written";
    struct stat status {};
    ASSERT_EQ(lstat((app / "debug2me.txt").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & S_IFMT, c.type);
    if (reader >= 0) {
      char byte = 0;
      EXPECT_LE(read(reader, &byte, 1), 0) << "something went into the FIFO";
      close(reader);
    }
    struct stat victim {};
    if (lstat((app / "victim").c_str(), &victim) == 0 && S_ISREG(victim.st_mode)) {
      EXPECT_EQ(ReadFile(app / "victim"), "kept\n");
    }
    if (std::string(c.title) == "link to nowhere") {
      EXPECT_FALSE(testing::FileExists(app / "victim"));
    }
  }
}

// A write that ends short (here at the file-size limit, as it would where
// another writer took the last room) is a failure, and the log is never cut
// back: other runs append without a lock, so what stands behind this run's
// bytes may be another run's whole block.
// Writes a stage-5 failure block into the log of the directory, in a child
// whose file-size limit leaves room for six of the block's bytes after the
// nine that the log holds: the write ends short. Exits 0 when the write was
// refused as a failure.
testing::ChildOutcome WriteFailureThatEndsShort(const TempDir& app) {
  RunContext context;
  context.AppPath = app.path();
  return testing::RunInChild(
      [&](int) {
        rlimit limit{15, 15};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
        try {
          WriteFailure(StepSendTrap, context, "", Fixed(4));
        } catch (const RunFailure&) {
          return 0;
        }
        return 1;
      },
      std::chrono::seconds(5));
}

TEST(WriteFailure, AWriteThatEndsShortIsAFailureAndNeverShortensTheLog) {
  struct Case {
    const char* title;
    bool lock_held;  // by another process, as a tool reading the log might
  };
  const Case cases[] = {{"nobody holds a lock", false}, {"another holds a lock", true}};
  for (const Case& row : cases) {
    SCOPED_TRACE(row.title);
    TempDir app;
    WriteFile(app / "debug2me.txt", "earlier\r\n");
    int holder = -1;
    if (row.lock_held) {
      holder = open((app / "debug2me.txt").c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(holder, 0);
      ASSERT_EQ(flock(holder, LOCK_EX), 0);
    }
    testing::ChildOutcome child = WriteFailureThatEndsShort(app);
    if (holder >= 0) close(holder);
    EXPECT_FALSE(child.timed_out);
    EXPECT_EQ(child.exit_status, 0) << "the short write was not a failure";
    EXPECT_EQ(ReadFile(app / "debug2me.txt"), "earlier\r\n2024-0");
  }
}

// A rotation that takes the log away while runs write their start-up blocks:
// no start-up block may make it anew, or the blocks would be switched back on
// behind the administrator's back. The rotator makes each new log itself with
// O_EXCL, so a log it finds already there was made by a start-up block.
TEST(WriteStartupDump, NeverMakesALogThatARotationTookAway) {
  TempDir app;
  const std::string log = app / "debug2me.txt";
  WriteFile(log, "");
  RunContext context;
  context.AppPath = app.path();
  pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    // Runs until the parent ends it; a refused open of a log that went away
    // between the test and the open is no failure, any other is.
    for (;;) {
      try {
        WriteStartupDump(app.path(), "x", NetDataArguments(), Fixed(2));
      } catch (const RunFailure&) {
        _exit(1);
      }
    }
  }
  int made_by_a_run = 0;
  for (int rotation = 0; rotation < 20000; ++rotation) {
    if (rename(log.c_str(), (app / "rotated").c_str()) != 0) break;
    int descriptor = open(log.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (descriptor < 0) {
      ++made_by_a_run;
      unlink(log.c_str());
      descriptor = open(log.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    }
    if (descriptor >= 0) close(descriptor);
  }
  kill(writer, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  EXPECT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: a start-up block failed";
  EXPECT_EQ(made_by_a_run, 0) << "start-up blocks made the log anew";
}

TEST(DebugLogPresent, CountsOnlyAnOrdinaryFileThatIsTheEntryItself) {
  struct Case {
    const char* title;
    void (*make)(const TempDir&);
    bool present;
  };
  const Case cases[] = {
      {"absent", [](const TempDir&) {}, false},
      {"regular file", [](const TempDir& d) { WriteFile(d / "debug2me.txt", ""); }, true},
      {"read-only file",
       [](const TempDir& d) {
         WriteFile(d / "debug2me.txt", "");
         chmod((d / "debug2me.txt").c_str(), 0444);
       },
       true},
      {"link to a file",
       [](const TempDir& d) {
         WriteFile(d / "real.txt", "");
         (void)symlink((d / "real.txt").c_str(), (d / "debug2me.txt").c_str());
       },
       false},
      {"directory", [](const TempDir& d) { mkdir((d / "debug2me.txt").c_str(), 0755); }, false},
      {"link to a directory",
       [](const TempDir& d) {
         mkdir((d / "sub").c_str(), 0755);
         (void)symlink((d / "sub").c_str(), (d / "debug2me.txt").c_str());
       },
       false},
      {"dangling link", [](const TempDir& d) { (void)symlink((d / "gone").c_str(), (d / "debug2me.txt").c_str()); },
       false},
      {"fifo", [](const TempDir& d) { mkfifo((d / "debug2me.txt").c_str(), 0644); }, false},
      {"device", [](const TempDir& d) { mknod((d / "debug2me.txt").c_str(), S_IFCHR | 0666, makedev(1, 3)); },
       false},
      {"other name", [](const TempDir& d) { WriteFile(d / "Debug2me.txt", ""); }, false},
      {"second name of a file",
       [](const TempDir& d) {
         WriteFile(d / "real.txt", "");
         (void)link((d / "real.txt").c_str(), (d / "debug2me.txt").c_str());
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    TempDir app;
    c.make(app);
    EXPECT_EQ(DebugLogPresent(app.path()), c.present);
  }
  EXPECT_FALSE(DebugLogPresent(""));
}

}  // namespace
}  // namespace vorbaxen
