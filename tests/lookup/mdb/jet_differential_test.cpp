// The project's reader of the file's structures judged by an independent
// one, libmdb: on every fixture and on seeded mutations of them, the catalog,
// every table's counts, columns and index definitions, and every row taken
// apart (which fields, where, Null or not) must agree wherever both read.
// Where the two differ and ours is right by its rules,
// tests/fixtures/libmdb-differences.tsv says so and why; an entry there that
// no longer differs, or a duplicate, fails the test too.

#include <fcntl.h>
#include <glib.h>
#include <mdbtools.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/run_failure.h"
#include "lookup/mdb/jet_file.h"
#include "lookup/mdb/jet_row.h"
#include "lookup/mdb/jet_table.h"
#include "support/test_support.h"

namespace vorbaxen {
namespace {

using testing::ChildOutcome;
using testing::RunInChild;
using testing::RunProcess;
using testing::TempDir;

// What a reader makes of a file: one value for each key. The keys name the
// structure (catalog entry, table counts, column, index, row) and where it
// is; the values say what the reader found.
using Description = std::map<std::string, std::string>;

// A name or value with the characters that would break a line or a field
// of the descriptions escaped.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == '\1') out += "\\1";
    else out += c;
  }
  return out;
}

std::string Tab(std::initializer_list<std::string> parts) {
  std::string text;
  for (const std::string& part : parts) {
    if (!text.empty()) text += '\t';
    text += Escaped(part);
  }
  return text;
}

std::string N(long long value) { return std::to_string(value); }

// A field as both describe it: "-" for a column the row does not store,
// "null", "true"/"false" for a Yes/No, or "<start>+<size>".
constexpr const char* kUnstored = "-";

// ---- Ours -----------------------------------------------------------------

Description DescribeOurs(const std::string& path, std::string& failure) {
  Description out;
  try {
    JetFile file(path);
    JetCatalog catalog(file);
    for (const CatalogEntry& entry : catalog.Entries()) {
      out[Tab({"catalog", entry.Name})] =
          Tab({N(entry.Type & 0x7F), N(entry.DefinitionPage()), N(static_cast<std::int32_t>(entry.Flags))});
    }
    for (const CatalogEntry& entry : catalog.Entries()) {
      if (entry.Type != kCatalogTable) continue;
      const std::string& name = entry.Name;
      JetTable table;
      try {
        table = ReadTableDefinition(file, entry.DefinitionPage(), name);
      } catch (const RunFailure& error) {
        out[Tab({"table", name})] = std::string("unreadable: ") + error.what();
        continue;
      }
      out[Tab({"table", name})] = Tab({N(table.RowCount), N(static_cast<long long>(table.Columns.size())),
                                       N(static_cast<long long>(table.RealIndexes.size())),
                                       N(static_cast<long long>(table.Indexes.size()))});
      for (std::size_t i = 0; i < table.Columns.size(); ++i) {
        const JetColumn& column = table.Columns[i];
        const bool decimal = column.Type == JetType::Decimal;
        out[Tab({"column", name, N(static_cast<long long>(i))})] =
            Tab({column.Name, N(static_cast<int>(column.Type)), N(column.Number),
                 decimal ? N(column.Precision) : "-", decimal ? N(column.Scale) : "-",
                 column.Fixed() ? "fixed" : "variable", N(column.Fixed() ? column.FixedOffset : column.VariableIndex),
                 column.Type == JetType::YesNo ? "-" : N(column.Length)});
      }
      for (const JetIndex& index : table.Indexes) {
        const JetRealIndex& real = table.RealIndexes[index.RealIndex];
        std::string columns;
        for (const JetIndexColumn& key : real.Columns) {
          columns += N(key.ColumnNumber) + (key.Ascending ? "+" : "-") + " ";
        }
        out[Tab({"index", name, index.Name})] =
            Tab({N(index.Number), N(index.Kind), N(real.FirstPage), N(real.Flags), columns});
      }
      std::vector<CrackedField> fields;
      try {
        ScanRows(file, table, [&](const LocatedRow& row) {
          std::string value;
          try {
            CrackRow(table, file.Version(), *row.Page, row.Start, row.End, fields, RowName(row.Slot, name));
          } catch (const RunFailure& error) {
            out[Tab({"row", name, N(row.Slot.Page) + ":" + N(row.Slot.Row)})] = std::string("unreadable: ") + error.what();
            return true;
          }
          for (std::size_t i = 0; i < fields.size(); ++i) {
            const CrackedField& field = fields[i];
            if (!value.empty()) value += ' ';
            if (!field.Stored) value += kUnstored;
            else if (table.Columns[i].Type == JetType::YesNo) value += field.Truth ? "true" : "false";
            else if (field.IsNull) value += "null";
            else value += N(static_cast<long long>(field.Start)) + "+" + N(static_cast<long long>(field.Size));
          }
          if (row.Moved()) value += " moved";
          out[Tab({"row", name, N(row.Slot.Page) + ":" + N(row.Slot.Row)})] = value;
          return true;
        });
      } catch (const RunFailure& error) {
        out[Tab({"rows", name})] = std::string("unreadable: ") + error.what();
      }
    }
  } catch (const RunFailure& error) {
    failure = error.what();
  }
  return out;
}

