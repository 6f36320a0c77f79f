// The project's own reader of the file's structures: the header and what it
// refuses, the pages, the catalog, table definitions and their damage, and
// rows taken apart, on real files and on the three fixtures made for the
// structures the corpus lacks (see tests/fixtures/README.md).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "core/little_endian.h"
#include "core/run_failure.h"
#include "lookup/mdb/jet_file.h"
#include "lookup/mdb/jet_row.h"
#include "lookup/mdb/jet_table.h"
#include "lookup/mdb/jet_text.h"
#include "support/test_support.h"

namespace vorbaxen {
namespace {

using testing::FixturePath;
using testing::TempDir;

std::string Fixture(const std::string& name) { return FixturePath(name) + "/Reports.mdb"; }
const std::string kJet3File = std::string(VORBAXEN_FIXTURES) + "/access-corpus/V1997/testV1997.mdb";

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The failure text of what raises, or "" when nothing does.
std::string FailureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const RunFailure& error) {
    return error.what();
  }
  return "";
}

// ---- The header -----------------------------------------------------------

TEST(JetHeader, SoundFilesOfBothVersions) {
  struct Case {
    std::string path;
    JetVersion version;
    std::size_t page_size;
  } cases[] = {
      {kJet3File, JetVersion::Jet3, 2048},
      {Fixture("sample"), JetVersion::Jet4, 4096},
      {Fixture("format-2003"), JetVersion::Jet4, 4096},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.path);
    JetFile file(row.path);
    EXPECT_EQ(file.Version(), row.version);
    EXPECT_EQ(file.PageSize(), row.page_size);
    EXPECT_EQ(file.Header().CodePage, 1252);
    EXPECT_EQ(file.Header().SortOrder, 1033u);  // General, the sort order of English
    EXPECT_FALSE(file.Header().HasPassword);
    EXPECT_EQ(file.Header().EncodingKey, 0u);
    EXPECT_EQ(file.PageCount(), std::filesystem::file_size(row.path) / row.page_size);
  }
}

TEST(JetHeader, RefusesWhatTheReaderCannotGiveAndSaysWhich) {
  struct Case {
    const char* title;
    std::string file;
    std::function<void(std::vector<std::uint8_t>&)> patch_plain;  // on the unmasked header
    std::string expected;  // a part of the failure text; "" for none
  } cases[] = {
      {"a Jet 4 database password", Fixture("sample"), [](auto& plain) { plain[0x42] ^= 'a'; },
       "is protected by a database password"},
      {"a Jet 3 database password", kJet3File, [](auto& plain) { plain[0x42 + 19] ^= 'z'; },
       "is protected by a database password"},
      {"encoded pages", Fixture("sample"), [](auto& plain) { plain[0x3E] = 0x5A; },
       "is encoded (its pages are encrypted)"},
      {"Jet 3 texts in code page 1251", kJet3File, [](auto& plain) { plain[0x3C] = 0xE3; },
       "keeps its texts in code page 1251, which this reader does not decode"},
      {"Jet 4 keeps texts as UTF-16, whatever its code page", Fixture("sample"),
       [](auto& plain) { plain[0x3C] = 0xE3; }, ""},
      {"a later format", Fixture("sample"), [](auto& plain) { plain[0x14] = 2; },
       "is in a later Access format (version code 2)"},
      {"the later engine's name", Fixture("sample"),
       [](auto& plain) { std::copy_n("Standard ACE DB", 15, plain.begin() + 4); }, "is in a later Access format"},
      {"not a Jet header", Fixture("sample"), [](auto& plain) { plain[1] = 0; },
       "is not an Access database: its first page is not a Jet header"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.title);
    std::vector<std::uint8_t> bytes = ReadBytes(row.file);
    ASSERT_GE(bytes.size(), kHeaderBytes);
    const JetVersion version = bytes[0x14] == 0 ? JetVersion::Jet3 : JetVersion::Jet4;
    std::vector<std::uint8_t> plain(bytes.begin(), bytes.begin() + kHeaderBytes);
    ToggleHeaderMask(version, plain);
    row.patch_plain(plain);
    ToggleHeaderMask(version, plain);
    std::string failure = FailureOf([&] { RefuseUnreadable(DecodeJetHeader(plain, "Reports.mdb"), "Reports.mdb"); });
    if (row.expected.empty()) {
      EXPECT_EQ(failure, "");
    } else {
      EXPECT_NE(failure.find(row.expected), std::string::npos) << failure;
    }
  }
  EXPECT_EQ(FailureOf([] { DecodeJetHeader(std::vector<std::uint8_t>(100, 0), "Reports.mdb"); }),
            "Reports.mdb is not an Access database: it is shorter than the header of one");
  // The first 100 bytes of a real header: a database cut short.
  std::vector<std::uint8_t> cut = ReadBytes(FixturePath("sample") + "/Reports.mdb");
  cut.resize(100);
  EXPECT_EQ(FailureOf([&] { DecodeJetHeader(cut, "Reports.mdb"); }),
            "Reports.mdb is damaged: it ends within the header of an Access database, after 100 bytes");
}

