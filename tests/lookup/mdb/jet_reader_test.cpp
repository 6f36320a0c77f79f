// JetReader, the reader built on this program's own reading of the file,
// judged by what the libmdb reader the program ran before it found in the
// same files, recorded in tests/fixtures/reader-findings: on every fixture,
// every whole-table read and every key of table VLAN looked up (through the
// index and by a scan) give the same values or the same failure text; on the
// damaged files the same failure text, or the difference listed below with
// its reason.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/run_failure.h"
#include "core/text.h"
#include "lookup/column_conversion.h"
#include "lookup/mdb/jet_file.h"
#include "lookup/mdb/jet_reader.h"
#include "lookup/mdb/jet_reader_probe.h"
#include "lookup/mdb/jet_table.h"
#include "support/test_support.h"

namespace vorbaxen {
namespace {

using testing::ChildOutcome;
using testing::FixturePath;
using testing::RunInChild;
using testing::RunProcess;
using testing::TempDir;

std::string ValueText(const ColumnValue& value) {
  std::ostringstream out;
  out << value.index() << ':';
  if (const auto* date = std::get_if<DateTime>(&value)) {
    out << date->Year << '-' << date->Month << '-' << date->Day << ' ' << date->Hour << ':' << date->Minute << ':'
        << date->Second;
  } else if (const auto* number = std::get_if<double>(&value)) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", *number);
    out << text;
  } else if (std::holds_alternative<NullValue>(value)) {
    out << "null";
  } else {
    try {
      out << ColumnText(value, "column");
    } catch (const RunFailure& failure) {
      out << "(" << failure.what() << ")";
    }
  }
  return out.str();
}

class Lines final : public TableVisitor {
 public:
  explicit Lines(std::vector<std::string>& lines) : lines_(lines) {}
  void Columns(std::span<const std::string> names) override {
    std::string line = "columns";
    for (const std::string& name : names) line += " " + name;
    lines_.push_back(line);
  }
  bool Row(const RowPointer& where, std::span<const TableValue> values) override {
    std::string line = std::to_string(where.Page) + "/" + std::to_string(where.Row) + ":";
    for (const TableValue& value : values) line += " " + (value.Failure ? "!" + *value.Failure : ValueText(value.Value));
    lines_.push_back(line);
    return true;
  }

