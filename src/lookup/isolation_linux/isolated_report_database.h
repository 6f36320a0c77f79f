#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "lookup/mdb/table_visitor.h"
#include "lookup/report_database.h"
#include "lookup/table_rows.h"
#include "platform/linux/descriptor.h"

namespace vorbaxen {

// The bounds the isolated reader runs within. The reader parses bytes that
// anyone who can write the file chose, so it runs in a child process of its
// own: a fault of it on a damaged file (a crash, a loop, memory without end)
// ends the stage with a failure instead of the run, and a call that takes
// longer than these, or a reader that grows beyond its memory, does too.
struct ReaderOptions {
  std::chrono::milliseconds CallTimeLimit{10'000};
  std::chrono::milliseconds TotalTimeLimit{20'000};
  // Address space the child may add to what it shares with the parent.
  std::size_t MemoryLimitBytes = std::size_t{512} << 20;
  RowSearch Search = RowSearch::UseIndex;
};

// What the reader child runs, with its end of the channel and the options it
// was started with.
using ReaderBody = std::function<void(const platform::Descriptor& channel, const ReaderOptions& options)>;

// The reader child of the program: it serves the requests with JetReader
// until the channel closes (ServeReaderRequests, reader_child.h).
void RunReaderChild(const platform::Descriptor& channel, const ReaderOptions& options);

// A connection whose reader runs in a forked child process, one request per
// call of the seam. Raises RunFailure when the child cannot be started.
std::unique_ptr<ReportDatabase> CreateIsolatedReportDatabase(const ReaderOptions& options,
                                                             ReaderBody body = RunReaderChild);

// ReadEveryVlanRow (lookup/table_rows.h) with the reader's options as given,
// apart from its time limits, which WholeTableTimeLimit sets.
void ReadEveryVlanRow(const std::string& connection_text, const std::string& database_file, VlanRowVisitor& visitor,
                      const ReaderOptions& options, ReaderBody body = RunReaderChild);

// The time limit of reading a whole table out of a file of this size: 10 s,
// and 1 s more for every 50 MiB.
std::chrono::milliseconds WholeTableTimeLimit(std::uint64_t file_size);

}  // namespace vorbaxen