// The fixture jet3-code-page-1251 is a Jet 3 file whose header names code
// page 1251. Read as 1252, the only code page this reader decodes, its texts
// would come out as other letters: the byte 0xC0 is the Cyrillic А there but
// À here. So the file is refused before any table is read.
TEST(JetHeader, AJet3FileInAnotherCodePageIsRefusedBeforeAnyTableIsRead) {
  const std::string path = Fixture("jet3-code-page-1251");
  EXPECT_NE(FailureOf([&] { JetFile file(path); }).find("keeps its texts in code page 1251"), std::string::npos);
  const std::uint8_t capital_a_in_1251 = 0xC0;
  EXPECT_EQ(DecodeJet3Text(std::span<const std::uint8_t>(&capital_a_in_1251, 1)), "\u00C0");
  // The same file with its header's code page as it was reads.
  std::vector<std::uint8_t> bytes = ReadBytes(path);
  bytes[0x3C] ^= (1252 & 0xFF) ^ (1251 & 0xFF);
  TempDir dir;
  WriteBytes(dir / "Reports.mdb", bytes);
  JetFile file(dir / "Reports.mdb");
  EXPECT_EQ(file.Header().CodePage, 1252);
}

// ---- Pages ------------------------------------------------------------------

TEST(JetFile, ReadsEachPageOnceForALookup) {
  JetFile file(Fixture("sample"));
  std::uint64_t reads_after_first = 0;
  for (int pass = 0; pass < 2; ++pass) {
    JetCatalog catalog(file);
    const CatalogEntry* vlan = catalog.FindTable("VLAN");
    ASSERT_NE(vlan, nullptr);
    JetTable table = ReadTableDefinition(file, vlan->DefinitionPage(), vlan->Name);
    std::size_t rows = 0;
    ScanRows(file, table, [&](const LocatedRow&) { return ++rows > 0; });
    EXPECT_EQ(rows, 57u);
    if (pass == 0) reads_after_first = file.PageReads();
  }
  // The catalog, its map, the definition, the table's map and data pages.
  EXPECT_GT(reads_after_first, 4u);
  EXPECT_LE(reads_after_first, JetFile::kCachedPages);
  EXPECT_EQ(file.PageReads(), reads_after_first);
}

TEST(JetFile, PagesOutsideTheFileAreDamage) {
  JetFile file(Fixture("sample"));
  const std::uint32_t pages = file.PageCount();
  EXPECT_EQ(FailureOf([&] { file.Page(0, "the index of table VLAN"); }),
            "the index of table VLAN refers to page 0, the file's header: the file is damaged");
  EXPECT_EQ(FailureOf([&] { file.Page(pages, "the index of table VLAN"); }),
            "the index of table VLAN refers to page " + std::to_string(pages) + ", beyond the end of the file (" +
                std::to_string(pages) + " whole pages): the file is damaged");
  EXPECT_EQ(FailureOf([&] { file.Page(pages - 1, "x"); }), "");
}

TEST(JetFile, ALengthThatIsNoWholeNumberOfPagesIsDamage) {
  TempDir dir;
  std::vector<std::uint8_t> bytes = ReadBytes(Fixture("sample"));
  bytes.resize(bytes.size() - 100);
  WriteBytes(dir / "Reports.mdb", bytes);
  EXPECT_NE(FailureOf([&] { JetFile file(dir / "Reports.mdb"); })
                .find("is not a whole number of 4096-byte pages"),
            std::string::npos);
  EXPECT_EQ(FailureOf([&] { JetFile file(dir / "missing.mdb"); }), "open: No such file or directory");
}

