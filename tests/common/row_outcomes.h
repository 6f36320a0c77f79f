#pragma once

// What the program does for every row of every fixture database that has a
// table VLAN, recorded from the Linux program in tests/fixtures/row-outcomes.tsv
// and held against both programs: the datagram of the trap it sends (the
// time-stamp and the community aside), or the exit status and the
// description of its log's failure block. Each line of the file is
//   fixture <TAB> trap type <TAB> RecNo <TAB> IfIndex <TAB> exit status <TAB> detail
// where the detail is the datagram's elements in hex, one blank between them
// (see Parts in row_traps.h), or the failure's description.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/row_traps.h"
#include "common/test_common.h"

namespace vorbaxen::testing {

struct RowOutcome {
  std::string Fixture;  // the folder under tests/fixtures
  std::string TrapType;
  std::int32_t RecNo = 0;
  std::int32_t IfIndex = 0;
  int ExitStatus = 0;
  std::string Detail;
};

inline std::string OutcomeLine(const RowOutcome& row) {
  return row.Fixture + "\t" + row.TrapType + "\t" + std::to_string(row.RecNo) + "\t" + std::to_string(row.IfIndex) +
         "\t" + std::to_string(row.ExitStatus) + "\t" + row.Detail;
}

inline std::vector<RowOutcome> ParseRowOutcomes(const std::string& text) {
  std::vector<RowOutcome> rows;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    std::vector<std::string> fields;
    for (std::size_t at = 0;;) {
      std::size_t tab = line.find('\t', at);
      if (tab == std::string::npos || fields.size() == 5) {
        fields.push_back(line.substr(at));
        break;
      }
      fields.push_back(line.substr(at, tab - at));
      at = tab + 1;
    }
    if (fields.size() != 6) throw std::runtime_error("a line of the row outcomes without six fields: " + line);
    rows.push_back(RowOutcome{fields[0], fields[1], std::stoi(fields[2]), std::stoi(fields[3]), std::stoi(fields[4]),
                              fields[5]});
  }
  return rows;
}

// The community that the run of the row at this place in the file is given,
// so that the datagrams of runs at the same time are told apart.
inline std::string RowCommunity(std::size_t place) { return "row-" + std::to_string(place); }

// The datagram's elements without the community, on one line; empty when
// the datagram is no version-1 trap.
inline std::string DatagramDetail(const std::vector<std::uint8_t>& datagram) {
  std::istringstream lines(Parts(datagram));
  std::string detail;
  std::string line;
  for (int element = 0; std::getline(lines, line); ++element) {
    if (element == 1) continue;  // the community
    detail += (detail.empty() ? "" : " ") + line;
  }
  return detail;
}

// The community of a version-1 trap, as text; empty when there is none.
inline std::string DatagramCommunity(const std::vector<std::uint8_t>& datagram) {
  // SEQUENCE, its length (one or two octets), the version, the community.
  std::size_t at = 1;
  if (datagram.size() < 2) return "";
  at += (datagram[1] & 0x80) != 0 ? std::size_t{1} + (datagram[1] & 0x7Fu) : std::size_t{1};
  at += 3;
  if (at + 2 > datagram.size() || datagram[at] != 0x04) return "";
  std::size_t length = datagram[at + 1];
  if (at + 2 + length > datagram.size()) return "";
  return std::string(datagram.begin() + static_cast<std::ptrdiff_t>(at + 2),
                     datagram.begin() + static_cast<std::ptrdiff_t>(at + 2 + length));
}

// The failure block that a run wrote to a log it created, its lines joined
// by " | ", each without its time stamp (the date and the time, each followed
// by a blank), and without the connection text, which names the file by the
// system's path.
inline std::string LoggedFailure(const std::string& log) {
  std::string detail;
  for (std::size_t at = 0; at < log.size();) {
    std::size_t end = log.find("\r\n", at);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(at, end - at);
    at = end + 2;
    if (line.empty()) break;
    std::size_t date_end = line.find(' ');
    std::size_t time_end = date_end == std::string::npos ? std::string::npos : line.find(' ', date_end + 1);
    if (time_end != std::string::npos) line = line.substr(time_end + 1);
    if (line.rfind("DbConnString=", 0) == 0) continue;
    detail += (detail.empty() ? "" : " | ") + line;
  }
  return detail;
}

// Takes the datagrams of a batch of runs, those at places first to
// first + count, from the receiver's queue, each to its run's outcome by its
// community. A batch is taken before the next starts, so that the queue
// never overflows.
inline void TakeBatchDatagrams(UdpListener& receiver, std::size_t first, std::size_t count,
                               std::vector<RowOutcome>& met) {
  while (std::optional<std::vector<std::uint8_t>> datagram = receiver.Receive(std::chrono::milliseconds(100))) {
    const std::string community = DatagramCommunity(*datagram);
    std::size_t place = met.size();
    for (std::size_t i = first; i < first + count; ++i) {
      if (community == RowCommunity(i)) place = i;
    }
    ASSERT_LT(place, met.size()) << "a datagram of no run of the batch: " << Hex(*datagram);
    EXPECT_TRUE(met[place].Detail.empty()) << "a second datagram for " << OutcomeLine(met[place]);
    met[place].Detail = DatagramDetail(*datagram);
  }
}

// Copies the real program into the directory (each build's helpers give it).
std::string InstallBinary(const TempDir& dir);

// Runs the program for every row, a batch at a time, each run from a copy of
// the program in a directory of its own, so that each failure's log is its
// own; most of a run is its pauses. start(binary, row, community) starts the
// run of a row and returns what wait takes to wait for its end and give its
// exit status. The outcomes met, in the rows' order.
template <typename Start, typename Wait>
std::vector<RowOutcome> RunEveryRow(const std::vector<RowOutcome>& rows, UdpListener& receiver, Start start,
                                    Wait wait) {
  constexpr std::size_t kAtOnce = 24;
  std::vector<std::unique_ptr<TempDir>> places;
  std::vector<std::string> binaries;
  for (std::size_t i = 0; i < kAtOnce; ++i) {
    places.push_back(std::make_unique<TempDir>());
    binaries.push_back(InstallBinary(*places.back()));
  }
  std::vector<RowOutcome> met = rows;
  for (std::size_t first = 0; first < rows.size(); first += kAtOnce) {
    const std::size_t count = std::min(rows.size() - first, kAtOnce);
    std::vector<decltype(start(binaries[0], rows[0], std::string()))> runs;
    for (std::size_t i = 0; i < count; ++i) runs.push_back(start(binaries[i], rows[first + i], RowCommunity(first + i)));
    for (std::size_t i = 0; i < count; ++i) {
      RowOutcome& outcome = met[first + i];
      outcome.ExitStatus = wait(runs[i]);
      outcome.Detail.clear();
      const std::filesystem::path log = FilePath(*places[i] / "debug2me.txt");
      if (std::filesystem::exists(log)) {
        outcome.Detail = LoggedFailure(ReadFile(*places[i] / "debug2me.txt"));
        std::filesystem::remove(log);
      }
    }
    TakeBatchDatagrams(receiver, first, count, met);
  }
  return met;
}

}  // namespace vorbaxen::testing
