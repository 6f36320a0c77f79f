// A reader child that lies on its channel: whatever sizes and texts it sends,
// the lookup ends in stage 2 with a description of bounded length and no line
// break of the reader's, the failure block in the log stays four lines of
// bounded length, and the parent's memory stays where a sound lookup leaves it.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "core/run_failure.h"
#include "diag/debug_log.h"
#include "lookup/isolation_linux/isolated_report_database.h"
#include "lookup/isolation_linux/reader_protocol.h"
#include "lookup/lookup_interface.h"
#include "support/confined_reader.h"
#include "support/isolated_check.h"
#include "support/test_support.h"

namespace vorbaxen {
namespace {

using namespace reader_protocol;
using testing::CheckThroughTheReader;
using testing::FixturePath;
using testing::ReadFile;
using testing::RunningInsideConfinement;
using testing::TempDir;

// The child's end of the channel (see child_process.cpp).
constexpr int kChannel = 3;

void WriteAll(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t written = send(kChannel, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (written <= 0) _exit(0);
    done += static_cast<std::size_t>(written);
  }
}

// Reads one request and gives its operation; ends the child at the end of
// the channel.
Operation NextRequest() {
  unsigned char header[4];
  std::size_t done = 0;
  while (done < 4) {
    ssize_t got = read(kChannel, header + done, 4 - done);
    if (got <= 0) _exit(0);
    done += static_cast<std::size_t>(got);
  }
  std::string body(BodyLength(header), '\0');
  done = 0;
  while (done < body.size()) {
    ssize_t got = read(kChannel, body.data() + done, body.size() - done);
    if (got <= 0) _exit(0);
    done += static_cast<std::size_t>(got);
  }
  return static_cast<Operation>(body[0]);
}

std::string Frame(std::uint32_t length, const std::string& body) {
  std::string frame;
  for (int shift = 0; shift < 32; shift += 8) frame += static_cast<char>((length >> shift) & 0xFF);
  return frame + body;
}

std::string DoneReply() {
  MessageWriter reply;
  reply.U8(static_cast<std::uint8_t>(Status::Done));
  return reply.Framed();
}

std::string FailedReply(const std::string& description) {
  MessageWriter reply;
  reply.U8(static_cast<std::uint8_t>(Status::Failed));
  reply.Text(description);
  return reply.Framed();
}

// Answers the open as done and every request up to the row as a sound reader
// would (the row is there), then sends the forged reply to the row.
void ForgeTheRow(const std::string& forged) {
  WriteAll(DoneReply());
  for (;;) {
    Operation operation = NextRequest();
    if (operation == Operation::Row) break;
    if (operation == Operation::EndOfResult) {
      MessageWriter reply;
      reply.U8(static_cast<std::uint8_t>(Status::Done));
      reply.U8(0);
      WriteAll(reply.Framed());
    } else {
      WriteAll(DoneReply());
    }
  }
  WriteAll(forged);
  for (;;) NextRequest();
}

// The reply to the open, forged; then the child keeps sending what it claimed
// until the parent stops it.
void ForgeTheOpen(const std::string& forged, std::size_t then_zeros = 0) {
  WriteAll(forged);
  std::string zeros(1 << 20, '\0');
  for (std::size_t sent = 0; sent < then_zeros; sent += zeros.size()) WriteAll(zeros);
  for (;;) NextRequest();
}

long PeakResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(ForgedReply, EachLieEndsInStageTwoBoundedInTextLogAndMemory) {
  const std::string forged_break = "the file is fine\r\n2024-03-07 09:07:04 Error when sending the Trap\r\n";
  const std::string one_mebibyte_less(kMessageLimit - 64, 'x');
  const std::uint32_t two_hundred_mebibytes = 200u << 20;
  const std::uint32_t one_gigabyte = 1u << 30;
  std::string row_of_a_gigabyte;  // six columns, the first a text claiming 1 GB
  {
    MessageWriter body;
    body.U8(static_cast<std::uint8_t>(Status::Done));
    body.I32(6);
    body.U8(static_cast<std::uint8_t>(Status::Done));
    body.U8(1);  // a text value
    body.I32(static_cast<std::int32_t>(one_gigabyte));
    row_of_a_gigabyte = Frame(one_gigabyte + 16, body.Framed().substr(4));
  }
  std::string row_with_a_break;  // a column's failure with the reader's own line
  {
    MessageWriter body;
    body.U8(static_cast<std::uint8_t>(Status::Done));
    body.I32(6);
    for (int column = 0; column < 6; ++column) {
      body.U8(static_cast<std::uint8_t>(Status::Failed));
      body.Text(forged_break);
    }
    row_with_a_break = body.Framed();
  }
  struct Case {
    const char* title;
    std::function<void()> forge;
    std::string expected;  // part of the description
  } cases[] = {
      {"a reply of 200 MiB", [&] { ForgeTheOpen(Frame(two_hundred_mebibytes, "\x01"), 200); },
       "the database reader gave a garbled answer while opening " },
      {"a description of nearly 1 MiB", [&] { ForgeTheOpen(FailedReply(one_mebibyte_less)); },
       CutMark(one_mebibyte_less.size())},
      {"a description of 150 MiB", [&] { ForgeTheOpen(Frame(150u << 20, "\x01"), 150); }, "a message of 157286400 bytes"},
      {"CR LF in a description", [&] { ForgeTheOpen(FailedReply(forged_break)); },
       "the file is fine\\r\\n2024-03-07 09:07:04 Error when sending the Trap\\r\\n"},
      {"a memo of 1 GB", [&] { ForgeTheRow(row_of_a_gigabyte); }, "a message of 1073741840 bytes"},
      {"CR LF in a column's failure", [&] { ForgeTheRow(row_with_a_break); }, "the file is fine\\r\\n2024"},
  };

  // A sound lookup first, so that what it takes is in the peak already.
  RunContext sound_context;
  LookupInterface(RunArguments{FixturePath("sample"), "linkDown", 12, 3}, sound_context, CreateReportDatabase);
  const long sound_peak = PeakResidentKiB();

  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    TempDir app;
    RunContext context;
    context.AppPath = app.path();
    context.RunStep = StepDatabase;
    ReaderBody forged = RunningInsideConfinement(c.forge);
    std::string description;
    try {
      LookupInterface(RunArguments{FixturePath("sample"), "linkDown", 12, 3}, context,
                      [&] { return CreateIsolatedReportDatabase(ReaderOptions{}, forged); });
      ADD_FAILURE() << "the lookup gave a record";
    } catch (const RunFailure& failure) {
      description = failure.what();
    }
    EXPECT_NE(description.find(c.expected), std::string::npos) << description.substr(0, 300);
    EXPECT_LE(description.size(), kLongestDescription + 512);
    EXPECT_EQ(description.find_first_of("\r\n"), std::string::npos);

    WriteFailure(StepDatabase, context, description);
    std::string block = ReadFile(DebugLogPath(app.path()));
    // Three stamped lines and the empty one, each ended by CR LF alone.
    EXPECT_EQ(std::count(block.begin(), block.end(), '\n'), 4) << block.substr(0, 300);
    EXPECT_EQ(std::count(block.begin(), block.end(), '\r'), 4);
    EXPECT_NE(block.find("\r\n\r\n"), std::string::npos);
    EXPECT_LE(block.size(), kLongestDescription + 1024);
    std::cout << c.title << ": peak " << PeakResidentKiB() << " KiB (a sound lookup's: " << sound_peak
              << " KiB), description " << description.size() << " bytes, log block " << block.size() << " bytes\n";
  }
  // Nothing of what the reader claimed was taken in: a few MiB at most for
  // all of the cases together.
  EXPECT_LE(PeakResidentKiB() - sound_peak, 8 * 1024);
}

// Answers the open as done, then the whole-table read with the forged
// replies, as a reader that lies about the rows it streams; then, when
// given, message after message of then, for as long as the parent reads,
// and else a done reply to each request that follows.
void ForgeTheStream(const std::string& forged, const std::function<std::string(std::int64_t)>& then = {}) {
  WriteAll(DoneReply());
  while (NextRequest() != Operation::TableRows) WriteAll(DoneReply());
  WriteAll(forged);
  if (then) {
    for (std::int64_t message = 0;; ++message) WriteAll(then(message));
  }
  for (;;) {
    NextRequest();
    WriteAll(DoneReply());
  }
}

// The first reply of the stream: the rows claimed and two key columns.
std::string StreamHead(std::int32_t columns, std::int32_t claimed_rows = 10) {
  MessageWriter head;
  head.U8(static_cast<std::uint8_t>(Status::Done));
  head.I32(claimed_rows);
  head.I32(columns);
  for (std::int32_t i = 0; i < std::min(columns, 2); ++i) head.Text(i == 0 ? "RecNo" : "IfIndex");
  return head.Framed();
}

std::string RowsMessage(std::uint8_t more, std::int32_t rows, std::uint8_t status) {
  MessageWriter message;
  message.U8(static_cast<std::uint8_t>(Status::Done));
  message.U8(more);
  message.I32(rows);
  for (int column = 0; column < 2; ++column) {
    message.U8(status);
    message.Value(std::int64_t{7});
  }
  return message.Framed();
}

class CountingVisitor final : public VlanRowVisitor {
 public:
  void Start(std::uint32_t, std::span<const std::string>) override {}
  void Row(std::span<const RowColumn>) override { ++rows; }
  int rows = 0;
};

TEST(ForgedReply, AStreamOfRowsThatLiesEndsTheWholeTableReadGarbled) {
  const std::uint8_t done = static_cast<std::uint8_t>(Status::Done);
  struct Case {
    const char* title;
    std::string forged;
    const char* expected;
    int rows_handed_over;  // the whole rows before the lie
  } cases[] = {
      {"five thousand columns", StreamHead(5000), "a row of 5000 columns", 0},
      {"a more-rows flag of 7", StreamHead(2) + RowsMessage(7, 1, done), "a more-rows flag of 7", 0},
      {"a column of an unknown status", StreamHead(2) + RowsMessage(0, 1, 9), "a column of unknown status 9", 0},
      {"more rows claimed than sent", StreamHead(2) + RowsMessage(0, 3, done), "garbled answer while reading table VLAN", 1},
      {"a negative number of rows", StreamHead(2) + RowsMessage(0, -1, done), "a message of -1 rows", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    ReaderBody forged = RunningInsideConfinement([&c] { ForgeTheStream(c.forged); });
    CountingVisitor visitor;
    std::string description;
    try {
      ReadEveryVlanRow("", FixturePath("sample") + "/Reports.mdb", visitor, ReaderOptions{}, forged);
      ADD_FAILURE() << "the read ended as if sound";
    } catch (const RunFailure& failure) {
      description = failure.what();
    }
    EXPECT_NE(description.find("the database reader gave a garbled answer while reading table VLAN"), std::string::npos)
        << description;
    EXPECT_NE(description.find(c.expected), std::string::npos) << description;
    EXPECT_EQ(visitor.rows, c.rows_handed_over);
  }
}

// The message of a stream that gives rows of keys no row had before: rows
// of RecNo 256 * message + i, IfIndex 1, and says that more follow.
std::string UniqueKeys(std::int64_t message, std::int32_t rows) {
  MessageWriter rows_message;
  rows_message.U8(static_cast<std::uint8_t>(Status::Done));
  rows_message.U8(1);
  rows_message.I32(rows);
  for (std::int32_t i = 0; i < rows; ++i) {
    WriteColumn(rows_message, std::int64_t{message * 256 + i}, std::nullopt);
    WriteColumn(rows_message, std::int64_t{1}, std::nullopt);
  }
  return rows_message.Framed();
}

// The last message of a stream: rows whose keys repeat, and the reader's
// word that they are the whole table.
std::string LastRows(std::int32_t rows) {
  MessageWriter message;
  message.U8(static_cast<std::uint8_t>(Status::Done));
  message.U8(0);
  message.I32(rows);
  for (std::int32_t i = 0; i < rows; ++i) {
    WriteColumn(message, std::int64_t{12}, std::nullopt);
    WriteColumn(message, std::int64_t{i}, std::nullopt);
  }
  message.Text("");
  return message.Framed();
}

// The check of a whole table believes the reader only as far as the file
// can hold what it claims: neither the rows it claims nor the rows it sends
// make the parent take more memory or time than the file and the time limit
// allow, and a table the rows cannot be proven to be is never OK.
TEST(ForgedReply, AStreamBeyondWhatTheFileHoldsEndsTheCheckCriticalWithinItsMemoryAndTime) {
  constexpr std::int32_t kMostClaimed = 2147483647;
  struct Case {
    const char* title;
    std::string head;
    std::function<std::string(std::int64_t)> then;
    const char* expected;
  } cases[] = {
      {"2^31-1 rows claimed, unique keys streamed", StreamHead(2, kMostClaimed),
       [](std::int64_t message) { return UniqueKeys(message, 256); },
       "VORBAXEN CRITICAL - table VLAN is damaged: its definition counts 2147483647 rows, more than the 17920 that "
       "a file of 143360 bytes can hold\n"},
      {"1000 rows claimed, unique keys streamed", StreamHead(2, 1000),
       [](std::int64_t message) { return UniqueKeys(message, 256); },
       "VORBAXEN CRITICAL - table VLAN is damaged: its definition counts 1000 rows, and the reader gave more\n"},
      {"10 rows claimed, 3 given as the whole table", StreamHead(2) + LastRows(3), {},
       "VORBAXEN CRITICAL - table VLAN is damaged: its definition counts 10 rows, the reader gave 3\n"},
      {"messages of no rows, sent for ever", StreamHead(2),
       [](std::int64_t message) { return UniqueKeys(message, 0); },
       "VORBAXEN CRITICAL - table VLAN cannot be read: the database reader did not answer within 10 s while "
       "reading table VLAN and was stopped\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    ReaderBody forged = RunningInsideConfinement([&c] { ForgeTheStream(c.head, c.then); });
    const long before = PeakResidentKiB();
    CheckOutcome outcome = CheckThroughTheReader(FixturePath("sample"), forged);
    const long grown = PeakResidentKiB() - before;
    EXPECT_EQ(outcome.ExitStatus, kCheckCritical);
    EXPECT_EQ(outcome.Out, c.expected);
    std::cout << c.title << ": the parent's peak grew by " << grown << " KiB, to " << PeakResidentKiB() << " KiB\n";
    EXPECT_LT(grown, 64 << 10);
  }
}

}  // namespace
}  // namespace vorbaxen