// ---- The catalog and table definitions ---------------------------------------

TEST(JetCatalog, UserTablesByNameInAnyCase) {
  JetFile file(Fixture("sample"));
  JetCatalog catalog(file);
  std::vector<std::string> names;
  for (const CatalogEntry* entry : catalog.UserTables()) names.push_back(entry->Name);
  EXPECT_EQ(names, (std::vector<std::string>{"VLAN", "Devices"}));
  const CatalogEntry* found = catalog.FindTable("vLaN");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->Name, "VLAN");
  EXPECT_EQ(found->DefinitionPage(), 24u);
  EXPECT_NE(catalog.FindTable("MSysObjects"), nullptr);  // a table, though not the user's
  EXPECT_EQ(catalog.FindTable("VLAN2"), nullptr);
}

// The fixtures corrupt/catalog-row-of-another-table and
// corrupt/catalog-row-of-vlan: the sample with the column count of one row
// of its catalog set to 65535, Devices' row (19 of page 14) in the first,
// VLAN's (18) in the second. A catalog that refused the whole file for one
// such row would lose the sound table VLAN of the first; one that passed
// over the row silently would call the second a database without a table
// VLAN, which it is not: its catalog is damaged.
TEST(JetCatalog, ARowThatCannotBeReadIsPassedOverAndNamedWhereItsTableIsSought) {
  struct Case {
    const char* fixture;
    const char* damaged_row;  // of page 14
    const char* found;        // the table among the rows that can be read
    const char* lost;         // the table of the damaged row
  } cases[] = {
      {"corrupt/catalog-row-of-another-table", "19", "VLAN", "Devices"},
      {"corrupt/catalog-row-of-vlan", "18", "Devices", "VLAN"},
  };
  JetFile sound(Fixture("sample"));
  JetCatalog sound_catalog(sound);
  EXPECT_EQ(sound_catalog.UnreadableRows(), 0u);
  EXPECT_EQ(FailureOf([&] { sound_catalog.RaiseTableNotFound("VLAN2"); }), "the database has no table VLAN2");
  for (const Case& row : cases) {
    SCOPED_TRACE(row.fixture);
    const std::string unreadable = std::string("row ") + row.damaged_row +
                                   " of page 14 of table MSysObjects is damaged: it holds 65535 columns, more than "
                                   "the 17 its table's rows can hold";
    JetFile file(Fixture(row.fixture));
    JetCatalog catalog(file);
    EXPECT_EQ(catalog.UnreadableRows(), 1u);
    EXPECT_EQ(catalog.FirstUnreadable(), unreadable);
    const CatalogEntry* found = catalog.FindTable(row.found);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->DefinitionPage(), sound_catalog.FindTable(row.found)->DefinitionPage());
    EXPECT_EQ(catalog.FindTable(row.lost), nullptr);
    EXPECT_EQ(FailureOf([&] { catalog.RaiseTableNotFound(row.lost); }),
              std::string("the database file is damaged: table ") + row.lost +
                  " is not among the rows of its catalog (MSysObjects) that can be read, and 1 row cannot be read "
                  "(the first: " + unreadable + ")");
  }
}

