// Whole pages lost or misplaced, as a failing disk or a bad copy leaves them:
// each page of a sound fixture zeroed, each page copied over each other page,
// and each pair of pages swapped, every such file looked up through the
// isolated reader. Damage is never an answer: each lookup gives the sound row
// or fails in the database stage; never "not found", never other values.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "core/run_failure.h"
#include "lookup/lookup_interface.h"
#include "lookup/mdb/mdb_reader.h"
#include "mdb/mdb_reader_probe.h"
#include "support/test_support.h"

namespace vorbaxen {
namespace {

using namespace testing;

constexpr std::size_t kPageSize = 4096;

// The characters are what a worker sends through its pipe, and the test compares against the same
// letters as literals, so a change here has to be made there too. '?' must stay free: it marks a
// mutation that got no answer.
enum class Answer : char { SoundRow = 's', Damage = 'd', NotFound = 'n', OtherValues = 'o' };

struct Mutation {
  // The values index the first dimension of the counts in the test and are cast back from 0 to 2
  // when the totals are printed, so they have to start at zero without gaps.
  enum Kind { Zeroed, CopiedOver, Swapped } kind;
  std::uint32_t first;   // the page zeroed, copied, or the first of the pair
  std::uint32_t second;  // the page written over, or the second of the pair
};

// For n pages this gives n zeroed, n(n-1) copied and n(n-1)/2 swapped files, so 10 pages make 10 +
// 90 + 45 = 145. Copying depends on the direction and swapping does not, hence the different inner
// loops. The order matters afterwards, because answers are matched to mutations by index alone.
std::vector<Mutation> EveryMutation(std::uint32_t pages) {
  std::vector<Mutation> mutations;
  for (std::uint32_t page = 0; page < pages; ++page) mutations.push_back({Mutation::Zeroed, page, page});
  for (std::uint32_t from = 0; from < pages; ++from) {
    for (std::uint32_t to = 0; to < pages; ++to) {
      if (from != to) mutations.push_back({Mutation::CopiedOver, from, to});
    }
  }
  for (std::uint32_t first = 0; first < pages; ++first) {
    for (std::uint32_t second = first + 1; second < pages; ++second) {
      mutations.push_back({Mutation::Swapped, first, second});
    }
  }
  return mutations;
}

// Changes a copy, so the sound bytes serve every mutation. A page's end is the start of the next
// number, which for the last page is the end of the string.
std::string Apply(const std::string& sound, const Mutation& mutation) {
  std::string bytes = sound;
  auto page = [&](std::uint32_t number) { return bytes.begin() + static_cast<std::ptrdiff_t>(number * kPageSize); };
  switch (mutation.kind) {
    case Mutation::Zeroed:
      std::fill(page(mutation.first), page(mutation.first + 1), '\0');
      break;
    case Mutation::CopiedOver:
      std::copy(sound.begin() + static_cast<std::ptrdiff_t>(mutation.first * kPageSize),
                sound.begin() + static_cast<std::ptrdiff_t>((mutation.first + 1) * kPageSize), page(mutation.second));
      break;
    case Mutation::Swapped:
      std::swap_ranges(page(mutation.first), page(mutation.first + 1), page(mutation.second));
      break;
  }
  return bytes;
}

// A copy leaves its source page as it was, so copying the row's page over another one counts as
// untouched. Zeroing names its page in both fields, which lets it share the test for swaps.
bool ChangesPage(const Mutation& mutation, std::uint32_t page) {
  return mutation.kind == Mutation::CopiedOver ? mutation.second == page
                                               : mutation.first == page || mutation.second == page;
}

// Equality with the sound record is tried first; among the other records, the text in IfDescr
// tells a "not found" from wrong values. Only RunFailure counts as damage: another exception would
// end the worker before it sent anything.
Answer LookUp(const std::string& directory, const VlanKey& key, const InterfaceRecord& sound) {
  RunContext context;
  try {
    InterfaceRecord record =
        LookupInterface(RunArguments{directory, "linkDown", key.RecNo, key.IfIndex}, context, CreateReportDatabase);
    if (record == sound) return Answer::SoundRow;
    return record.IfDescr.find("Post Not Found") != std::string::npos ? Answer::NotFound : Answer::OtherValues;
  } catch (const RunFailure&) {
    return Answer::Damage;
  }
}

// The answers for every mutation, from a few worker processes, each with a
// directory of its own; one character per mutation, in order.
std::string SweepAnswers(const std::string& sound, const std::vector<Mutation>& mutations, const VlanKey& key,
                         const InterfaceRecord& record) {
  constexpr int kWorkers = 8;
  std::vector<std::pair<pid_t, int>> workers;
  for (int worker = 0; worker < kWorkers; ++worker) {
    int ends[2];
    // The empty string is caught by the size check in the test.
    if (pipe(ends) != 0) return "";
    pid_t child = fork();
    if (child == 0) {
      close(ends[0]);
      TempDir dir;
      std::string answers;
      // Worker w takes mutations w, w + 8, w + 16 and so on. Mutation 19 goes to worker 3, after 3
      // and 11, and so becomes character 19 / 8 = 2 of its part.
      for (std::size_t i = static_cast<std::size_t>(worker); i < mutations.size(); i += kWorkers) {
        WriteFile(dir / "Reports.mdb", Apply(sound, mutations[i]));
        answers += static_cast<char>(LookUp(dir.path(), key, record));
      }
      // A write to a pipe may take only some of the bytes, so it is repeated from where it
      // stopped.
      for (std::size_t done = 0; done < answers.size();) {
        ssize_t written = write(ends[1], answers.data() + done, answers.size() - done);
        if (written <= 0) _exit(1);
        done += static_cast<std::size_t>(written);
      }
      // Leaves without flushing the stdio buffers copied from the parent, whose pending output
      // would otherwise appear twice, and without going on into the rest of the test run.
      _exit(0);
    }
    // The parent has to drop its writing end, or its read would never meet the end of the data.
    // Doing so before the next fork also keeps later workers from inheriting it.
    close(ends[1]);
    workers.emplace_back(child, ends[0]);
  }
  std::vector<std::string> parts;
  for (auto [child, reading] : workers) {
    std::string part;
    char buffer[4096];
    // Reads to the end before waiting for the child. The other way round, a worker whose answers
    // overfill the pipe would block in write while the parent blocked in waitpid.
    for (ssize_t got; (got = read(reading, buffer, sizeof buffer)) > 0;) part.append(buffer, static_cast<std::size_t>(got));
    close(reading);
    int status = 0;
    waitpid(child, &status, 0);
    parts.push_back(part);
  }
  // Puts the parts back into the order of the mutations. Where a worker sent too little, the '?'
  // stays, and the test reports it as "no answer".
  std::string answers(mutations.size(), '?');
  for (std::size_t i = 0; i < mutations.size(); ++i) {
    const std::string& part = parts[i % kWorkers];
    if (i / kWorkers < part.size()) answers[i] = part[i / kWorkers];
  }
  return answers;
}

const char* KindName(Mutation::Kind kind) {
  return kind == Mutation::Zeroed ? "zeroed" : kind == Mutation::CopiedOver ? "copied over" : "swapped";
}

struct Sweep {
  const char* fixture;
  VlanKey key;
};

TEST(PageSweep, NoPageZeroedCopiedOrSwappedGivesNotFoundOrOtherValues) {
  for (const Sweep& sweep : {Sweep{"sample", {12, 3}}, Sweep{"memo", {500, 1}}, Sweep{"memo", {500, 3}}}) {
    SCOPED_TRACE(std::string(sweep.fixture) + " " + std::to_string(sweep.key.RecNo) + "/" +
                 std::to_string(sweep.key.IfIndex));
    const std::string sound = ReadFile(FixturePath(sweep.fixture) + "/Reports.mdb");
    ASSERT_EQ(sound.size() % kPageSize, 0u);
    const auto pages = static_cast<std::uint32_t>(sound.size() / kPageSize);

    std::uint32_t row_page = 0;
    {
      // The row's page is taken from the sound file, so that the totals can separate damage to
      // that page from damage elsewhere.
      MdbReader reader;
      reader.Open(FixturePath(sweep.fixture) + "/Reports.mdb");
      reader.Execute(sweep.key);
      ASSERT_TRUE(MdbReaderProbe(reader).CurrentRow());
      row_page = MdbReaderProbe(reader).CurrentRow()->Page;
    }
    RunContext context;
    // The reference record comes from the same call the workers make, differing only in the
    // directory.
    const InterfaceRecord record = LookupInterface(
        RunArguments{FixturePath(sweep.fixture), "linkDown", sweep.key.RecNo, sweep.key.IfIndex}, context,
        CreateReportDatabase);

    const std::vector<Mutation> mutations = EveryMutation(pages);
    const std::string answers = SweepAnswers(sound, mutations, sweep.key, record);
    ASSERT_EQ(answers.size(), mutations.size());

    // Counts by kind and answer, for the row's own page untouched or changed.
    std::size_t counts[3][2][4] = {};
    // Anything but the three known letters lands in the last column, so a '?' is counted with the
    // other values, although its failure message tells the two apart.
    auto answer_index = [](char answer) {
      return answer == 's' ? 0 : answer == 'd' ? 1 : answer == 'n' ? 2 : 3;
    };
    for (std::size_t i = 0; i < mutations.size(); ++i) {
      const Mutation& mutation = mutations[i];
      const bool changes_row_page = ChangesPage(mutation, row_page);
      ++counts[mutation.kind][changes_row_page ? 1 : 0][answer_index(answers[i])];
      // The row or a reported failure is acceptable for any mutation. Everything else is a
      // non-fatal failure, so one run names every bad file.
      if (answers[i] == 's' || answers[i] == 'd') continue;
      ADD_FAILURE() << "page " << mutation.first << " " << KindName(mutation.kind)
                    << (mutation.kind == Mutation::Zeroed ? "" : " and page " + std::to_string(mutation.second))
                    << ": " << (answers[i] == 'n' ? "not found" : answers[i] == 'o' ? "other values" : "no answer");
    }
    std::cout << sweep.fixture << " " << sweep.key.RecNo << "/" << sweep.key.IfIndex << ": " << mutations.size()
              << " files, the row on page " << row_page << "\n";
    // The totals are printed on success as well, showing how often the row survived and how often
    // the lookup failed.
    for (int kind = 0; kind < 3; ++kind) {
      for (int changed = 0; changed < 2; ++changed) {
        std::printf("  %-11s row page %-9s sound row %5zu  stage 2 %5zu  not found %zu  other values %zu\n",
                    KindName(static_cast<Mutation::Kind>(kind)), changed ? "changed" : "untouched",
                    counts[kind][changed][0], counts[kind][changed][1], counts[kind][changed][2],
                    counts[kind][changed][3]);
      }
    }
  }
}

}  // namespace
}  // namespace vorbaxen