// ---- libmdb's ---------------------------------------------------------------

// The key that says libmdb got as far as its catalog.
constexpr const char* kLibmdbReadItsCatalog = "libmdb read its catalog";

// Written by the child that runs libmdb, one "key<TAB>...<NUL>value" a line.
void DescribeLibmdb(const std::string& path, std::FILE* out, int quiet_error) {
  auto put = [&](const std::string& key, const std::string& value) {
    std::fprintf(out, "%s%c%s\n", key.c_str(), 1, value.c_str());
  };
  MdbHandle* mdb = mdb_open(path.c_str(), MDB_NOFLAGS);
  if (mdb == nullptr) return;
  if (mdb_read_catalog(mdb, MDB_ANY) == nullptr) return;
  put(kLibmdbReadItsCatalog, "");
  for (unsigned i = 0; i < mdb->num_catalog; ++i) {
    auto* entry = static_cast<MdbCatalogEntry*>(g_ptr_array_index(mdb->catalog, i));
    put(Tab({"catalog", entry->object_name}),
        Tab({N(entry->object_type), N(static_cast<long long>(entry->table_pg)), N(entry->flags)}));
  }
  std::fflush(out);
  for (unsigned i = 0; i < mdb->num_catalog; ++i) {
    auto* entry = static_cast<MdbCatalogEntry*>(g_ptr_array_index(mdb->catalog, i));
    if (entry->object_type != MDB_TABLE) continue;
    const std::string name = entry->object_name;
    MdbTableDef* table = mdb_read_table(entry);
    if (table == nullptr || mdb_read_columns(table) == nullptr) {
      put(Tab({"table", name}), "unreadable");
      continue;
    }
    put(Tab({"table", name}), Tab({N(table->num_rows), N(table->num_cols), N(table->num_real_idxs), N(table->num_idxs)}));
    for (unsigned c = 0; c < table->num_cols; ++c) {
      auto* column = static_cast<MdbColumn*>(g_ptr_array_index(table->columns, c));
      // libmdb keeps a Decimal's precision as its scale and its scale as
      // its precision; the bytes are read the other way round here.
      const bool decimal = column->col_type == MDB_NUMERIC;
      put(Tab({"column", name, N(c)}),
          Tab({column->name, N(column->col_type), N(column->col_num), decimal ? N(column->col_scale) : "-",
               decimal ? N(column->col_prec) : "-", column->is_fixed ? "fixed" : "variable",
               N(column->is_fixed ? column->fixed_offset : static_cast<int>(column->var_col_num)),
               column->col_type == MDB_BOOL ? "-" : N(column->col_size)}));
    }
    std::fflush(out);
    // Its index definitions count only where it read them without a word.
    off_t before = lseek(quiet_error, 0, SEEK_END);
    mdb_read_indices(table);
    std::fflush(stderr);
    if (lseek(quiet_error, 0, SEEK_END) == before) {
      for (unsigned x = 0; x < table->num_idxs; ++x) {
        auto* index = static_cast<MdbIndex*>(g_ptr_array_index(table->indices, x));
        std::string columns;
        for (unsigned k = 0; k < index->num_keys && k < MDB_MAX_IDX_COLS; ++k) {
          // libmdb keeps the column by its place among its columns, plus one.
          int place = index->key_col_num[k] - 1;
          int number = place >= 0 && static_cast<unsigned>(place) < table->num_cols
                           ? static_cast<MdbColumn*>(g_ptr_array_index(table->columns, static_cast<unsigned>(place)))->col_num
                           : -1;
          columns += N(number) + (index->key_col_order[k] == MDB_ASC ? "+" : "-") + " ";
        }
        put(Tab({"index", name, index->name}),
            Tab({N(index->index_num), N(index->index_type), N(index->first_pg), N(index->flags), columns}));
      }
    } else {
      put(Tab({"indexes", name}), "printed");
    }
    std::fflush(out);
    mdb_rewind_table(table);
    std::vector<MdbField> fields(MDB_MAX_COLS + 1);
    while (mdb_fetch_row(table)) {
      const unsigned row = table->cur_row - 1;
      int start = 0;
      size_t length = 0;
      std::string value;
      if (mdb_find_row(mdb, static_cast<int>(row), &start, &length) != 0) {
        value = "unreadable";
      } else {
        int count = mdb_crack_row(table, start & 0x1FFF, length, fields.data());
        if (count < 0) value = "unreadable";
        for (unsigned c = 0; count >= 0 && c < table->num_cols; ++c) {
          auto* column = static_cast<MdbColumn*>(g_ptr_array_index(table->columns, c));
          const MdbField& field = fields[c];
          if (!value.empty()) value += ' ';
          if (column->col_num >= count) value += kUnstored;
          else if (column->col_type == MDB_BOOL) value += field.is_null ? "false" : "true";
          else if (field.is_null) value += "null";
          else value += N(field.start) + "+" + N(field.siz);
        }
      }
      put(Tab({"row", name, N(table->cur_phys_pg) + ":" + N(row)}), value);
    }
    std::fflush(out);
  }
}

