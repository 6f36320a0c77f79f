// The close of the isolated reader: once the reader has given its last
// answer, the lookup goes on without waiting for the reader's own end.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/run_failure.h"
#include "lookup/isolation_linux/isolated_report_database.h"
#include "lookup/lookup_interface.h"
#include "run/run_sequence.h"
#include "support/test_support.h"

namespace vorbaxen {
namespace {

using namespace std::chrono_literals;
using testing::FixturePath;

// Serves the requests as the program's reader does, then stays on for far
// longer than the call's time limit before it ends. Busy, since the
// confinement allows no sleep.
void ServeThenLinger(const platform::Descriptor& channel, const ReaderOptions& options) {
  RunReaderChild(channel, options);
  auto until = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < until) {
  }
}

// The reader's last answer is the end of the lookup's wait: a reader that
// lingers after it holds nothing up, and is left to end by itself.
TEST(ReaderClose, TheLookupDoesNotWaitForTheReadersEndAfterItsLastAnswer) {
  ReaderOptions options;
  options.CallTimeLimit = 500ms;
  RunContext context;
  RunArguments arguments{FixturePath("sample"), "linkDown", 12, 3};
  std::string failure;
  try {
    InterfaceRecord record =
        LookupInterface(arguments, context, [&] { return CreateIsolatedReportDatabase(options, ServeThenLinger); });
    EXPECT_EQ(record.IpAddr, "203.0.113.5");
  } catch (const RunFailure& raised) {
    failure = raised.what();
  }
  EXPECT_EQ(failure, "");
}

}  // namespace
}  // namespace vorbaxen