 private:
  std::vector<std::string>& lines_;
};

// How the reader found its row: through the index or not, and at which slot.
std::string HowFound(const JetReader& reader) {
  const JetReaderProbe probe(reader);
  std::optional<RowPointer> row = probe.CurrentRow();
  return std::string(probe.UsedIndex() ? "through the index" : "by a scan") +
         (row ? " at " + std::to_string(row->Page) + "/" + std::to_string(row->Row) : "");
}

// The folder of the fixtures, which the findings name files below.
std::filesystem::path FixtureRoot() { return std::filesystem::path(FixturePath("sample")).parent_path(); }

// What the reader makes of a file: the whole-table read of each table named,
// then each key looked up in table VLAN, one line for each finding. A
// failure text that names the file names it below the fixtures' folder, as
// the recorded findings do.
std::vector<std::string> Describe(const std::string& path, const std::vector<std::string>& tables,
                                  const std::vector<VlanKey>& keys) {
  std::vector<std::string> lines;
  const std::string root = FixtureRoot().string() + "/";
  auto attempt = [&](const std::string& what, const auto& body) {
    try {
      body();
      return true;
    } catch (const RunFailure& failure) {
      std::string text = failure.what();
      for (std::size_t at; (at = text.find(root)) != std::string::npos;) text.erase(at, root.size());
      lines.push_back(what + " fails: " + text);
      return false;
    }
  };
  // What a reader does after an open that failed is no part of its
  // contract: the reader's child ends there.
  const bool opened = attempt("open", [&] {
    JetReader reader;
    reader.Open(path);
    lines.push_back("open");
  });
  if (!opened) return lines;
  for (const std::string& table : tables) {
    attempt("read of " + table, [&] {
      JetReader reader;
      reader.Open(path);
      Lines visitor(lines);
      std::optional<std::string> shortfall = reader.ReadTable(table, {}, visitor);
      lines.push_back("read of " + table + (shortfall ? " short: " + *shortfall : " whole"));
    });
  }
  for (RowSearch search : {RowSearch::UseIndex, RowSearch::FullScan}) {
    JetReader reader(search);
    if (!attempt("open for keys", [&] { reader.Open(path); })) continue;
    for (const VlanKey& key : keys) {
      const std::string what = (search == RowSearch::UseIndex ? "index " : "scan ") + std::to_string(key.RecNo) +
                               "," + std::to_string(key.IfIndex);
      attempt(what, [&] {
        reader.Execute(key);
        std::string line = what + " rows " + std::to_string(reader.TableRowCount()) + ", " + HowFound(reader) + ":";
        if (reader.EndOfResult()) line += " not found";
        for (const std::string& column : reader.ColumnNames()) {
          if (reader.EndOfResult()) break;
          line += " " + ValueText(reader.Field(column));
        }
        reader.CloseResult();
        lines.push_back(line);
      });
    }
  }
  return lines;
}

// The keys to look up: every key of table VLAN that a scan meets, and keys
// around them that it does not hold.
std::vector<VlanKey> KeysOf(const std::string& path, const std::vector<VlanKey>& extra) {
  class Keys final : public TableVisitor {
   public:
    void Columns(std::span<const std::string>) override {}
    bool Row(const RowPointer&, std::span<const TableValue> values) override {
      std::optional<std::int32_t> rec_no = values[0].Failure ? std::nullopt : KeyNumber(values[0].Value);
      std::optional<std::int32_t> if_index = values[1].Failure ? std::nullopt : KeyNumber(values[1].Value);
      if (rec_no && if_index) found.insert({*rec_no, *if_index});
      return true;
    }
    std::set<std::pair<std::int32_t, std::int32_t>> found;
  } keys;
  try {
    JetReader reader;
    reader.Open(path);
    const std::string columns[] = {"RecNo", "IfIndex"};
    reader.ReadTable("VLAN", columns, keys);
  } catch (const RunFailure&) {
  }
  std::set<std::pair<std::int32_t, std::int32_t>> all = keys.found;
  for (const auto& [rec_no, if_index] : keys.found) {
    all.insert({rec_no, if_index < std::numeric_limits<std::int32_t>::max() - 1000 ? if_index + 1000 : if_index - 1000});
  }
  for (const VlanKey& key : extra) all.insert({key.RecNo, key.IfIndex});
  std::vector<VlanKey> list;
  for (const auto& [rec_no, if_index] : all) list.push_back(VlanKey{rec_no, if_index});
  return list;
}

const std::vector<VlanKey> kAbsentKeys = {{0, 0},
                                          {std::numeric_limits<std::int32_t>::min(), 1},
                                          {std::numeric_limits<std::int32_t>::max(), 1}};

std::vector<std::string> SoundFixtures() {
  std::vector<std::string> files;
  const std::filesystem::path root = FixtureRoot();
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.path().extension() != ".mdb") continue;
    const std::string relative = std::filesystem::relative(entry.path(), root).string();
    if (relative.rfind("corrupt/", 0) == 0) continue;
    files.push_back(relative);
  }
  std::sort(files.begin(), files.end());
  return files;
}

// A recorded finding as Describe wrote it: the record keeps a backslash, a
// line feed and a carriage return of a value as \\, \n and \r, so that
// each finding is one line.
std::string Unescaped(const std::string& line) {
  std::string text;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\\' || i + 1 == line.size()) {
      text += line[i];
      continue;
    }
    const char escaped = line[++i];
    text += escaped == 'n' ? '\n' : escaped == 'r' ? '\r' : escaped;
  }
  return text;
}

// The findings of the libmdb reader, by file, from one of the files of
// tests/fixtures/reader-findings: each file's name on a line of its own
// ("file", a tab, the name below the fixtures' folder), then its findings as
// Describe writes them, one a line. They were recorded with this test's
// Describe over that reader, before it left the program.
std::map<std::string, std::vector<std::string>> RecordedFindings(const std::string& name) {
  const testing::ProcessResult unpacked =
      RunProcess({"/bin/sh", "-c", "gzip -dc \"$0\"", (FixtureRoot() / "reader-findings" / name).string()});
  EXPECT_EQ(unpacked.exit_status, 0) << unpacked.err;
  std::map<std::string, std::vector<std::string>> findings;
  std::vector<std::string>* current = nullptr;
  std::istringstream in(unpacked.out);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("file\t", 0) == 0) {
      current = &findings[line.substr(5)];
    } else if (current != nullptr) {
      current->push_back(Unescaped(line));
    }
  }
  EXPECT_FALSE(findings.empty()) << name;
  return findings;
}

// The recorded findings of the file; nothing for a fixture added after they
// were recorded, which the differential test judges against libmdb.
const std::vector<std::string>* RecordedFor(const std::map<std::string, std::vector<std::string>>& recorded,
                                            const std::string& file, std::set<std::string>& met) {
  auto found = recorded.find(file);
  if (found == recorded.end()) return nullptr;
  met.insert(file);
  return &found->second;
}