struct LibmdbOutcome {
  Description description;
  bool completed = false;  // false: it crashed, hung or gave up part of the way
};

LibmdbOutcome RunLibmdb(const std::string& path, const TempDir& dir) {
  const std::string out_path = dir / "libmdb.txt";
  const std::string err_path = dir / "libmdb-err.txt";
  ChildOutcome outcome = RunInChild(
      [&](int) {
        int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err < 0 || dup2(err, 2) < 0) return 3;
        int null_out = ::open("/dev/null", O_WRONLY);
        if (null_out >= 0) dup2(null_out, 1);
        std::FILE* out = std::fopen(out_path.c_str(), "w");
        if (out == nullptr) return 3;
        DescribeLibmdb(path, out, 2);
        std::fclose(out);
        return 0;
      },
      std::chrono::seconds(10));
  LibmdbOutcome result;
  std::ifstream in(out_path);
  for (std::string line; std::getline(in, line);) {
    std::size_t split = line.find('\1');
    if (split == std::string::npos) continue;
    result.description[line.substr(0, split)] = line.substr(split + 1);
  }
  result.completed = outcome.exit_status == 0 && !outcome.timed_out && result.description.erase(kLibmdbReadItsCatalog) == 1;
  return result;
}

// ---- The comparison ---------------------------------------------------------

