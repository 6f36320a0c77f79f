#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <set>

#include "support/test_support.h"

namespace vorbaxen::testing {
namespace {

using std::chrono::milliseconds;

// Damages a copy of the example database in one of the ways that real files
// get damaged: bytes flipped, the file cut short, a page zeroed, one page
// written over another.
std::string Mutate(const std::string& original, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes = original;
  constexpr std::size_t kPage = 4096;
  const std::size_t pages = bytes.size() / kPage;
  auto pick = [&random](std::size_t below) { return std::uniform_int_distribution<std::size_t>(0, below - 1)(random); };
  switch (seed % 4) {
    case 0: {
      std::size_t flips = 1 + pick(16);
      for (std::size_t i = 0; i < flips; ++i) bytes[pick(bytes.size())] ^= static_cast<char>(1 << pick(8));
      break;
    }
    case 1:
      bytes.resize(pick(bytes.size()));
      break;
    case 2: {
      std::size_t page = pick(pages);
      std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(page * kPage), kPage, '\0');
      break;
    }
    default: {
      std::size_t from = pick(pages);
      std::size_t to = pick(pages);
      std::copy_n(original.begin() + static_cast<std::ptrdiff_t>(from * kPage), kPage,
                  bytes.begin() + static_cast<std::ptrdiff_t>(to * kPage));
      break;
    }
  }
  return bytes;
}

std::size_t MutationCount() {
  const char* configured = std::getenv("VORBAXEN_MUTATIONS");
  return configured != nullptr ? std::strtoul(configured, nullptr, 10) : 1000;
}

struct MutatedRun {
  std::uint32_t seed = 0;
  std::unique_ptr<TempDir> data;
  std::string bytes;
  std::unique_ptr<ChildProcess> process;
};

// Every damaged database ends the run in the database stage or, where the
// damage missed what the lookup reads, in success (or in composing, where it
// garbled the agent address); never a signal, never past
// the time limit, nothing printed, no trap after a failure, the file as it was.
TEST(MutatedDatabase, EndsInSuccessOrTheDatabaseStageAndNeverChangesTheFile) {
  VORBAXEN_ENTER_PRIVATE_NETWORK();
  UdpListener receiver(162);
  TempDir app;
  std::string binary = InstallBinary(app);
  const std::string original = ReadFile(std::string(VORBAXEN_EXAMPLES) + "/sample/Reports.mdb");
  const std::size_t count = MutationCount();
  constexpr std::size_t kAtOnce = 32;

  std::map<std::string, int> exit_statuses;  // community of the run -> its exit status
  std::deque<MutatedRun> running;
  std::size_t next = 0;
  std::map<int, int> tally;
  auto finish = [&](MutatedRun& run) {
    ProcessResult result = run.process->Wait();
    SCOPED_TRACE("seed " + std::to_string(run.seed));
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.term_signal, 0);
    // Damage inside the text of IpAddr can leave a row that reads well but
    // whose agent address is no IPv4 address: composing then refuses it.
    EXPECT_TRUE(result.exit_status == 0 || result.exit_status == 2 || result.exit_status == 4) << result.exit_status;
    EXPECT_EQ(result.out + result.err, "");
    EXPECT_EQ(ReadFile(*run.data / "Reports.mdb"), run.bytes) << "the database file was changed";
    exit_statuses["seed-" + std::to_string(run.seed)] = result.exit_status;
    ++tally[result.exit_status];
  };
  std::map<std::string, int> traps;
  // Runs whose trap said that row 12/3, which the whole file has, is not there.
  std::set<std::string> not_found;
  // Traps are collected as the runs go, so that none is dropped by a full
  // receive buffer.
  auto collect = [&](milliseconds wait) {
    while (auto datagram = receiver.Receive(wait)) {
      std::string text(datagram->begin(), datagram->end());
      std::size_t at = text.find("seed-");
      ASSERT_NE(at, std::string::npos);
      std::size_t end = at + 5;
      while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
      ++traps[text.substr(at, end - at)];
      if (text.find("Not Found") != std::string::npos) not_found.insert(text.substr(at, end - at));
    }
  };
  while (next < count || !running.empty()) {
    while (next < count && running.size() < kAtOnce) {
      MutatedRun run;
      run.seed = static_cast<std::uint32_t>(next++);
      run.data = std::make_unique<TempDir>();
      run.bytes = Mutate(original, run.seed);
      WriteFile(*run.data / "Reports.mdb", run.bytes);
      ProcessOptions options;
      options.timeout = std::chrono::seconds(30);
      // The community tells which run a trap came from.
      options.set_environment["VORBAXEN_TRAP_COMMUNITY"] = "seed-" + std::to_string(run.seed);
      run.process = std::make_unique<ChildProcess>(
          std::vector<std::string>{binary, run.data->path(), "linkDown", "12", "3"}, options);
      running.push_back(std::move(run));
    }
    collect(milliseconds(0));
    finish(running.front());
    running.pop_front();
  }
  collect(milliseconds(200));
  for (const auto& [community, status] : exit_statuses) {
    EXPECT_EQ(traps[community], status == 0 ? 1 : 0) << community << " ended with " << status;
    // A file cut short fails the lookup; it is never answered from what is
    // left of it. Other damage can change the row's own key, or put another
    // sound page of the table in its page's place, and then "not found"
    // cannot be told from the truth: those runs are counted, not refused.
    const bool cut_short = std::stoul(community.substr(5)) % 4 == 1;  // see Mutate
    if (cut_short) {
      EXPECT_EQ(not_found.count(community), 0u) << community << " answered that row 12/3 is not there";
    }
  }
  RecordProperty("succeeded", tally[0]);
  RecordProperty("failed_in_database_stage", tally[2]);
  RecordProperty("failed_in_composing", tally[4]);
  RecordProperty("said_not_found", static_cast<int>(not_found.size()));
  std::printf("%zu mutations: %d succeeded, %d failed in the database stage, %d in composing, %zu said not found\n",
              count, tally[0], tally[2], tally[4], not_found.size());
  for (const std::string& community : not_found) std::printf("  not found: %s\n", community.c_str());
}

}  // namespace
}  // namespace vorbaxen::testing
