// The end of the database reader, as a run meets it: a reader whose last
// answer has been given is left to end by itself, and the dispatch of the
// pause that follows the lookup reaps it. Whatever the lookup's outcome, once
// its connection is released no reader runs on and none is left unreaped, and
// no descriptor of the lookup's stays open (support/reader_census.h, the
// rules the lookup fuzzer holds every input to).

#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "core/run_failure.h"
#include "lookup/isolation_linux/isolated_report_database.h"
#include "lookup/lookup_interface.h"
#include "support/confined_reader.h"
#include "support/reader_census.h"
#include "support/test_support.h"

namespace vorbaxen {
namespace {

using namespace testing;

TEST(ReaderEnd, NoReaderOutlivesItsConnectionAndThePauseReapsTheOneLeftToEnd) {
  struct Case {
    const char* title;
    std::string directory;
    std::int32_t if_index;
    ReaderBody body;
  };
  const Case cases[] = {
      // The connection is closed after the row's last value.
      {"a row found", FixturePath("sample"), 3, RunReaderChild},
      // The lookup lets go of the connection without closing it.
      {"no row found", FixturePath("sample"), 99, RunReaderChild},
      {"a damaged file", FixturePath("corrupt/segv-rows"), 3, RunReaderChild},
      {"a reader that crashes", FixturePath("sample"), 3, RunningInsideConfinement([] { raise(SIGSEGV); })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const ProcessCensus before = TakeCensus();
    RunContext context;
    try {
      LookupInterface(RunArguments{c.directory, "linkDown", 12, c.if_index}, context,
                      TrackedFactory([&c] { return CreateIsolatedReportDatabase(ReaderOptions{}, c.body); }));
    } catch (const RunFailure&) {
    }
    EXPECT_EQ(WhatOutlivesTheLookup(before), "");
  }
}

}  // namespace
}  // namespace vorbaxen