// The differences, keyed "<file>\t<key>", with both values.
std::map<std::string, std::string> Compare(const std::string& file, const Description& ours,
                                           const Description& theirs) {
  std::map<std::string, std::string> differences;
  std::set<std::string> keys;
  for (const auto& [key, value] : ours) keys.insert(key);
  for (const auto& [key, value] : theirs) keys.insert(key);
  // libmdb's index definitions of a table count only where it read them
  // without printing a word.
  std::set<std::string> printed;
  for (const auto& [key, value] : theirs) {
    if (key.rfind("indexes\t", 0) == 0) printed.insert("index\t" + key.substr(8) + "\t");
  }
  for (const std::string& key : keys) {
    if (key.rfind("indexes\t", 0) == 0) continue;
    if (std::any_of(printed.begin(), printed.end(), [&](const std::string& prefix) { return key.rfind(prefix, 0) == 0; })) {
      continue;
    }
    auto a = ours.find(key);
    auto b = theirs.find(key);
    std::string mine = a == ours.end() ? "(none)" : a->second;
    std::string other = b == theirs.end() ? "(none)" : b->second;
    if (mine == other) continue;
    // A column the row does not store reads as Null by our rule; libmdb
    // reads its null bit beyond the row's own mask. That is listed per table.
    if (key.rfind("row\t", 0) == 0 && a != ours.end() && b != theirs.end() && mine.find(kUnstored) != std::string::npos) {
      std::istringstream x(mine), y(other);
      std::string p, q;
      bool only_unstored = true;
      while (x >> p) {
        if (!(y >> q)) q.clear();
        if (p != q && p != kUnstored) only_unstored = false;
      }
      if (only_unstored) continue;
    }
    differences[file + "\t" + key] = "ours: " + mine + " | libmdb: " + other;
  }
  return differences;
}

std::vector<std::string> Fixtures() {
  std::vector<std::string> files;
  const std::filesystem::path root(VORBAXEN_FIXTURES);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string relative = std::filesystem::relative(entry.path(), root).string();
    if (entry.path().extension() != ".mdb" || relative.rfind("corrupt/", 0) == 0) continue;
    files.push_back(relative);
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The listed kinds of difference on mutated fixtures begin so; the rest of
// the key is what MutationDifference gives.
const std::string kMutations = "mutations\t";

// The listed differences: "<file>\t<kind>\t<table>\t<where>" with a reason.
std::map<std::string, std::string> ReadListed(const std::string& path, std::vector<std::string>& problems) {
  std::map<std::string, std::string> listed;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::size_t last = line.rfind('\t');
    if (last == std::string::npos) {
      problems.push_back("a line without a reason: " + line);
      continue;
    }
    if (!listed.emplace(line.substr(0, last), line.substr(last + 1)).second) problems.push_back("a duplicate line: " + line);
  }
  return listed;
}

class JetDifferential : public ::testing::Test {
 protected:
  // Our description, libmdb's, and their differences for the file.
  std::map<std::string, std::string> Judge(const std::string& path, const std::string& name, bool& both_read,
                                           std::string& our_failure) {
    Description ours = DescribeOurs(path, our_failure);
    LibmdbOutcome theirs = RunLibmdb(path, dir_);
    both_read = our_failure.empty() && theirs.completed;
    if (!both_read) return {};
    return Compare(name, ours, theirs.description);
  }

  TempDir dir_;
};

