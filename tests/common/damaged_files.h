#pragma once

// The damaged files of tests/fixtures/corrupt, each with a key to look up and
// what the program's own reader of the file makes of it: the description the
// lookup fails with, or, where the damage leaves the table readable, none.
// Both systems hold that reader to these texts: Linux in
// tests/lookup/mdb/jet_report_database_test.cpp, Windows through its program
// in tests/win32/real_file_win32_test.cpp.

#include <cstdint>
#include <string>

namespace vorbaxen::testing {

struct DamagedFile {
  const char* Folder;  // under tests/fixtures
  std::int32_t RecNo;
  std::int32_t IfIndex;
  // The lookup's whole failure description, "<file>" standing for the
  // database file's path; nullptr where the row is found.
  const char* Description;
};

inline constexpr DamagedFile kDamagedFiles[] = {
    // Two rows of the catalog are damaged and passed over; table VLAN's page
    // map is damaged too.
    {"corrupt/bitflip", 12, 3,
     "the page map of table VLAN refers to page 448, beyond the end of the file (35 whole pages): the file is damaged"},
    {"corrupt/catalog-row-of-another-table", 12, 3, nullptr},
    {"corrupt/catalog-row-of-vlan", 12, 3,
     "the database file is damaged: table VLAN is not among the rows of its catalog (MSysObjects) that can be read, "
     "and 1 row cannot be read (the first: row 18 of page 14 of table MSysObjects is damaged: it holds 65535 columns, "
     "more than the 17 its table's rows can hold)"},
    {"corrupt/decimal-scale", 700, 1,
     "column VlanID is a Decimal of precision 18 and scale 29, beyond the 28 digits a Decimal holds: the table definition is damaged"},
    {"corrupt/empty", 12, 3, "<file> is not an Access database: it is shorter than the header of one"},
    {"corrupt/garbage", 12, 3, "<file> is not an Access database: its first page is not a Jet header"},
    {"corrupt/hang-tables", 12, 3,
     "the page map of table VLAN refers to page 14059, beyond the end of the file (35 whole pages): the file is damaged"},
    {"corrupt/header-only", 12, 3,
     "the catalog of the database refers to page 2, beyond the end of the file (1 whole page): the file is damaged"},
    {"corrupt/map-of-unknown-kind", 12, 3, nullptr},
    {"corrupt/map-page-not-usage-map", 12, 3,
     "the page map of table VLAN refers to page 29, which is no page of a usage map: the file is damaged"},
    {"corrupt/memo-chain-claims-less", 500, 3,
     "the memo of column IfDescr claims 129999 bytes, but 130000 are stored: the file is damaged"},
    {"corrupt/memo-claims-less", 500, 1,
     "the memo of column IfDescr claims 1001 bytes, but 1002 are stored: the file is damaged"},
    {"corrupt/memo-claims-more", 500, 4, "the memo of column IfDescr is cut short: 22 of 26 bytes found"},
    {"corrupt/memo-missing-long-value-row", 500, 1,
     "the memo of column IfDescr of table VLAN refers to row 1 of page 28, which the page does not hold: the file is damaged"},
    {"corrupt/memo-moved-long-value", 500, 1,
     "the memo of column IfDescr of table VLAN refers to row 0 of page 28, which holds no long value: the file is damaged"},
    {"corrupt/memo-no-long-value-page", 500, 1,
     "the memo of column IfDescr of table VLAN refers to row 0 of page 28, which is no long-value page: the file is damaged"},
    {"corrupt/moved-row-far", 0, 0,
     "table VLAN refers to page 65564, beyond the end of the file (59 whole pages): the file is damaged"},
    {"corrupt/moved-row-pointer-only", 0, 0, nullptr},
    {"corrupt/moved-row-to-missing-row", 0, 0,
     "row 2 of page 27 of table VLAN is marked as moved to row 1 of page 28, which does not exist: the file is damaged"},
    {"corrupt/moved-row-to-pointer", 0, 0,
     "row 2 of page 27 of table VLAN is marked as moved to row 0 of page 28, which holds no row: the file is damaged"},
    {"corrupt/prints-on-stdout", 12, 3,
     "the page map of table VLAN refers to page 9720, beyond the end of the file (35 whole pages): the file is damaged"},
    {"corrupt/segv-catalog", 12, 3,
     "the catalog of the database refers to row 78 of page 6 for its page map, which does not exist: the file is damaged"},
    {"corrupt/segv-index", 12, 3,
     "the database file is damaged: its length of 125471 bytes is not a whole number of 4096-byte pages"},
    {"corrupt/segv-rows", 12, 3,
     "the definition of table VLAN is damaged: its column names, from page 24 on, runs past its last page 24"},
    {"corrupt/short-row-count", 0, 0, nullptr},
    {"corrupt/truncated", 12, 3,
     "the catalog of the database refers to page 2, beyond the end of the file (2 whole pages): the file is damaged"},
};

// The description with "<file>" replaced by the file's path.
inline std::string DamageDescription(const DamagedFile& file, const std::string& database_file) {
  std::string text = file.Description;
  if (std::size_t at = text.find("<file>"); at != std::string::npos) text.replace(at, 6, database_file);
  return text;
}

}  // namespace vorbaxen::testing