// Patches of the sample's definition of table VLAN (page 24, one page), and
// what each must be refused as.
TEST(JetTable, DamagedDefinitionsNameTheStructureThePageAndTheTable) {
  const std::vector<std::uint8_t> sound = ReadBytes(Fixture("sample"));
  constexpr std::size_t kDefinition = 24 * 4096;
  struct Case {
    const char* title;
    std::function<void(std::vector<std::uint8_t>&)> patch;
    std::string expected;
  } cases[] = {
      {"a column count beyond the definition",
       [](auto& bytes) { bytes[kDefinition + 45] = 0xFF, bytes[kDefinition + 46] = 0xFF; },
       "the definition of table VLAN is damaged: it claims 65535 columns, more than its pages from page 24 on can hold"},
      {"a real index count beyond the definition", [](auto& bytes) { bytes[kDefinition + 54] = 0x10; },
       "the definition of table VLAN is damaged: it claims 268435458 real indexes, more than its pages from page 24 on can hold"},
      {"a chain back to its own first page", [](auto& bytes) { bytes[kDefinition + 4] = 24; },
       "the definition of table VLAN refers to page 24, which is not a page of its definition: the file is damaged"},
      {"a chain to a data page", [](auto& bytes) { bytes[kDefinition + 4] = 1; },
       "the definition of table VLAN refers to page 1, which is not a page of its definition: the file is damaged"},
      {"a column beyond the columns a row can hold", [](auto& bytes) { bytes[kDefinition + 41] = 5; },
       "the definition of table VLAN is damaged: column IfDescr has number 5, beyond the 5 columns its rows can hold"},
      {"an index of a real index that is not there", [](auto& bytes) {
         // The logical index blocks follow the real ones; patch the first
         // one's real index number to 9.
         const std::size_t reals = ReadLittle32(bytes.data() + kDefinition + 51);
         const std::size_t columns = ReadLittle16(bytes.data() + kDefinition + 45);
         std::size_t at = kDefinition + 63 + 12 * reals + 25 * columns;
         for (std::size_t i = 0; i < columns; ++i) at += 2u + ReadLittle16(bytes.data() + at);
         at += 52 * reals;
         bytes[at + 8] = 9;
       },
       "names real index 9 of its"},
      {"a page map beyond the file", [](auto& bytes) { bytes[kDefinition + 58] = 0x7F; },
       "the definition of table VLAN refers to page 8323097, beyond the end of the file (35 whole pages)"},
      {"a page map that lists pages beyond the file", [](auto& bytes) {
         // The map of VLAN is a list of bitmap pages (kind 1); the first
         // one moves to page 5000.
         const RowPointer map = DecodeRowPointer(ReadLittle32(bytes.data() + kDefinition + 55));
         const std::span<const std::uint8_t> page(bytes.data() + map.Page * 4096, 4096);
         const std::optional<RowSlot> slot = ReadRowSlot(page, 12, map.Row);
         ASSERT_TRUE(slot.has_value());
         std::uint8_t* start = bytes.data() + map.Page * 4096 + slot->Start;
         ASSERT_EQ(start[0], 1);
         start[1] = 5000 & 0xFF, start[2] = 5000 >> 8, start[3] = 0, start[4] = 0;
       },
       "the page map of table VLAN refers to page 5000, beyond the end of the file (35 whole pages)"},
  };
  // A catalog entry whose Id names page 0 (found by fuzzing: the
  // definition then had no page at all).
  JetFile sample(Fixture("sample"));
  EXPECT_EQ(FailureOf([&] { ReadTableDefinition(sample, 0, "VLAN"); }),
            "the definition of table VLAN refers to page 0, the file's header: the file is damaged");
  TempDir dir;
  for (const Case& row : cases) {
    SCOPED_TRACE(row.title);
    std::vector<std::uint8_t> bytes = sound;
    row.patch(bytes);
    WriteBytes(dir / "Reports.mdb", bytes);
    JetFile file(dir / "Reports.mdb");
    std::string failure = FailureOf([&] {
      JetTable table = ReadTableDefinition(file, 24, "VLAN");
      ScanRows(file, table, [](const LocatedRow&) { return true; });
    });
    EXPECT_NE(failure.find(row.expected), std::string::npos) << failure;
  }
}

// ---- Rows ---------------------------------------------------------------------

// One table of two columns per case, and a row built byte by byte.
JetTable TableOf(std::vector<JetColumn> columns, std::uint16_t row_columns, std::uint16_t variable_columns) {
  JetTable table;
  table.Name = "T";
  table.Columns = std::move(columns);
  table.RowColumns = row_columns;
  table.VariableColumns = variable_columns;
  return table;
}

JetColumn Fixed(const char* name, JetType type, std::uint16_t number, std::uint16_t offset, std::uint16_t length) {
  JetColumn column;
  column.Name = name;
  column.Type = type;
  column.Number = number;
  column.FixedOffset = offset;
  column.Length = length;
  column.Flags = kColumnFixedLength;
  return column;
}

JetColumn Variable(const char* name, std::uint16_t number, std::uint16_t index) {
  JetColumn column;
  column.Name = name;
  column.Type = JetType::Text;
  column.Number = number;
  column.VariableIndex = index;
  return column;
}