TEST_F(JetDifferential, EveryFixtureAgreesWithLibmdbOrTheDifferenceIsListed) {
  std::vector<std::string> problems;
  const std::string listed_path = std::string(VORBAXEN_FIXTURES) + "/libmdb-differences.tsv";
  std::map<std::string, std::string> listed = ReadListed(listed_path, problems);
  std::set<std::string> met;
  std::vector<std::string> files = Fixtures();
  // The big table, kept packed.
  const std::string big = dir_ / "big-indexed.mdb";
  ASSERT_EQ(RunProcess({"/bin/sh", "-c", "gzip -dc \"$0\" > \"$1\"",
                        std::string(VORBAXEN_FIXTURES) + "/big-indexed/Reports.mdb.gz", big})
                .exit_status,
            0);
  files.push_back("big-indexed/Reports.mdb.gz");
  std::size_t compared = 0;
  for (const std::string& name : files) {
    const std::string path = name.ends_with(".gz") ? big : std::string(VORBAXEN_FIXTURES) + "/" + name;
    bool both_read = false;
    std::string failure;
    std::map<std::string, std::string> differences = Judge(path, name, both_read, failure);
    // The one fixture our reader refuses by design: libmdb reads its texts
    // in the wrong code page.
    if (name == "jet3-code-page-1251/Reports.mdb") {
      if (failure.find("code page 1251") == std::string::npos) problems.push_back(name + " is not refused: " + failure);
      ++compared;
      continue;
    }
    if (!failure.empty()) problems.push_back(name + ": our reader refuses a sound fixture: " + failure);
    if (!both_read) continue;
    ++compared;
    for (const auto& [key, values] : differences) {
      if (listed.count(key) == 0) {
        problems.push_back("unlisted: " + key + "\t" + values);
      } else {
        met.insert(key);
      }
    }
  }
  for (const auto& [key, reason] : listed) {
    if (met.count(key) == 0 && key.rfind(kMutations, 0) != 0) problems.push_back("stale: " + key);
  }
  EXPECT_EQ(compared, files.size());
  for (const std::string& problem : problems) ADD_FAILURE() << problem;
}

// The kind of a difference on a mutated file that the fixtures do not show:
// "index number" where libmdb gives only the lower two bytes of a logical
// index's four-byte number (and agrees on the rest); "catalog row passed
// over" where ours cannot take a catalog row apart and passes it over, and
// libmdb reads some entry out of it; "" for any other.
std::string MutationDifference(const std::string& key, const std::string& values) {
  if (key.find("\tcatalog\t") != std::string::npos && values.rfind("ours: (none) | libmdb: ", 0) == 0) {
    return "catalog row passed over";
  }
  if (key.find("\tindex\t") == std::string::npos) return "";
  const std::size_t ours = values.find("ours: ");
  const std::size_t theirs = values.find(" | libmdb: ");
  if (ours != 0 || theirs == std::string::npos) return "";
  const std::string mine = values.substr(6, theirs - 6);
  const std::string other = values.substr(theirs + 11);
  const std::size_t a = mine.find('\t');
  const std::size_t b = other.find('\t');
  if (a == std::string::npos || b == std::string::npos || mine.substr(a) != other.substr(b)) return "";
  const unsigned long long number = std::stoull(mine.substr(0, a));
  return std::to_string(number & 0xFFFF) == other.substr(0, b) ? "index number" : "";
}

// The differences of a mutated file where both readers read the structure:
// a table or a row that either reader refuses (libmdb says only that it
// cannot read a table) is no difference.
// The structure and the table a key names: its second and third fields.
std::pair<std::string, std::string> KindAndTable(const std::string& key) {
  std::istringstream parts(key);
  std::string file, kind, table;
  std::getline(parts, file, '\t');
  std::getline(parts, kind, '\t');
  std::getline(parts, table, '\t');
  return {kind, table};
}

std::map<std::string, std::string> BothRead(const std::map<std::string, std::string>& differences) {
  std::set<std::string> refused_tables;
  for (const auto& [key, values] : differences) {
    auto [kind, table] = KindAndTable(key);
    if ((kind == "table" || kind == "rows") && values.find("unreadable") != std::string::npos) {
      refused_tables.insert(table);
    }
  }
  std::map<std::string, std::string> kept;
  for (const auto& [key, values] : differences) {
    if (refused_tables.count(KindAndTable(key).second) != 0 || values.find("unreadable") != std::string::npos) continue;
    kept.emplace(key, values);
  }
  return kept;
}

