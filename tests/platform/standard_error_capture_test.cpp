// The standard error stream taken over for one call: what a library prints
// there is caught, bounded, and never reaches descriptor 2; afterwards stderr
// is the process's own again.

#include "platform/linux/reader_process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <unistd.h>

#include "support/test_support.h"

namespace vorbaxen::platform {
namespace {

TEST(StandardErrorCapture, CatchesWhatIsPrintedBoundedAndGivesStderrBack) {
  // Descriptor 2 goes to a file of the test's own, to see what reaches it.
  testing::TempDir dir;
  const std::string file = dir / "stderr";
  std::FILE* redirected = std::freopen(file.c_str(), "w", stderr);
  ASSERT_NE(redirected, nullptr);
  {
    StandardErrorCapture capture(16);
    EXPECT_EQ(capture.Text(), "");
    std::fprintf(stderr, "ERROR: can't find index #%d.\n", 1);
    EXPECT_EQ(capture.Text(), "ERROR: can't fin");  // the first 16 bytes
  }
  std::fprintf(stderr, "after\n");
  std::fflush(stderr);
  EXPECT_EQ(testing::ReadFile(file), "after\n");
}

}  // namespace
}  // namespace vorbaxen::platform