TEST(JetRow, FieldsByTheRulesOfEachVersion) {
  // Jet 4: a Long at fixed offset 0, a Yes/No, a text; the row stores all
  // three columns (count 3), the text "ab" at 6..8; mask 0b111.
  const std::vector<std::uint8_t> jet4 = {3, 0, 0x2A, 0, 0, 0, 'a', 'b', 8, 0, 6, 0, 1, 0, 0b111};
  const JetTable table4 = TableOf({Fixed("N", JetType::LongInteger, 0, 0, 4), Fixed("B", JetType::YesNo, 1, 0, 0),
                                   Variable("S", 2, 0)},
                                  3, 1);
  std::vector<CrackedField> fields;
  EXPECT_EQ(CrackRow(table4, JetVersion::Jet4, jet4, 0, jet4.size(), fields, "row 0"), 3);
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_TRUE(fields[0].Stored && !fields[0].IsNull && fields[0].Start == 2 && fields[0].Size == 4);
  EXPECT_TRUE(fields[1].Stored && !fields[1].IsNull && fields[1].Truth);
  EXPECT_TRUE(fields[2].Stored && !fields[2].IsNull && fields[2].Start == 6 && fields[2].Size == 2);

  // The same table, a row written when it had only its first column: the
  // Yes/No and the text are not stored, and read as False and Null.
  const std::vector<std::uint8_t> short_row = {1, 0, 7, 0, 0, 0, 6, 0, 0, 0, 0b1};
  EXPECT_EQ(CrackRow(table4, JetVersion::Jet4, short_row, 0, short_row.size(), fields, "row 1"), 1);
  EXPECT_TRUE(fields[0].Stored && !fields[0].IsNull);
  EXPECT_TRUE(!fields[1].Stored && !fields[1].IsNull && !fields[1].Truth);
  EXPECT_TRUE(!fields[2].Stored && fields[2].IsNull);

  // A null bit clear: Null, whatever the offsets say.
  std::vector<std::uint8_t> null_text = jet4;
  null_text.back() = 0b011;
  CrackRow(table4, JetVersion::Jet4, null_text, 0, null_text.size(), fields, "row 2");
  EXPECT_TRUE(fields[2].Stored && fields[2].IsNull);

  // Damage: an offset past the offsets' own table, and more columns than the
  // table's rows can hold.
  std::vector<std::uint8_t> far = jet4;
  far[8] = 12;
  EXPECT_NE(FailureOf([&] { CrackRow(table4, JetVersion::Jet4, far, 0, far.size(), fields, "row 3 of page 9 of table T"); })
                .find("row 3 of page 9 of table T is damaged: its variable-length column 1 lies at 12"),
            std::string::npos);
  std::vector<std::uint8_t> wide = jet4;
  wide[0] = 4;
  EXPECT_NE(FailureOf([&] { CrackRow(table4, JetVersion::Jet4, wide, 0, wide.size(), fields, "row 4"); })
                .find("holds 4 columns, more than the 3"),
            std::string::npos);
}

