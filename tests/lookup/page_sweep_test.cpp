// Whole pages lost or misplaced, as a failing disk or a bad copy leaves them:
// each page of a sound fixture zeroed, copied over another page, or swapped
// with another, and in each such file every key of the sound file looked up
// through the isolated reader, and the file checked with --check. Damage is
// never an answer: each lookup gives the sound row (or the sound file's own
// failure) or fails in the database stage, never "not found", never other
// values; the check says CRITICAL or exactly what it says of the sound file.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "core/little_endian.h"
#include "core/run_failure.h"
#include "lookup/lookup_interface.h"
#include "lookup/mdb/jet_file.h"
#include "lookup/mdb/jet_table.h"
#include "support/isolated_check.h"
#include "support/sanitizers.h"
#include "support/test_support.h"
#include "support/vlan_keys.h"

namespace vorbaxen {
namespace {

using namespace testing;

constexpr std::size_t kPageSize = 4096;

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

// What a lookup of the key gives: the record, or nothing for a failure.
std::optional<InterfaceRecord> LookUp(const std::string& directory, const VlanKey& key) {
  RunContext context;
  try {
    return LookupInterface(RunArguments{directory, "linkDown", key.RecNo, key.IfIndex}, context, CreateReportDatabase);
  } catch (const RunFailure&) {
    return std::nullopt;
  }
}

// The check's report, its time masked.
std::string CheckReport(const std::string& directory) {
  CheckOutcome outcome = CheckThroughTheReader(directory);
  return std::regex_replace(outcome.Out, std::regex("seconds=[0-9]+\\.[0-9]{2}s"), "seconds=S");
}

// What the sound file gives: for each of its keys the record or its failure,
// and the check's report.
struct SoundAnswers {
  std::vector<VlanKey> Keys;
  std::vector<std::optional<InterfaceRecord>> Records;
  std::string Report;
};

// The answers, one character each: for a lookup the sound answer 's', stage
// 2 'd', "not found" 'n', other values 'o'; for the check CRITICAL 'c', the
// sound file's report 'e', any other report 'x'.
char LookupAnswer(const std::optional<InterfaceRecord>& record, const std::optional<InterfaceRecord>& sound) {
  if (!record) return 'd';
  if (sound && *record == *sound) return 's';
  return record->IfDescr.find("Post Not Found") != std::string::npos ? 'n' : 'o';
}

char CheckAnswer(const std::string& report, const std::string& sound) {
  if (report.rfind("VORBAXEN CRITICAL - ", 0) == 0) return 'c';
  return report == sound ? 'e' : 'x';
}

// The answers for every mutation, from a few worker processes, each with a
// directory of its own: one string per mutation, a character for each key
// and the check's last.
std::vector<std::string> SweepAnswers(const std::string& sound_bytes, const std::vector<Mutation>& mutations,
                                      const SoundAnswers& sound) {
  constexpr int kWorkers = 8;
  const std::size_t width = sound.Keys.size() + 1;
  std::vector<std::pair<pid_t, int>> workers;
  for (int worker = 0; worker < kWorkers; ++worker) {
    int ends[2];
    if (pipe(ends) != 0) return {};
    pid_t child = fork();
    if (child == 0) {
      close(ends[0]);
      TempDir dir;
      std::string answers;
      for (std::size_t i = static_cast<std::size_t>(worker); i < mutations.size(); i += kWorkers) {
        WriteFile(dir / "Reports.mdb", Apply(sound_bytes, mutations[i]));
        for (std::size_t k = 0; k < sound.Keys.size(); ++k) {
          answers += LookupAnswer(LookUp(dir.path(), sound.Keys[k]), sound.Records[k]);
        }
        answers += CheckAnswer(CheckReport(dir.path()), sound.Report);
      }
      for (std::size_t done = 0; done < answers.size();) {
        ssize_t written = write(ends[1], answers.data() + done, answers.size() - done);
        if (written <= 0) _exit(1);
        done += static_cast<std::size_t>(written);
      }
      _exit(0);
    }
    close(ends[1]);
    workers.emplace_back(child, ends[0]);
  }
  std::vector<std::string> parts;
  for (auto [child, reading] : workers) {
    std::string part;
    char buffer[4096];
    for (ssize_t got; (got = read(reading, buffer, sizeof buffer)) > 0;) part.append(buffer, static_cast<std::size_t>(got));
    close(reading);
    int status = 0;
    waitpid(child, &status, 0);
    parts.push_back(part);
  }
  std::vector<std::string> answers(mutations.size(), std::string(width, '?'));
  for (std::size_t i = 0; i < mutations.size(); ++i) {
    const std::string& part = parts[i % kWorkers];
    const std::size_t at = i / kWorkers * width;
    if (at + width <= part.size()) answers[i] = part.substr(at, width);
  }
  return answers;
}

const char* KindName(Mutation::Kind kind) {
  return kind == Mutation::Zeroed ? "zeroed" : kind == Mutation::CopiedOver ? "copied over" : "swapped";
}

// Each mutated file costs a lookup for every key and a check, and under the
// sanitizers about five times as much.
constexpr std::size_t kFilesPerKind = kBuiltWithSanitizers ? 30 : 150;

// The pages of table VLAN: its definition, and the data and index pages
// that name it as their owner.
std::vector<bool> TablePages(const std::string& file, const std::string& bytes) {
  const std::size_t pages = bytes.size() / kPageSize;
  std::vector<bool> of_table(pages, false);
  JetFile jet(file);
  const JetCatalog catalog(jet);
  const CatalogEntry* vlan = catalog.FindTable("VLAN");
  const std::uint32_t definition = vlan == nullptr ? 0 : vlan->DefinitionPage();
  for (std::size_t page = 1; page < pages; ++page) {
    const auto* start = reinterpret_cast<const std::uint8_t*>(bytes.data() + page * kPageSize);
    const bool owned = start[0] >= 1 && start[0] <= 4 && ReadLittle32(start + 4) == definition;
    of_table[page] = page == definition || owned;
  }
  return of_table;
}

// Every mutation of each kind that changes only pages of the table with
// pages of the table, where a lookup can be misled; of the others at most
// kFilesPerKind, spread evenly over all of them. VORBAXEN_SWEEP_PER_KIND
// sets another number, 0 for every one.
std::vector<Mutation> Sampled(const std::vector<Mutation>& every, const std::vector<bool>& of_table) {
  std::size_t per_kind = kFilesPerKind;
  if (const char* given = std::getenv("VORBAXEN_SWEEP_PER_KIND")) per_kind = std::strtoul(given, nullptr, 10);
  std::vector<Mutation> sampled;
  for (Mutation::Kind kind : {Mutation::Zeroed, Mutation::CopiedOver, Mutation::Swapped}) {
    std::vector<Mutation> others;
    for (const Mutation& mutation : every) {
      if (mutation.kind != kind) continue;
      if (of_table[mutation.first] && of_table[mutation.second]) {
        sampled.push_back(mutation);
      } else {
        others.push_back(mutation);
      }
    }
    if (per_kind == 0 || others.size() <= per_kind) {
      sampled.insert(sampled.end(), others.begin(), others.end());
      continue;
    }
    for (std::size_t i = 0; i < per_kind; ++i) sampled.push_back(others[i * others.size() / per_kind]);
  }
  return sampled;
}

TEST(PageSweep, NoPageZeroedCopiedOrSwappedGivesNotFoundOtherValuesOrAVerdictOfTheSoundFile) {
  const char* fixtures[] = {"sample",
                            "cases",
                            "format-2003",
                            "memo",
                            "access-made/all-types-jet4",
                            "access-made/all-types-jet4-b",
                            "access-made/deleted-cols-jet4",
                            "access-made/short-rows-jet4",
                            "access-made/short-rows-keys-jet4"};
  std::size_t all_files = 0, all_lookups = 0;
  for (const char* fixture : fixtures) {
    SCOPED_TRACE(fixture);
    const std::string file = FixturePath(fixture) + "/Reports.mdb";
    const std::string sound_bytes = ReadFile(file);
    ASSERT_EQ(sound_bytes.size() % kPageSize, 0u);
    const auto pages = static_cast<std::uint32_t>(sound_bytes.size() / kPageSize);

    SoundAnswers sound;
    for (const KeyedRow& row : KeyedRowsOf(file)) sound.Keys.push_back(row.Key);
    for (const VlanKey& key : sound.Keys) sound.Records.push_back(LookUp(FixturePath(fixture), key));
    sound.Report = CheckReport(FixturePath(fixture));

    const std::vector<Mutation> mutations = Sampled(EveryMutation(pages), TablePages(file, sound_bytes));
    const std::vector<std::string> answers = SweepAnswers(sound_bytes, mutations, sound);
    ASSERT_EQ(answers.size(), mutations.size());

    // Counts by kind: lookups by answer, checks by verdict.
    std::size_t lookups[3][4] = {}, checks[3][3] = {}, files[3] = {};
    const std::string lookup_answers = "sdno", check_answers = "cex";
    for (std::size_t i = 0; i < mutations.size(); ++i) {
      const Mutation& mutation = mutations[i];
      ++files[mutation.kind];
      auto named = [&] {
        const std::string first = std::to_string(mutation.first), second = std::to_string(mutation.second);
        if (mutation.kind == Mutation::Zeroed) return "page " + first + " zeroed";
        if (mutation.kind == Mutation::CopiedOver) return "page " + first + " copied over page " + second;
        return "pages " + first + " and " + second + " swapped";
      };
      for (std::size_t k = 0; k < sound.Keys.size(); ++k) {
        const char answer = answers[i][k];
        std::size_t place = lookup_answers.find(answer);
        if (place != std::string::npos) ++lookups[mutation.kind][place];
        if (answer == 's' || answer == 'd') continue;
        ADD_FAILURE() << named() << ", key " << sound.Keys[k].RecNo << "/" << sound.Keys[k].IfIndex << ": "
                      << (answer == 'n' ? "not found" : answer == 'o' ? "other values" : "no answer");
      }
      const char verdict = answers[i].back();
      std::size_t place = check_answers.find(verdict);
      if (place != std::string::npos) ++checks[mutation.kind][place];
      if (verdict != 'c' && verdict != 'e') ADD_FAILURE() << named() << ": the check says OK or WARNING of it";
    }
    std::cout << fixture << ": " << pages << " pages, " << mutations.size() << " files, " << sound.Keys.size()
              << " keys each\n";
    for (int kind = 0; kind < 3; ++kind) {
      std::printf("  %-11s %5zu files: lookups sound %6zu stage 2 %6zu not found %zu other values %zu; "
                  "checks CRITICAL %5zu as sound %5zu other %zu\n",
                  KindName(static_cast<Mutation::Kind>(kind)), files[kind], lookups[kind][0], lookups[kind][1],
                  lookups[kind][2], lookups[kind][3], checks[kind][0], checks[kind][1], checks[kind][2]);
    }
    all_files += mutations.size();
    all_lookups += mutations.size() * sound.Keys.size();
  }
  std::cout << "sweep: " << all_files << " files, " << all_lookups << " lookups, " << all_files << " checks\n";
}

}  // namespace
}  // namespace vorbaxen
