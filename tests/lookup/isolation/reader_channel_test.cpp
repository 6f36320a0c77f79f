// The close of the isolated reader: once the reader has given its last
// answer, and its stderr has ended with it, the lookup goes on without
// waiting for the reader's own end. A reader whose stderr stays open is
// waited for, within the call's time limit, as only its end tells that it
// has printed all it will.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>

#include "core/run_failure.h"
#include "lookup/isolation/isolated_report_database.h"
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

struct CloseCase {
  const char* title;
  ReaderBody body;
  const char* failure;  // empty: the record is found
};

TEST(ReaderClose, TheLookupWaitsForTheReadersEndOnlyWhileItsStderrIsOpen) {
  const CloseCase cases[] = {
      {"the reader ends its stderr with its last answer", ServeThenLinger, ""},
      {"the reader keeps a copy of its stderr open",
       [](const platform::Descriptor& channel, const ReaderOptions& options) {
         // Taken before the confinement, which allows no dup.
         int kept = dup(STDERR_FILENO);
         ServeThenLinger(channel, options);
         close(kept);
       },
       "the database reader did not answer within 500 ms while closing the database and was stopped"},
  };
  for (const CloseCase& c : cases) {
    SCOPED_TRACE(c.title);
    ReaderOptions options;
    options.CallTimeLimit = 500ms;
    RunContext context;
    RunArguments arguments{FixturePath("sample"), "linkDown", 12, 3};
    std::string failure;
    try {
      InterfaceRecord record =
          LookupInterface(arguments, context, [&] { return CreateIsolatedReportDatabase(options, c.body); });
      EXPECT_EQ(record.IpAddr, "203.0.113.5");
    } catch (const RunFailure& raised) {
      failure = raised.what();
    }
    EXPECT_EQ(failure, c.failure);
  }
}

}  // namespace
}  // namespace vorbaxen
