// The log on a file system that cannot reserve room for a block beforehand
// (ext2, as NFSv3 and many FUSE file systems): a full disk still refuses a
// block whole and never keeps the first part of it.

#include <gtest/gtest.h>

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "diag/debug_log.h"
#include "core/run_failure.h"
#include "support/test_support.h"

namespace vorbaxen {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

LogClock Fixed(int second) {
  return [second] { return DateTime{2024, 3, 7, 9, 7, second}; };
}

constexpr const char* kNeedsRoot = "needs root: mounts an ext2 image through a loop device";

// The log's earlier content, which leaves this much of its last block (of
// 1 KiB) unused. It ends in the last block of a memory page: the kernel
// allocates blocks page by page, so that only a write that crosses into the
// next page can end short.
std::string EarlierContent(std::size_t unused_in_last_block) {
  return std::string(4096 - unused_in_last_block - 2, 'x') + "\r\n";
}

TEST(LogOnExt2, AFullDiskRefusesEachBlockWholeAndKeepsWhatTheLogHeld) {
  if (geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  if (std::string refused = testing::EnterPrivateMounts(); !refused.empty()) GTEST_SKIP() << refused;
  struct Case {
    const char* title;
    std::function<void(const std::string& app_path)> write;
  };
  const Case cases[] = {
      {"start-up block",
       [](const std::string& app_path) {
         WriteStartupDump(app_path, "x", RunArguments{"/srv/netdata", "linkDown", 12, 3}, Fixed(2));
       }},
      {"failure block",
       [](const std::string& app_path) {
         RunContext context;
         context.AppPath = app_path;
         WriteFailure(StepSendTrap, context, "", Fixed(4));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    TempDir app;
    testing::Ext2FileSystem file_system(app.path(), 256 * 1024);
    // Six octets free in the log's last block: without the check they would
    // take "2024-0" and leave the rest of the block out.
    const std::string earlier = EarlierContent(6);
    WriteFile(app / "debug2me.txt", earlier);
    file_system.Fill();
    struct statvfs space {};
    ASSERT_EQ(statvfs(app.path().c_str(), &space), 0);
    ASSERT_EQ(space.f_bfree, 0u);

    EXPECT_THROW(c.write(app.path()), RunFailure);
    std::string log = ReadFile(app / "debug2me.txt");
    EXPECT_TRUE(log == earlier) << log.size() - earlier.size() << " octets more; the log ends in \""
                                << log.substr(log.size() - std::min<std::size_t>(log.size(), 12)) << "\"";
  }
}

TEST(LogOnExt2, ABlockThatFitsInTheLastBlocksUnusedEndIsStillWritten) {
  if (geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  if (std::string refused = testing::EnterPrivateMounts(); !refused.empty()) GTEST_SKIP() << refused;
  TempDir app;
  testing::Ext2FileSystem file_system(app.path(), 256 * 1024);
  const std::string earlier = EarlierContent(100);
  WriteFile(app / "debug2me.txt", earlier);
  file_system.Fill();
  RunContext context;
  context.AppPath = app.path();
  WriteFailure(StepSendTrap, context, "", Fixed(4));
  EXPECT_EQ(ReadFile(app / "debug2me.txt"), earlier + "2024-03-07 09:07:04 Error when sending the Trap\r\n\r\n");
}

}  // namespace
}  // namespace vorbaxen