// Every file of the recorded findings is still read.
void ExpectEveryRecordedFileMet(const std::map<std::string, std::vector<std::string>>& recorded,
                                const std::set<std::string>& met) {
  for (const auto& [file, lines] : recorded) EXPECT_TRUE(met.contains(file)) << "recorded, but no longer read: " << file;
}

std::string FirstDifference(const std::vector<std::string>& ours, const std::vector<std::string>& theirs) {
  auto [a, b] = std::mismatch(ours.begin(), ours.end(), theirs.begin(), theirs.end());
  return "JetReader: " + (a == ours.end() ? std::string("(ends)") : *a) +
         "\nthe libmdb reader: " + (b == theirs.end() ? std::string("(ends)") : *b);
}

// Where JetReader's findings differ from the libmdb reader's, and why ours
// are the ones to keep: the file, a text of JetReader's findings, and the
// reason. An entry whose file reads alike through both fails the test, as
// does a file that differs without one. Where only whether the index was
// used differs, Ours is that text, and every other finding must agree.
struct Difference {
  const char* File;
  const char* Ours;
  const char* Reason;
};

constexpr const char* kOnlyTheWay = "(only whether the index was used)";

// The findings without whether the index was used.
std::vector<std::string> FoundEitherWay(std::vector<std::string> lines) {
  for (std::string& line : lines) {
    for (const char* way : {", through the index", ", by a scan"}) {
      const std::size_t at = line.find(way);
      if (at != std::string::npos) line.replace(at, std::string_view(way).size(), ", found");
    }
  }
  return lines;
}

const Difference kSoundDifferences[] = {
    {"jet3-code-page-1251/Reports.mdb", "keeps its texts in code page 1251, which this reader does not decode",
     "a Jet 3 file in a code page other than 1252 is refused at the open: libmdb reads its names and texts as "
     "1252 and answers with the wrong characters"},
    {"access-made/deleted-cols-jet4/Reports.mdb", kOnlyTheWay,
     "libmdb misreads the index definitions of a table with deleted columns and the libmdb reader sought through "
     "what it made of them; ours give the index on RecNo alone, as the file has it: the same rows are found"},
};

// Compares the findings of both readers, or checks the listed difference.
void ExpectAlike(const std::string& file, const std::vector<std::string>& ours, const std::vector<std::string>& theirs,
                 std::span<const Difference> differences) {
  auto listed = std::find_if(differences.begin(), differences.end(),
                             [&](const Difference& difference) { return file == difference.File; });
  if (listed == differences.end()) {
    EXPECT_EQ(ours, theirs) << FirstDifference(ours, theirs);
    return;
  }
  EXPECT_NE(ours, theirs) << "listed as a difference (" << listed->Reason << "), but both readers agree";
  if (listed->Ours == std::string_view(kOnlyTheWay)) {
    EXPECT_EQ(FoundEitherWay(ours), FoundEitherWay(theirs)) << FirstDifference(FoundEitherWay(ours), FoundEitherWay(theirs));
    return;
  }
  EXPECT_TRUE(std::any_of(ours.begin(), ours.end(),
                          [&](const std::string& line) { return line.find(listed->Ours) != std::string::npos; }))
      << FirstDifference(ours, theirs);
}

TEST(JetReader, ReadsEveryFixtureAsTheLibmdbReaderDid) {
  const std::filesystem::path root = FixtureRoot();
  const std::map<std::string, std::vector<std::string>> recorded = RecordedFindings("sound.txt.gz");
  std::set<std::string> met;
  std::size_t files = 0, tables = 0, lookups = 0, unrecorded = 0;
  for (const std::string& file : SoundFixtures()) {
    SCOPED_TRACE(file);
    const std::string path = (root / file).string();
    std::vector<std::string> names;
    try {
      JetFile jet(path);
      const JetCatalog catalog(jet);
      for (const CatalogEntry* table : catalog.UserTables()) names.push_back(table->Name);
    } catch (const RunFailure&) {
    }
    const bool has_vlan = std::any_of(names.begin(), names.end(), [](const std::string& name) {
      return name.size() == 4 && EqualsIgnoringCase(name, "VLAN");
    });
    const std::vector<VlanKey> keys = has_vlan ? KeysOf(path, kAbsentKeys) : std::vector<VlanKey>{{12, 3}};
    const std::vector<std::string>* theirs = RecordedFor(recorded, file, met);
    if (theirs == nullptr) {
      ++unrecorded;
      continue;
    }
    ExpectAlike(file, Describe(path, names, keys), *theirs, kSoundDifferences);
    ++files;
    tables += names.size();
    lookups += 2 * keys.size();
  }
  std::cout << "JetReader against the libmdb reader's findings: " << files << " files, " << tables
            << " whole-table reads, " << lookups << " lookups; " << unrecorded << " files without recorded findings\n";
  EXPECT_GT(files, 50u);
  ExpectEveryRecordedFileMet(recorded, met);
}

