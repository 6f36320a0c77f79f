// Databases that are missing, unreadable or damaged: each ends the lookup
// with a failure that says why, and none crashes, hangs, prints or changes
// the file.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <span>

#include "core/run_failure.h"
#include "lookup/column_conversion.h"
#include "lookup/isolation_linux/isolated_report_database.h"
#include "lookup/lookup_interface.h"
#include "lookup/table_rows.h"
#include "support/confined_reader.h"
#include "support/test_support.h"

namespace vorbaxen {
namespace {

using namespace testing;

std::string FixtureFile(const std::string& folder) { return FixturePath(folder) + "/Reports.mdb"; }

struct Outcome {
  bool found_record = false;
  std::string failure;
  RunContext context;
  InterfaceRecord record;
};

Outcome Lookup(const std::string& directory, const ReportDatabaseFactory& factory = CreateReportDatabase,
               std::int32_t rec_no = 12, std::int32_t if_index = 3) {
  Outcome outcome;
  RunArguments arguments{directory, "linkDown", rec_no, if_index};
  try {
    outcome.record = LookupInterface(arguments, outcome.context, factory);
    outcome.found_record = true;
  } catch (const RunFailure& failure) {
    outcome.failure = failure.what();
  }
  return outcome;
}

struct BadDatabase {
  const char* title;
  std::function<void(const TempDir&)> make;
  std::string failure;  // part of the description, or all of it where it holds <dir> for the directory
  bool fails_at_open;   // then the query text stays empty
};

std::function<void(const TempDir&)> Copy(const std::string& folder) {
  return [folder](const TempDir& dir) { CopyFile(FixtureFile(folder), dir / "Reports.mdb"); };
}

TEST(BadDatabase, EachEndsTheLookupWithADescriptionAndLeavesTheFileAlone) {
  const BadDatabase cases[] = {
      {"missing file", [](const TempDir&) {}, "Reports.mdb does not exist", true},
      {"directory in its place", [](const TempDir& dir) { mkdir((dir / "Reports.mdb").c_str(), 0755); },
       "Reports.mdb is a directory, not a database file", true},
      {"FIFO in its place", [](const TempDir& dir) { mkfifo((dir / "Reports.mdb").c_str(), 0644); },
       "is not a regular file", true},
      {"REPORTS.MDB a directory in its place", [](const TempDir& dir) { mkdir((dir / "REPORTS.MDB").c_str(), 0755); },
       "REPORTS.MDB is a directory, not a database file", true},
      {"reports.mdb a FIFO in its place", [](const TempDir& dir) { mkfifo((dir / "reports.mdb").c_str(), 0644); },
       "reports.mdb is not a regular file", true},
      {"two names that differ only in case",
       [](const TempDir& dir) {
         CopyFile(FixtureFile("sample"), dir / "reports.mdb");
         CopyFile(FixtureFile("sample"), dir / "REPORTS.MDB");
       },
       "Reports.mdb does not exist, and 2 entries of " , true},
      {"a name that only resembles it", [](const TempDir& dir) { CopyFile(FixtureFile("sample"), dir / "Reports.mdb.bak"); },
       "Reports.mdb does not exist", true},
      // The header is read before any page: an empty file has none.
      {"empty", Copy("corrupt/empty"), "is not an Access database: it is shorter than the header of one", true},
      {"truncated", Copy("corrupt/truncated"), "the catalog of the database refers to page 2, beyond the end of the file (2 whole pages)", true},
      {"header only", Copy("corrupt/header-only"), "the catalog of the database refers to page 2, beyond the end of the file (1 whole page)", true},
      {"garbage", Copy("corrupt/garbage"), "is not an Access database", true},
      // Two rows of the catalog are damaged, and so is the page map of table
      // VLAN, which the rest of the catalog finds.
      {"bit flips", Copy("corrupt/bitflip"),
       "the page map of table VLAN refers to page 448, beyond the end of the file (35 whole pages): the file is damaged",
       false},
      // Each of the next three follows a reference that leads nowhere; it
      // is stopped at the reference.
      {"the catalog's page map names a row that does not exist", Copy("corrupt/segv-catalog"),
       "the catalog of the database refers to row 78 of page 6 for its page map, which does not exist", true},
      // Its page map names a row that does not exist, and its definition is
      // damaged before that, where the column names are read.
      {"a definition of table VLAN whose column names run past its page", Copy("corrupt/segv-rows"),
       "the definition of table VLAN is damaged: its column names, from page 24 on, runs past its last page 24", false},
      {"a file cut short inside a page", Copy("corrupt/segv-index"),
       "its length of 125471 bytes is not a whole number of 4096-byte pages", true},
      {"a catalog row whose variable columns do not fit in it", Copy("corrupt/hang-tables"),
       "the page map of table VLAN refers to page 14059, beyond the end of the file (35 whole pages)", false},
      // A catalog row whose variable column lies outside it, passed over; the
      // page map of table VLAN is damaged too.
      {"a catalog row with a variable column outside it", Copy("corrupt/prints-on-stdout"),
       "the page map of table VLAN refers to page 9720, beyond the end of the file (35 whole pages): the file is damaged",
       false},
      // The catalog row of table VLAN cannot be read: the catalog is damaged,
      // and the database is not one without a table VLAN.
      {"the catalog row of table VLAN", Copy("corrupt/catalog-row-of-vlan"),
       "the database file is damaged: table VLAN is not among the rows of its catalog (MSysObjects) that can be read, "
       "and 1 row cannot be read (the first: row 18 of page 14 of table MSysObjects is damaged: it holds 65535 "
       "columns, more than the 17 its table's rows can hold)",
       false},
      {"no table VLAN", Copy("no-vlan-table"), "the database has no table VLAN", false},
      {"no key column", Copy("missing-key-column"), "table VLAN has no column IfIndex", false},
      {"no IfSpeed column", Copy("missing-column"), "the result has no column IfSpeed", false},
  };
  for (const BadDatabase& bad : cases) {
    SCOPED_TRACE(bad.title);
    TempDir dir;
    bad.make(dir);
    struct stat status {};
    bool regular = lstat((dir / "Reports.mdb").c_str(), &status) == 0 && S_ISREG(status.st_mode);
    std::string before = regular ? ReadFile(dir / "Reports.mdb") : "";

    Outcome outcome = Lookup(dir.path());

    EXPECT_FALSE(outcome.found_record);
    if (std::size_t at = bad.failure.find("<dir>"); at != std::string::npos) {
      EXPECT_EQ(outcome.failure, std::string(bad.failure).replace(at, 5, dir.path()));
    } else {
      EXPECT_NE(outcome.failure.find(bad.failure), std::string::npos) << outcome.failure;
    }
    EXPECT_EQ(outcome.context.DbConnString,
              "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + dir.path() + "\\Reports.mdb;Persist Security Info=False");
    EXPECT_EQ(outcome.context.SqlString.empty(), bad.fails_at_open) << outcome.context.SqlString;
    if (regular) {
      EXPECT_EQ(ReadFile(dir / "Reports.mdb"), before);
    }
  }
}

// A row of the catalog that cannot be read, not table VLAN's: the lookup
// reads past it and finds the row, as in the sound file.
TEST(BadDatabase, ACatalogRowThatCannotBeReadIsPassedOverWhereTheTableIsAmongTheRest) {
  Outcome damaged = Lookup(FixturePath("corrupt/catalog-row-of-another-table"));
  Outcome sound = Lookup(FixturePath("sample"));
  ASSERT_TRUE(damaged.found_record) << damaged.failure;
  ASSERT_TRUE(sound.found_record) << sound.failure;
  EXPECT_EQ(damaged.record, sound.record);
}

// As on Windows, whose file system ignores letter case, the one entry named
// like Reports.mdb serves; the connection text keeps the name it was given.
TEST(BadDatabase, TheOneFileNamedLikeReportsMdbInAnotherCaseServes) {
  for (const char* name : {"reports.mdb", "REPORTS.MDB", "rEpOrTs.MdB"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    CopyFile(FixtureFile("sample"), dir / name);
    Outcome outcome = Lookup(dir.path());
    EXPECT_TRUE(outcome.found_record) << outcome.failure;
    EXPECT_EQ(outcome.context.DbConnString,
              "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + dir.path() + "\\Reports.mdb;Persist Security Info=False");
  }
  TempDir dir;
  CopyFile(FixtureFile("sample"), dir / "reports.mdb");
  CopyFile(FixtureFile("sample"), dir / "REPORTS.MDB");
  Outcome two = Lookup(dir.path());
  EXPECT_EQ(two.failure, "the database file " + dir.path() + "/Reports.mdb does not exist, and 2 entries of " +
                             dir.path() + " differ from its name only in letter case (REPORTS.MDB, reports.mdb): " +
                             "which one is meant is unclear");
}

// A fixture damaged on purpose, the key looked up in it and what the lookup's
// failure says of the damage.
struct DamagedFile {
  const char* title;
  const char* folder;
  std::int32_t rec_no;
  std::int32_t if_index;
  const char* failure;  // part of the description
};

// Each lookup fails once the file is open, with the damage named.
void ExpectTheDamageNamed(std::span<const DamagedFile> files) {
  for (const DamagedFile& file : files) {
    SCOPED_TRACE(file.title);
    Outcome outcome = Lookup(FixturePath(file.folder), CreateReportDatabase, file.rec_no, file.if_index);
    EXPECT_FALSE(outcome.found_record);
    EXPECT_NE(outcome.failure.find(file.failure), std::string::npos) << outcome.failure;
    EXPECT_EQ(outcome.context.SqlString, "SELECT * FROM VLAN WHERE RecNo=" + std::to_string(file.rec_no) +
                                             " AND IfIndex=" + std::to_string(file.if_index));
  }
}

// One byte of a sound file changed inside what describes a value: the row is
// found, and reading it names the damage instead of giving a value.
TEST(BadDatabase, ChangedBytesInsideAValueAreNamedAsDamage) {
  const DamagedFile files[] = {
      // The scale byte of VlanID's column definition set to 29, beyond any Decimal.
      {"a Decimal scale of 29", "corrupt/decimal-scale", 700, 1,
       "column VlanID is a Decimal of precision 18 and scale 29, beyond the 28 digits a Decimal holds: the table "
       "definition is damaged"},
      // The inline memo of IfDescr claims 26 bytes where its field holds 22;
      // the four after them belong to the next value.
      {"an inline memo claiming more than its field holds", "corrupt/memo-claims-more", 500, 4,
       "the memo of column IfDescr is cut short: 22 of 26 bytes found"},
      // A memo whose long-value row, or chain of rows, holds one byte more
      // than its header claims: which of the two is right cannot be told.
      {"a single-page memo claiming less than its row holds", "corrupt/memo-claims-less", 500, 1,
       "the memo of column IfDescr claims 1001 bytes, but 1002 are stored: the file is damaged"},
      {"a memo in a chain of rows claiming less than they hold", "corrupt/memo-chain-claims-less", 500, 3,
       "the memo of column IfDescr claims 129999 bytes, but 130000 are stored: the file is damaged"},
  };
  ExpectTheDamageNamed(files);
}

// A few bytes of a sound file changed where the reader follows a reference:
// a moved row's pointer, the table's page map, a memo's long-value page. The
// reference is followed no further than what it leads to can be right, and
// the failure names what it found there. Each file is described, with the
// bytes changed, in tests/fixtures/README.md.
TEST(BadDatabase, AReferenceThatLeadsToTheWrongPlaceIsNamedAsDamage) {
  const DamagedFile files[] = {
      // The third byte of the page a row was moved to, 0 in the file, set to
      // 1: page 28 became page 65564. The key sought is in no row, so the
      // search passes the moved row.
      {"a moved row's page beyond the file by its third byte", "corrupt/moved-row-far", 0, 0,
       "table VLAN refers to page 65564, beyond the end of the file (59 whole pages): the file is damaged"},
      // The row number of the pointer, 0, set to 1: page 28 holds one row.
      {"a moved row's new place past the rows of its page", "corrupt/moved-row-to-missing-row", 0, 0,
       "row 2 of page 27 of table VLAN is marked as moved to row 1 of page 28, which does not exist: the file is "
       "damaged"},
      // The slot a row was moved to itself marked as a pointer to another place.
      {"a moved row's new place marked as moved itself", "corrupt/moved-row-to-pointer", 0, 0,
       "row 2 of page 27 of table VLAN is marked as moved to row 0 of page 28, which holds no row: the file is "
       "damaged"},
      // The page map names page 29 for its first stretch, which is no page of
      // usage bits any more.
      {"a bitmap page of the map that is no usage-map page", "corrupt/map-page-not-usage-map", 12, 3,
       "the page map of table VLAN refers to page 29, which is no page of a usage map: the file is damaged"},
      // The page a single-page memo names is a data page of table VLAN, not
      // of long values; its row still holds the memo's bytes.
      {"a memo's page without the long-value signature", "corrupt/memo-no-long-value-page", 500, 1,
       "the memo of column IfDescr of table VLAN refers to row 0 of page 28, which is no long-value page: the file is "
       "damaged"},
      // The row of the memo's pointer, 0, set to 1: its page holds one row.
      {"a memo's row past the rows of its long-value page", "corrupt/memo-missing-long-value-row", 500, 1,
       "the memo of column IfDescr of table VLAN refers to row 1 of page 28, which the page does not hold: the file "
       "is damaged"},
      // The memo's row on its long-value page marked as moved, its bytes unchanged.
      {"a memo's long-value row marked as moved", "corrupt/memo-moved-long-value", 500, 1,
       "the memo of column IfDescr of table VLAN refers to row 0 of page 28, which holds no long value: the file is "
       "damaged"},
  };
  ExpectTheDamageNamed(files);
}

// Every row of table VLAN as the whole-table read gives it, one text a row.
class KeepRowTexts final : public VlanRowVisitor {
 public:
  void Start(std::uint32_t, std::span<const std::string>) override {}
  void Row(std::span<const RowColumn> row) override {
    std::string text;
    for (const RowColumn& column : row) {
      text += column.Name + "=";
      if (column.Failure) {
        text += "failed: " + *column.Failure;
      } else if (std::holds_alternative<NullValue>(column.Value)) {
        text += "Null";
      } else {
        text += ColumnText(column.Value, column.Name);
      }
      text += " ";
    }
    rows.push_back(text);
  }
  std::vector<std::string> rows;
};

std::vector<std::string> EveryRow(const std::string& folder) {
  KeepRowTexts visitor;
  try {
    ReadEveryVlanRow("", FixtureFile(folder), visitor);
  } catch (const RunFailure& failure) {
    ADD_FAILURE() << "reading " << folder << " failed: " << failure.what();
  }
  return visitor.rows;
}

// Bytes changed where the table stays what it was, as Jet reads it: the file
// gives its original's rows, row for row, and the lookups give what they give
// there.
TEST(BadDatabase, AChangedFileThatHoldsTheSameTableReadsAsTheOriginal) {
  struct Case {
    const char* title;
    const char* folder;
    const char* original;
    std::vector<std::pair<std::int32_t, std::int32_t>> keys;  // looked up in both
  };
  const Case cases[] = {
      // The pointer of a moved row in a slot of exactly its four bytes, the
      // rows after it moved up to follow it.
      {"a moved row's pointer in a slot of its own size", "corrupt/moved-row-pointer-only",
       "access-made/short-rows-keys-jet4", {{0, 0}}},
      // A page map of a kind neither inline nor of bitmap pages, whose first
      // entry is zero: every page of the file is a candidate, and the data
      // pages of the table are those that name it.
      {"a page map of an unknown kind", "corrupt/map-of-unknown-kind", "sample", {{12, 3}, {12, 99}, {1, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const std::vector<std::string> rows = EveryRow(c.folder);
    const std::vector<std::string> original = EveryRow(c.original);
    ASSERT_EQ(rows.size(), original.size());
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i], original[i]) << "row " << i + 1;
    for (const auto& [rec_no, if_index] : c.keys) {
      SCOPED_TRACE(std::to_string(rec_no) + "/" + std::to_string(if_index));
      Outcome changed = Lookup(FixturePath(c.folder), CreateReportDatabase, rec_no, if_index);
      Outcome sound = Lookup(FixturePath(c.original), CreateReportDatabase, rec_no, if_index);
      EXPECT_EQ(changed.failure, "");
      EXPECT_EQ(changed.found_record, sound.found_record);
      EXPECT_TRUE(changed.record == sound.record) << changed.record.IfDescr << " against " << sound.record.IfDescr;
    }
  }
}

// The sixth row of the table stores four columns; its count changed to three
// (its variable columns' table still lists four). Jet reads a column at or
// beyond the count as one the row does not store: IfAlias, the fourth, is
// Null, and every other value is the original's.
TEST(BadDatabase, AColumnAtTheCountARowStoresIsNotStored) {
  std::vector<std::string> expected = EveryRow("access-made/short-rows-keys-jet4");
  ASSERT_EQ(expected.size(), 7u);
  const std::size_t at = expected[5].find("IfAlias=row6col3 ");
  ASSERT_NE(at, std::string::npos) << expected[5];
  expected[5].replace(at, 17, "IfAlias=Null ");
  const std::vector<std::string> rows = EveryRow("corrupt/short-row-count");
  ASSERT_EQ(rows.size(), expected.size());
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i], expected[i]) << "row " << i + 1;
}

TEST(BadDatabase, AnUnreadableFileFailsAtOpen) {
  // Root reads any file whatever its mode, so the lookup runs in a child
  // that has given up root for the unprivileged "nobody".
  bool as_root = geteuid() == 0;
  if (as_root && !IsRealRoot()) GTEST_SKIP() << "root in a user namespace reads every file and has no other user";
  TempDir dir;
  chmod(dir.path().c_str(), 0755);
  CopyFile(FixtureFile("sample"), dir / "Reports.mdb");
  chmod((dir / "Reports.mdb").c_str(), 0000);
  ChildOutcome child = RunInChild([&](int report) {
    if (as_root && (setgid(65534) != 0 || setuid(65534) != 0)) return 3;
    Outcome outcome = Lookup(dir.path());
    std::string text = (outcome.context.SqlString.empty() ? "empty|" : "full|") + outcome.failure;
    return write(report, text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 4;
  });
  ASSERT_EQ(child.exit_status, 0) << "could not give up root";
  const std::string& text = child.report;
  EXPECT_EQ(text, "empty|the database file " + dir.path() + "/Reports.mdb cannot be opened for reading: Permission denied");
}

// The earlier of the two limits bounds each call, and the failure names it.
TEST(BadDatabase, ACallBeyondItsTimeLimitIsStoppedAndReported) {
  using std::chrono::milliseconds;
  struct Case {
    const char* title;
    milliseconds call_limit;
    milliseconds total_limit;
    const char* failure;  // part of the description
  };
  const Case cases[] = {
      {"the call's limit comes first", milliseconds(1), milliseconds(20'000),
       "the database reader did not answer within 1 ms while"},
      {"the overall limit comes first", milliseconds(10'000), milliseconds(1),
       "the database reader went beyond its overall time limit of 1 ms while"},
  };
  TempDir dir;
  CopyFile(FixtureFile("cases"), dir / "Reports.mdb");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    ReaderOptions options;
    options.CallTimeLimit = c.call_limit;
    options.TotalTimeLimit = c.total_limit;
    Outcome outcome = Lookup(dir.path(), [&] { return CreateIsolatedReportDatabase(options); });
    EXPECT_FALSE(outcome.found_record);
    EXPECT_NE(outcome.failure.find(c.failure), std::string::npos) << outcome.failure;
  }
}

TEST(BadDatabase, AReaderShortOfMemoryIsAFailureNotACrash) {
  ReaderOptions options;
  options.MemoryLimitBytes = 64 << 10;
  Outcome outcome = Lookup(FixturePath("memo"), [&] { return CreateIsolatedReportDatabase(options); }, 500, 2);
  EXPECT_FALSE(outcome.found_record);
  EXPECT_NE(outcome.failure.find("database reader"), std::string::npos) << outcome.failure;
}

// A page of table VLAN zeroed, or written over with another of its pages:
// the page map or the index still names the page that held row 12/3, and
// what is there now cannot stand for it, so the lookup fails rather than
// answer that the row is not there.
TEST(BadDatabase, APageOfTheTableLostOrOverwrittenIsDamageNotAMissingRow) {
  constexpr std::size_t kPage = 4096;
  struct Case {
    const char* title;
    std::function<void(std::string&)> damage;
    std::string failure;
  };
  const Case cases[] = {
    {"the row's page zeroed", [](std::string& bytes) { std::fill_n(bytes.begin() + 30 * kPage, kPage, '\0'); },
     "the page map of table VLAN lists page 30, which holds no rows of the table: the file is damaged"},
    {"the row's page overwritten by another page of the table",
     [](std::string& bytes) { std::copy_n(bytes.begin() + 28 * kPage, kPage, bytes.begin() + 30 * kPage); },
     "the index of table VLAN names row 16 of page 30 for the key sought, but the row holds another key: the file is "
     "damaged"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.title);
    std::string bytes = ReadFile(FixtureFile("sample"));
    ASSERT_EQ(bytes.size(), 35 * kPage);
    row.damage(bytes);
    TempDir dir;
    WriteFile(dir / "Reports.mdb", bytes);
    Outcome outcome = Lookup(dir.path());
    EXPECT_FALSE(outcome.found_record);
    EXPECT_NE(outcome.failure.find(row.failure), std::string::npos) << outcome.failure;
  }
}

// No known file crashes the reader; a crash is made where one would come,
// right after the reader's confinement, before it parses the file.
TEST(BadDatabase, AReaderThatCrashesIsDescribedByItsSignal) {
  ReaderBody body = RunningInsideConfinement([] { raise(SIGSEGV); });
  Outcome outcome = Lookup(FixturePath("sample"), [&] { return CreateIsolatedReportDatabase(ReaderOptions{}, body); });
  EXPECT_FALSE(outcome.found_record);
  EXPECT_NE(outcome.failure.find("the database reader was killed by signal 11 (Segmentation fault) while opening"),
            std::string::npos)
      << outcome.failure;
}

TEST(BadDatabase, ThroughTheBinaryADamagedDatabaseEndsWithStatusTwoAndPrintsNothing) {
  VORBAXEN_ENTER_PRIVATE_NETWORK();
  UdpListener receiver(162);
  for (const char* folder : {"corrupt/segv-rows", "corrupt/hang-tables", "corrupt/segv-catalog", "corrupt/prints-on-stdout"}) {
    SCOPED_TRACE(folder);
    TempDir dir;
    std::string binary = InstallBinary(dir);
    ProcessResult result = RunProcess({binary, FixturePath(folder), "linkDown", "12", "3"});
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(receiver.Receive(std::chrono::milliseconds(50)));
    EXPECT_NE(ReadFile(dir / "debug2me.txt").find("DbConnString"), std::string::npos);
  }
}

TEST(BadDatabase, LibmdbSettingsInTheEnvironmentChangeNothing) {
  // libmdb, the reader of earlier releases, took these from the environment
  // (an empty part in MDBPATH made it loop on a missing file, MDBOPTS
  // switched on its debug printing); the reader of today takes nothing
  // from it.
  VORBAXEN_ENTER_PRIVATE_NETWORK();
  TempDir dir;
  std::string binary = InstallBinary(dir);
  TempDir empty;
  ProcessOptions options;
  options.set_environment = {{"MDBPATH", ":" + FixturePath("sample")}, {"MDBOPTS", "debug_all"},
                             {"MDBICONV", "ISO-8859-1"}, {"MDB_JET3_CHARSET", "CP1251"}};
  ProcessResult missing = RunProcess({binary, empty.path(), "linkDown", "12", "3"}, options);
  EXPECT_FALSE(missing.timed_out);
  EXPECT_EQ(missing.exit_status, 2);
  EXPECT_EQ(missing.out + missing.err, "");
  EXPECT_NE(ReadFile(dir / "debug2me.txt").find("Reports.mdb does not exist"), std::string::npos);
}

TEST(BadDatabase, AReaderLeftOpenEndsWithItsParent) {
  // Without a row the lookup leaves its reader open; the reader must still
  // not outlive the process that started it.
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  pid_t parent = fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    close(report[0]);
    Outcome outcome = Lookup(FixturePath("sample"), CreateReportDatabase, 12, 99);
    std::string children = ReadFile("/proc/self/task/" + std::to_string(getpid()) + "/children");
    std::string text = (outcome.found_record ? "found|" : "failed|") + children;
    ssize_t ignored = write(report[1], text.data(), text.size());
    static_cast<void>(ignored);
    _exit(0);
  }
  close(report[1]);
  std::string text;
  char buffer[256];
  ssize_t got;
  while ((got = read(report[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
  close(report[0]);
  waitpid(parent, nullptr, 0);
  ASSERT_EQ(text.rfind("found|", 0), 0u) << text;
  int reader = std::atoi(text.substr(6).c_str());
  ASSERT_GT(reader, 0) << "the lookup left no reader behind: " << text;
  bool gone = false;
  for (int attempt = 0; attempt < 200 && !gone; ++attempt) {
    std::string state = ReadFile("/proc/" + std::to_string(reader) + "/stat");
    gone = state.empty() || state.find(") Z") != std::string::npos;
    if (!gone) usleep(10000);
  }
  EXPECT_TRUE(gone) << "reader " << reader << " still runs";
}

TEST(BadDatabase, ASoundLookupLeavesTheFileUnchanged) {
  TempDir dir;
  CopyFile(FixtureFile("sample"), dir / "Reports.mdb");
  struct stat before {};
  stat((dir / "Reports.mdb").c_str(), &before);
  std::string bytes = ReadFile(dir / "Reports.mdb");
  EXPECT_TRUE(Lookup(dir.path(), CreateReportDatabase, 12, 3).found_record);
  EXPECT_TRUE(Lookup(dir.path(), CreateReportDatabase, 12, 99).found_record);
  struct stat after {};
  stat((dir / "Reports.mdb").c_str(), &after);
  EXPECT_EQ(ReadFile(dir / "Reports.mdb"), bytes);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

}  // namespace
}  // namespace vorbaxen