// The fixture jet3-jump-table: the one row of MSP_PROJECTS, 538 bytes, its
// variable data ending at 502. Its jump table has two entries, since its
// length is counted from the row's size: the first says that variable
// column 1 is the first at 256 or beyond, the second is a dummy (0xFF), as
// no offset reaches 512. A reader that counted the entries from the offsets
// instead would find one, and take the dummy for the first offset: column 0
// would start at 255 instead of 145.
TEST(JetRow, AJet3RowWithARealJumpAndADummyOne) {
  JetFile file(Fixture("jet3-jump-table"));
  JetCatalog catalog(file);
  const CatalogEntry* entry = catalog.FindTable("MSP_PROJECTS");
  ASSERT_NE(entry, nullptr);
  JetTable table = ReadTableDefinition(file, entry->DefinitionPage(), entry->Name);
  std::vector<LocatedRow> rows;
  ScanRows(file, table, [&](const LocatedRow& row) { return rows.push_back(row), true; });
  ASSERT_EQ(rows.size(), 1u);
  const LocatedRow& row = rows[0];
  ASSERT_EQ(row.End - row.Start, 538u);
  const std::uint8_t* bytes = row.Page->data() + row.Start;
  const std::size_t count_at = 538 - 10 - 1;  // 74 columns: a mask of 10 bytes
  EXPECT_EQ(bytes[count_at - 1], 1);     // the real jump
  EXPECT_EQ(bytes[count_at - 2], 0xFF);  // the dummy

  std::vector<CrackedField> fields;
  CrackRow(table, file.Version(), *row.Page, row.Start, row.End, fields, "the row");
  auto field = [&](const std::string& name) {
    auto at = std::find_if(table.Columns.begin(), table.Columns.end(), [&](const JetColumn& c) { return c.Name == name; });
    return fields[static_cast<std::size_t>(at - table.Columns.begin())];
  };
  EXPECT_EQ(field("PROJ_NAME").Start - row.Start, 145u);
  EXPECT_EQ(field("PROJ_NAME").Size, 255u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(row.Page->data() + field("PROJ_NAME").Start) + 8, 247),
            std::string(247, 'X'));

  // Every other field holds the bytes it holds in the corpus file the
  // fixture was made from.
  JetFile original(std::string(VORBAXEN_FIXTURES) + "/access-corpus/V1997/test2V1997.mdb");
  JetTable original_table = ReadTableDefinition(original, entry->DefinitionPage(), entry->Name);
  std::vector<CrackedField> original_fields;
  ScanRows(original, original_table, [&](const LocatedRow& old) {
    CrackRow(original_table, original.Version(), *old.Page, old.Start, old.End, original_fields, "the old row");
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (table.Columns[i].Name == "PROJ_NAME") continue;
      SCOPED_TRACE(table.Columns[i].Name);
      EXPECT_EQ(fields[i].IsNull, original_fields[i].IsNull);
      EXPECT_EQ(fields[i].Truth, original_fields[i].Truth);
      EXPECT_TRUE(std::equal(row.Page->data() + fields[i].Start, row.Page->data() + fields[i].Start + fields[i].Size,
                             old.Page->data() + original_fields[i].Start,
                             old.Page->data() + original_fields[i].Start + original_fields[i].Size));
    }
    return true;
  });
}

// The fixture columns-out-of-order: the sample with the first two column
// definitions of VLAN (and their names) traded, so the definition lists
// RecNo (number 1) before ID (number 0). Columns are taken by their numbers,
// so every row reads as in the sample; a reader that took the place in the
// list for the number would read RecNo from ID's bytes and null bit.
TEST(JetRow, ColumnsListedOutOfNumberOrderAreTakenByTheirNumbers) {
  const std::vector<std::uint8_t> bytes = ReadBytes(Fixture("columns-out-of-order"));
  const std::size_t first_block = 24 * 4096 + 63 + 12 * ReadLittle32(bytes.data() + 24 * 4096 + 51);
  EXPECT_EQ(ReadLittle16(bytes.data() + first_block + 5), 1);       // RecNo's number, listed first
  EXPECT_EQ(ReadLittle16(bytes.data() + first_block + 25 + 5), 0);  // then ID's

  auto read_all = [](const std::string& path, std::vector<std::string>& names) {
    JetFile file(path);
    JetCatalog catalog(file);
    const CatalogEntry* vlan = catalog.FindTable("VLAN");
    JetTable table = ReadTableDefinition(file, vlan->DefinitionPage(), vlan->Name);
    for (const JetColumn& column : table.Columns) names.push_back(column.Name);
    std::vector<std::string> rows;
    std::vector<CrackedField> fields;
    ScanRows(file, table, [&](const LocatedRow& row) {
      CrackRow(table, file.Version(), *row.Page, row.Start, row.End, fields, "row");
      std::string text;
      for (const CrackedField& field : fields) {
        text += field.IsNull ? std::string("null") : std::string(row.Page->begin() + static_cast<std::ptrdiff_t>(field.Start),
                                                                 row.Page->begin() + static_cast<std::ptrdiff_t>(field.Start + field.Size));
        text += '|';
      }
      rows.push_back(text);
      return true;
    });
    return rows;
  };
  std::vector<std::string> names;
  std::vector<std::string> sample_names;
  std::vector<std::string> rows = read_all(Fixture("columns-out-of-order"), names);
  std::vector<std::string> sample_rows = read_all(Fixture("sample"), sample_names);
  EXPECT_EQ(names, sample_names);
  ASSERT_EQ(names[0], "ID");
  ASSERT_EQ(names[1], "RecNo");
  EXPECT_EQ(rows, sample_rows);
  EXPECT_EQ(rows.size(), 57u);
}

}  // namespace
}  // namespace vorbaxen