TEST_F(JetDifferential, SeededMutationsNeitherCrashNorHangAndAgreeWhereBothRead) {
  std::vector<std::string> files = Fixtures();
  std::mt19937 random(34);
  const std::string path = dir_ / "mutated.mdb";
  std::size_t both_read = 0;
  std::size_t refused = 0;
  std::vector<std::string> problems;
  const std::string listed_path = std::string(VORBAXEN_FIXTURES) + "/libmdb-differences.tsv";
  std::map<std::string, std::string> listed = ReadListed(listed_path, problems);
  std::set<std::string> met;
  constexpr int kMutationCount = 300;
  for (int mutation = 0; mutation < kMutationCount; ++mutation) {
    const std::string& name = files[static_cast<std::size_t>(mutation) % files.size()];
    std::ifstream in(std::string(VORBAXEN_FIXTURES) + "/" + name, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t page_size = bytes.size() > 0x14 && bytes[0x14] == 0 ? 2048 : 4096;
    const std::size_t pages = bytes.size() / page_size;
    // The structures: the heads of definitions (counts, column and index
    // blocks), the slots of data pages, and the ends of rows (null masks,
    // offset tables, jump tables).
    std::vector<std::size_t> definitions;
    std::vector<std::size_t> data;
    for (std::size_t page = 1; page < pages; ++page) {
      char kind = bytes[page * page_size];
      if (kind == 0x02) definitions.push_back(page);
      if (kind == 0x01) data.push_back(page);
    }
    const std::size_t row_count_at = page_size == 2048 ? 8 : 12;
    const int changes = 1 + static_cast<int>(random() % 3);
    std::string what;
    for (int change = 0; change < changes && !definitions.empty() && !data.empty(); ++change) {
      std::size_t at = 0;
      if (random() % 2 == 0) {
        at = definitions[random() % definitions.size()] * page_size + random() % 600;
      } else {
        const std::size_t page = data[random() % data.size()] * page_size;
        const std::size_t rows = static_cast<unsigned char>(bytes[page + row_count_at]);
        if (rows == 0 || random() % 4 == 0) {
          at = page + random() % (row_count_at + 2 + 2 * (rows + 1));
        } else {
          // The end of a row: the start of the row before it, or the page's end.
          const std::size_t row = random() % rows;
          const std::size_t end = row == 0 ? page_size
                                           : (static_cast<unsigned char>(bytes[page + row_count_at + 2 * row]) |
                                              (static_cast<unsigned char>(bytes[page + row_count_at + 2 * row + 1]) << 8)) & 0x1FFF;
          at = page + (end == 0 ? 0 : end - 1 - random() % std::min<std::size_t>(end, 12));
        }
      }
      bytes[at] = random() % 2 == 0 ? static_cast<char>(random()) : static_cast<char>(bytes[at] ^ (1 << (random() % 8)));
      what += " " + std::to_string(at);
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const std::string label = "mutation " + std::to_string(mutation) + " of " + name;
    bool read = false;
    std::string failure;
    std::map<std::string, std::string> differences;
    try {
      differences = BothRead(Judge(path, label, read, failure));
    } catch (const std::exception& error) {
      problems.push_back(label + " (bytes" + what + "): our reader failed outside its failure path: " + error.what());
      continue;
    }
    if (!failure.empty()) ++refused;
    if (!read) continue;
    ++both_read;
    // A difference listed for the fixture itself is the same one here, and
    // so are libmdb's misreading of a logical index whose name the mutation
    // changed and a catalog row the mutation damaged.
    for (const auto& [key, values] : differences) {
      if (listed.count(name + key.substr(label.size())) != 0) continue;
      const std::string kind = MutationDifference(key, values);
      if (listed.count(kMutations + kind) != 0) {
        met.insert(kMutations + kind);
      } else {
        problems.push_back("unlisted (bytes" + what + "): " + key + "\t" + values);
      }
    }
  }
  for (const auto& [key, reason] : listed) {
    if (met.count(key) == 0 && key.rfind(kMutations, 0) == 0) problems.push_back("stale: " + key);
  }
  std::cout << kMutationCount << " mutations: " << both_read << " read by both, " << refused << " refused by ours\n";
  for (const std::string& problem : problems) ADD_FAILURE() << problem;
}

}  // namespace
}  // namespace vorbaxen