TEST(JetReader, TheSamplesIndexedLookupReadsEachPageOnce) {
  JetReader reader;
  reader.Open(FixturePath("sample") + "/Reports.mdb");
  JetReaderProbe probe(reader);
  const std::uint64_t at_open = probe.PagesRead();
  reader.Execute(VlanKey{12, 3});
  ASSERT_FALSE(reader.EndOfResult());
  EXPECT_TRUE(probe.UsedIndex());
  std::cout << "the sample's lookup of 12/3: " << at_open << " pages read by the open (header and catalog), "
            << probe.PagesRead() - at_open << " by the lookup\n";
  // The definition, its map rows, the index path and the row's page: no
  // page is read twice, and no data page but the row's own.
  EXPECT_LE(probe.PagesRead() - at_open, 8u);
}

// The reader's findings on a damaged file, taken in a child, so that a
// reader that crashes or hangs on one shows as a finding of its own.
std::vector<std::string> DescribeInChild(const std::string& path, const std::string& out_path) {
  ChildOutcome outcome = RunInChild(
      [&](int) {
        const std::vector<VlanKey> keys = KeysOf(path, {{0, 0}, {12, 3}, {1, 1}});
        std::ofstream out(out_path);
        for (const std::string& line : Describe(path, {"VLAN"}, keys)) out << line << '\n';
        return out ? 0 : 3;
      },
      std::chrono::seconds(20));
  std::vector<std::string> lines;
  if (outcome.timed_out || outcome.term_signal != 0 || outcome.exit_status != 0) {
    lines.push_back("the reader did not end: signal " + std::to_string(outcome.term_signal) + ", status " +
                    std::to_string(outcome.exit_status) + (outcome.timed_out ? ", timed out" : ""));
    return lines;
  }
  std::ifstream in(out_path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// In each the lookup fails through both readers; only the words differ.
constexpr const char* kCatalogRowRefused =
    "a damaged row of the catalog (not table VLAN's) is refused at the open, where libmdb takes it apart anyhow, "
    "opens the file and fails later, at table VLAN's page map that the same mutation damaged";
const Difference kDamagedDifferences[] = {
    {"corrupt/bitflip/Reports.mdb", "open fails: row 10 of page 14 of table MSysObjects is damaged", kCatalogRowRefused},
    {"corrupt/hang-tables/Reports.mdb", "open fails: row 3 of page 14 of table MSysObjects is damaged",
     kCatalogRowRefused},
    {"corrupt/prints-on-stdout/Reports.mdb", "open fails: row 3 of page 14 of table MSysObjects is damaged",
     kCatalogRowRefused},
    {"corrupt/segv-rows/Reports.mdb", "open fails: row 3 of page 14 of table MSysObjects is damaged",
     kCatalogRowRefused},
    {"corrupt/empty/Reports.mdb", "is not an Access database: it is shorter than the header of one",
     "an empty file is no database: our header is read first, where libmdb opens it and fails at the catalog's page"},
    {"corrupt/garbage/Reports.mdb", "is not an Access database: its first page is not a Jet header",
     "the same refusal, in our words for why instead of libmdb's name"},
};

TEST(JetReader, FailsOnEveryDamagedFileAsTheLibmdbReaderDid) {
  TempDir dir;
  const std::map<std::string, std::vector<std::string>> recorded = RecordedFindings("damaged.txt.gz");
  std::set<std::string> met;
  const std::filesystem::path corrupt = FixtureRoot() / "corrupt";
  std::size_t files = 0, unrecorded = 0;
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(corrupt)) {
    if (entry.path().extension() == ".mdb") paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  for (const std::filesystem::path& path : paths) {
    const std::string file = std::filesystem::relative(path, corrupt.parent_path()).string();
    SCOPED_TRACE(file);
    const std::vector<std::string>* theirs = RecordedFor(recorded, file, met);
    if (theirs == nullptr) {
      ++unrecorded;
      continue;
    }
    ExpectAlike(file, DescribeInChild(path.string(), dir.path() + "/ours.txt"), *theirs, kDamagedDifferences);
    ++files;
  }
  std::cout << "JetReader against the libmdb reader's findings: " << files << " damaged files; " << unrecorded
            << " files without recorded findings\n";
  EXPECT_GT(files, 20u);
  ExpectEveryRecordedFileMet(recorded, met);
}

}  // namespace
}  // namespace vorbaxen
