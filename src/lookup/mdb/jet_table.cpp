/*
 * Turns the pages of an Access file into what the row readers need: a table's definition, the
 * numbers of the pages that hold its rows, and the catalog's list of objects. A definition is
 * first joined from its chain of pages into one run of bytes, then read front to back with a
 * single moving position, so the reads must keep the stored order. The map pointer found there
 * leads to the table's pages. The catalog is itself a table, so it is read by the same steps: its
 * definition, then its rows through ScanRows and CrackRow. Structures that cannot be right raise
 * RunFailure, except that a damaged catalog row is only counted.
 */
#include "lookup/mdb/jet_table.h"

#include <algorithm>
#include <set>
#include <span>

#include "core/little_endian.h"
#include "core/run_failure.h"
#include "core/text.h"
#include "lookup/mdb/jet_row.h"

namespace vorbaxen {

namespace {

// Where the parts of a table definition lie, for each version. The counts
// and map pointers are offsets into the definition's first page; the blocks
// follow one another from BlocksStart on.
struct DefinitionLayout {
  std::size_t RowCount;
  // The bound for column numbers: ReadTableDefinition holds each column's number below it, and
  // CrackRow refuses a row that claims more columns.
  std::size_t RowColumns;
  std::size_t VariableColumns;
  std::size_t ColumnCount;
  std::size_t LogicalIndexCount;
  std::size_t RealIndexCount;
  std::size_t UsageMap;
  std::size_t FreeSpaceMap;
  std::size_t BlocksStart;
  std::size_t RealIndexInfoSize;  // a row count statistic for each real index
  // A column's block and the places in it.
  std::size_t ColumnSize;
  std::size_t ColumnNumber;
  std::size_t ColumnVariableIndex;
  std::size_t ColumnFlags;
  std::size_t ColumnFixedOffset;
  std::size_t ColumnLength;
  // The size of the length that stands before each name, not of the name itself.
  std::size_t NameLengthBytes;
  // A real index's block: its ten columns start after a lead-in.
  std::size_t RealIndexSize;
  // The map pointer and the first page are counted from here, while RealIndexFlags is counted from
  // the start of the block.
  std::size_t RealIndexColumns;
  std::size_t RealIndexFlags;
  // A logical index's block.
  std::size_t LogicalIndexSize;
  std::size_t LogicalIndexNumber;
};

// A real index's block here is 39 bytes: ten columns at 0, the map pointer at 30, the first page
// at 34 and the flags at 38.
constexpr DefinitionLayout kJet3Definition{
    .RowCount = 12, .RowColumns = 21, .VariableColumns = 23, .ColumnCount = 25, .LogicalIndexCount = 27,
    .RealIndexCount = 31, .UsageMap = 35, .FreeSpaceMap = 39, .BlocksStart = 43, .RealIndexInfoSize = 8,
    .ColumnSize = 18, .ColumnNumber = 1, .ColumnVariableIndex = 3, .ColumnFlags = 13, .ColumnFixedOffset = 14,
    .ColumnLength = 16, .NameLengthBytes = 1, .RealIndexSize = 39, .RealIndexColumns = 0, .RealIndexFlags = 38,
    .LogicalIndexSize = 20, .LogicalIndexNumber = 0};
// The four bytes of lead-in shift a real index's columns to 4, so its map pointer lies at 34 and
// its first page at 38. A logical index's number lies at 4 too, which puts its real index at 8 and
// its kind at 23 of 28 bytes.
constexpr DefinitionLayout kJet4Definition{
    .RowCount = 16, .RowColumns = 41, .VariableColumns = 43, .ColumnCount = 45, .LogicalIndexCount = 47,
    .RealIndexCount = 51, .UsageMap = 55, .FreeSpaceMap = 59, .BlocksStart = 63, .RealIndexInfoSize = 12,
    .ColumnSize = 25, .ColumnNumber = 5, .ColumnVariableIndex = 7, .ColumnFlags = 15, .ColumnFixedOffset = 21,
    .ColumnLength = 23, .NameLengthBytes = 2, .RealIndexSize = 52, .RealIndexColumns = 4, .RealIndexFlags = 46,
    .LogicalIndexSize = 28, .LogicalIndexNumber = 4};

// The places shared by both versions.
constexpr std::size_t kColumnType = 0;
constexpr std::size_t kColumnPrecision = 11;
constexpr std::size_t kColumnScale = 12;
// Each slot takes three bytes, so the ten fill the 30 bytes before the map pointer, used or not.
constexpr std::size_t kIndexColumnSlots = 10;
constexpr std::uint16_t kNoIndexColumn = 0xFFFF;
// Within a real index's block, counted from its ten columns: the pointer to
// its map, then the first page of its entries.
constexpr std::size_t kRealIndexUsageMapAfterColumns = 30;
constexpr std::size_t kRealIndexFirstPageAfterColumns = 34;
// Within a logical index's block, counted from its number: the real index's
// number, then, after the fields of a foreign key, its kind.
constexpr std::size_t kLogicalRealIndexAfterNumber = 4;
constexpr std::size_t kLogicalKindAfterNumber = 19;

// A continuation page of a definition holds the definition's bytes after its
// own header: the kind, a constant, two bytes, the next page's number.
constexpr std::size_t kContinuationHeader = 8;

// Every version other than Jet 3 gets the Jet 4 layout.
const DefinitionLayout& LayoutOf(JetVersion version) {
  return version == JetVersion::Jet3 ? kJet3Definition : kJet4Definition;
}

// The bytes of a definition over its chain of pages, read with a check of
// every length against what is there.
class DefinitionBytes {
 public:
  // Joins the chain into bytes_: the first page whole, each later page without its header. With
  // pages of 4096 bytes the second page's bytes begin at position 4096 and the third's at 8184,
  // since the second adds only 4088.
  DefinitionBytes(JetFile& file, std::uint32_t first_page, const std::string& referrer) : referrer_(referrer) {
    std::set<std::uint32_t> seen;
    // The first page is read whatever its number: page 0 is the header's.
    std::uint64_t page = first_page;
    do {
      JetPage bytes = file.Page(page, referrer_);
      // A page met twice would send the loop round for ever while bytes_ grows, so a repeat is
      // refused like a page of another kind.
      if ((*bytes)[0] != kTableDefinitionPage || !seen.insert(static_cast<std::uint32_t>(page)).second) {
        throw RunFailure(referrer_ + " refers to page " + std::to_string(page) +
                         ", which is not a page of its definition: the file is damaged");
      }
      // The first page keeps its header because the offsets of DefinitionLayout count from the
      // start of that page.
      const std::size_t from = pages_.empty() ? 0 : kContinuationHeader;
      starts_.push_back(bytes_.size());
      pages_.push_back(static_cast<std::uint32_t>(page));
      bytes_.insert(bytes_.end(), bytes->begin() + static_cast<std::ptrdiff_t>(from), bytes->end());
      // On a definition page this place holds the number of the next page of the chain, and 0 ends
      // it.
      page = ReadLittle32(bytes->data() + kPageOwnerOffset);
    } while (page != 0);
  }

  // In chain order and not empty: the constructor either adds the first page or raises.
  const std::vector<std::uint32_t>& Pages() const { return pages_; }

  // The count bytes at position, moving past them; raises when they run past
  // the definition's end.
  const std::uint8_t* Take(std::size_t& position, std::size_t count, const std::string& structure) const {
    // The position is checked first so that the subtraction cannot wrap below zero. With 100
    // bytes, position 96 and count 8, only 4 are left and the call raises, leaving the position
    // where it was.
    if (position > bytes_.size() || count > bytes_.size() - position) {
      throw RunFailure(referrer_ + " is damaged: " + structure + ", from page " + std::to_string(PageAt(position)) +
                       " on, runs past its last page " + std::to_string(pages_.back()));
    }
    // The pointer leads into bytes_, which does not change after construction, so it holds as long
    // as this object lives.
    const std::uint8_t* at = bytes_.data() + position;
    position += count;
    return at;
  }

  // Whether count blocks of size bytes fit after position: checked before
  // anything is reserved for them.
  void RequireBlocks(std::size_t position, std::uint64_t count, std::size_t size, const std::string& structure) const {
    // The product is taken in 64 bits, so a 32-bit count from the file times a block size cannot
    // overflow and slip through.
    if (position <= bytes_.size() && count * size <= bytes_.size() - position) return;
    throw RunFailure(referrer_ + " is damaged: it claims " + std::to_string(count) + " " + structure +
                     ", more than its pages from page " + std::to_string(PageAt(position)) + " on can hold");
  }

  [[noreturn]] void Damaged(const std::string& why) const {
    throw RunFailure(referrer_ + " is damaged: " + why);
  }

 private:
  // Finds the first start above the position and steps back one. With starts 0, 4096 and 8184,
  // position 5000 lies on the second page. The first start is 0, so there is a page to step back
  // to, and a position past the end gives the last page.
  std::uint32_t PageAt(std::size_t position) const {
    auto after = std::upper_bound(starts_.begin(), starts_.end(), position);
    return pages_[static_cast<std::size_t>(after - starts_.begin()) - 1];
  }

  std::string referrer_;
  std::vector<std::uint8_t> bytes_;
  std::vector<std::size_t> starts_;  // where each page's bytes begin
  // Runs parallel to starts_: entry i of both describes the same page.
  std::vector<std::uint32_t> pages_;
};

// Reads a length and then that many bytes, and leaves the position at the next name. The length
// counts stored bytes, not characters. Names vary in size, so they can only be read one after
// another from the first.
std::string ReadName(const DefinitionBytes& definition, const JetFile& file, std::size_t& position,
                     const DefinitionLayout& layout, const std::string& structure) {
  const std::uint8_t* length_bytes = definition.Take(position, layout.NameLengthBytes, structure);
  const std::size_t length = layout.NameLengthBytes == 1 ? length_bytes[0] : ReadLittle16(length_bytes);
  const std::uint8_t* name = definition.Take(position, length, structure);
  return ObjectName(file.Text(std::span<const std::uint8_t>(name, length)));
}

}  // namespace

// Cuts the text at its first zero character. Without one, find returns npos, the greatest size,
// and the minimum keeps the text whole.
std::string ObjectName(std::string text) {
  text.resize(std::min(text.size(), text.find('\0')));
  return text;
}

// The parts are taken in stored order: header, index statistics, column blocks, column names, real
// index blocks, logical index blocks, index names. Leaving one out or swapping two would make all
// later parts read from the wrong place. What the numbers refer to is checked at the end, and
// Columns comes back sorted by column number.
JetTable ReadTableDefinition(JetFile& file, std::uint32_t first_page, const std::string& table_name,
                             const std::string& definition_name) {
  JetTable table;
  table.Name = table_name;
  table.DefinitionName = definition_name.empty() ? "the definition of table " + table_name : definition_name;
  const DefinitionBytes definition(file, first_page, table.DefinitionName);
  const DefinitionLayout& layout = LayoutOf(file.Version());
  table.DefinitionPage = first_page;
  table.DefinitionPages = definition.Pages();

  std::size_t position = 0;
  const std::uint8_t* head = definition.Take(position, layout.BlocksStart, "its header");
  // The count the definition claims; nothing here compares it with the rows themselves.
  table.RowCount = ReadLittle32(head + layout.RowCount);
  table.RowColumns = ReadLittle16(head + layout.RowColumns);
  table.VariableColumns = ReadLittle16(head + layout.VariableColumns);
  const std::uint16_t column_count = ReadLittle16(head + layout.ColumnCount);
  const std::uint32_t logical_count = ReadLittle32(head + layout.LogicalIndexCount);
  const std::uint32_t real_count = ReadLittle32(head + layout.RealIndexCount);
  table.UsageMap = ReadLittle32(head + layout.UsageMap);
  table.FreeSpaceMap = ReadLittle32(head + layout.FreeSpaceMap);

  // The statistics and the blocks do not adjoin, but together they must fit in what is left: 64
  // bytes for each index in Jet 4. This bounds real_count before RealIndexes is sized by it
  // further down.
  definition.RequireBlocks(position, real_count, layout.RealIndexInfoSize + layout.RealIndexSize, "real indexes");
  // Taken only to move the position past the statistics.
  definition.Take(position, real_count * layout.RealIndexInfoSize, "its index statistics");

  definition.RequireBlocks(position, column_count, layout.ColumnSize, "columns");
  table.Columns.resize(column_count);
  for (JetColumn& column : table.Columns) {
    const std::uint8_t* block = definition.Take(position, layout.ColumnSize, "its column definitions");
    column.Type = static_cast<JetType>(block[kColumnType]);
    // The number, not the place in Columns, picks the column's bit in a row's null mask and is
    // what an index names.
    column.Number = ReadLittle16(block + layout.ColumnNumber);
    // The entry of a row's table of offsets where this column's data starts; the entry after it
    // marks the end.
    column.VariableIndex = ReadLittle16(block + layout.ColumnVariableIndex);
    column.Flags = block[layout.ColumnFlags];
    // Counted from the end of the row's own column count, which CrackRow adds: one byte in Jet 3,
    // two in Jet 4.
    column.FixedOffset = ReadLittle16(block + layout.ColumnFixedOffset);
    column.Length = ReadLittle16(block + layout.ColumnLength);
    column.Precision = block[kColumnPrecision];
    column.Scale = block[kColumnScale];
  }
  // The names follow all the blocks, in the order of the blocks, so this needs a loop of its own
  // and must run before the columns are sorted.
  for (JetColumn& column : table.Columns) column.Name = ReadName(definition, file, position, layout, "its column names");

  table.RealIndexes.resize(real_count);
  for (JetRealIndex& index : table.RealIndexes) {
    const std::uint8_t* block = definition.Take(position, layout.RealIndexSize, "its index definitions");
    const std::uint8_t* columns = block + layout.RealIndexColumns;
    // A slot is a two-byte column number and one byte of flag: slot 2 has its number at byte 6 and
    // its flag at byte 8. Unused slots are left out and the used ones keep their order.
    for (std::size_t slot = 0; slot < kIndexColumnSlots; ++slot) {
      const std::uint16_t number = ReadLittle16(columns + 3 * slot);
      if (number == kNoIndexColumn) continue;
      index.Columns.push_back(JetIndexColumn{number, columns[3 * slot + 2] != 0});
    }
    index.UsageMap = ReadLittle32(columns + kRealIndexUsageMapAfterColumns);
    index.FirstPage = ReadLittle32(columns + kRealIndexFirstPageAfterColumns);
    index.Flags = block[layout.RealIndexFlags];
  }

  // Only now does the position stand at these blocks, so the count is checked here and not with
  // the header.
  definition.RequireBlocks(position, logical_count, layout.LogicalIndexSize, "indexes");
  table.Indexes.resize(logical_count);
  for (JetIndex& index : table.Indexes) {
    const std::uint8_t* block = definition.Take(position, layout.LogicalIndexSize, "its logical index definitions");
    const std::uint8_t* numbered = block + layout.LogicalIndexNumber;
    index.Number = ReadLittle32(numbered);
    // The logical index names its real index by number; the two numbers
    // differ once a foreign key shares a real index with another index.
    index.RealIndex = ReadLittle32(numbered + kLogicalRealIndexAfterNumber);
    index.Kind = numbered[kLogicalKindAfterNumber];
  }
  for (JetIndex& index : table.Indexes) index.Name = ReadName(definition, file, position, layout, "its index names");

  // The checks of what the numbers refer to, now that the names can be told.
  std::sort(table.Columns.begin(), table.Columns.end(),
            [](const JetColumn& a, const JetColumn& b) { return a.Number < b.Number; });
  // After the sort equal numbers stand side by side, so comparing each column with the one before
  // finds every duplicate.
  for (std::size_t i = 0; i < table.Columns.size(); ++i) {
    const JetColumn& column = table.Columns[i];
    if (column.Number >= table.RowColumns) {
      definition.Damaged("column " + column.Name + " has number " + std::to_string(column.Number) +
                         ", beyond the " + std::to_string(table.RowColumns) + " columns its rows can hold");
    }
    if (i > 0 && table.Columns[i - 1].Number == column.Number) {
      definition.Damaged("columns " + table.Columns[i - 1].Name + " and " + column.Name + " have the same number " +
                         std::to_string(column.Number));
    }
  }
  // Column numbers may have gaps, so a number is looked up among the columns rather than held to
  // their count.
  for (const JetRealIndex& index : table.RealIndexes) {
    for (const JetIndexColumn& key : index.Columns) {
      bool known = std::any_of(table.Columns.begin(), table.Columns.end(),
                               [&](const JetColumn& column) { return column.Number == key.ColumnNumber; });
      if (!known) definition.Damaged("an index names column number " + std::to_string(key.ColumnNumber) + ", which it does not have");
    }
  }
  for (const JetIndex& index : table.Indexes) {
    // Real indexes are numbered from 0 by their place in RealIndexes: with three of them, 0 to 2
    // pass. After this check the number can be used as a subscript.
    if (index.RealIndex >= real_count) {
      definition.Damaged("index " + index.Name + " names real index " + std::to_string(index.RealIndex) + " of its " +
                         std::to_string(real_count));
    }
  }
  return table;
}

// Lists the pages the table's map gives it, in ascending order, which is the order ScanRows visits
// them in. The map is itself stored as a row on some page, and its first byte tells its kind.
std::vector<std::uint32_t> TablePages(JetFile& file, const JetTable& table) {
  const std::string referrer = "the page map of table " + table.Name;
  const RowPointer map = DecodeRowPointer(table.UsageMap);
  JetPage holder = file.Page(map.Page, table.DefinitionName);
  std::optional<RowSlot> slot = file.Slot(*holder, map.Row);
  // A start before the end of the slots would take slot entries for map bytes, and an empty row
  // has no kind byte to read below.
  if (!slot || !slot->LiesInPage(holder->size()) || slot->Start < slot->SlotsEnd || slot->End == slot->Start) {
    throw RunFailure(table.DefinitionName + " refers to row " + std::to_string(map.Row) + " of page " +
                     std::to_string(map.Page) + " for its page map, which does not exist: the file is damaged");
  }
  const std::span<const std::uint8_t> row(holder->data() + slot->Start, slot->End - slot->Start);
  std::vector<std::uint32_t> pages;
  // Bits count from the lowest of each byte. With first 100, a byte 2 of value 0x05 gives pages
  // 116 and 118.
  auto add_bits = [&](std::span<const std::uint8_t> bits, std::uint64_t first) {
    for (std::size_t i = 0; i < bits.size(); ++i) {
      for (unsigned bit = 0; bit < 8; ++bit) {
        if ((bits[i] >> bit & 1) == 0) continue;
        // Kept in 64 bits because first may lie near the top of 32 bits; the check against the
        // file must come before the number is narrowed.
        const std::uint64_t page = first + 8 * i + bit;
        RequirePageInFile(page, file.PageCount(), referrer.c_str());
        pages.push_back(static_cast<std::uint32_t>(page));
      }
    }
  };
  constexpr std::size_t kInlineHeader = 5;      // the kind, the first page mapped
  constexpr std::size_t kBitmapPageHeader = 4;  // of a page of kUsageMapPage
  switch (row[0]) {
    // The bits lie in the row itself, after the number of the first page they stand for. A row of
    // exactly five bytes lists no page.
    case 0:
      if (row.size() < kInlineHeader) throw RunFailure(referrer + " is cut short: the file is damaged");
      add_bits(row.subspan(kInlineHeader), ReadLittle32(row.data() + 1));
      break;
    case 1: {
      // Each bitmap page covers a fixed stretch of the file: with pages of 4096 bytes it is 4092 *
      // 8 = 32736 pages, so entry 1 starts at page 32736.
      const std::uint64_t per_page = (file.PageSize() - kBitmapPageHeader) * 8;
      // Only whole entries are read: a row of 69 bytes holds 17, and up to three bytes left over
      // are ignored.
      for (std::size_t entry = 0; 1 + 4 * entry + 4 <= row.size(); ++entry) {
        const std::uint32_t bitmap_page = ReadLittle32(row.data() + 1 + 4 * entry);
        // No bitmap page means no pages in this stretch; the entry still counts, so later entries
        // keep their own stretches.
        if (bitmap_page == 0) continue;
        JetPage bitmap = file.Page(bitmap_page, referrer);
        if ((*bitmap)[0] != kUsageMapPage) {
          throw RunFailure(referrer + " refers to page " + std::to_string(bitmap_page) +
                           ", which is not a page of a map: the file is damaged");
        }
        add_bits(std::span<const std::uint8_t>(*bitmap).subspan(kBitmapPageHeader), entry * per_page);
      }
      break;
    }
    default:
      // A map of a kind not known here is taken to list every page.
      for (std::uint32_t page = 1; page < file.PageCount(); ++page) pages.push_back(page);
      break;
  }
  return pages;
}

// One of the two flags is enough to rule a table out. FindTable does not ask this, so a system
// table can be found by name though UserTables leaves it out.
bool CatalogEntry::IsUserTable() const {
  // Access marks its own tables with either of two flags.
  constexpr std::uint32_t kSystemObject = 0x80000002u;
  return Type == kCatalogTable && (Flags & kSystemObject) == 0;
}

// Reads the whole catalog once into entries_, in scan order, and the lookups below answer from
// there without the file. Only damage to single rows is tolerated: a catalog page that holds no
// rows of the catalog, or a damaged definition, still ends the construction with RunFailure.
JetCatalog::JetCatalog(JetFile& file) {
  constexpr std::uint32_t kCatalogDefinitionPage = 2;
  const JetTable catalog = ReadTableDefinition(file, kCatalogDefinitionPage, "MSysObjects", "the catalog of the database");
  // Gives the place in catalog.Columns, which is also the place in the fields CrackRow fills, and
  // not the column's number. Name and type must both match, the name in exact case.
  auto place = [&](const char* name, JetType type) {
    for (std::size_t i = 0; i < catalog.Columns.size(); ++i) {
      if (catalog.Columns[i].Name == name && catalog.Columns[i].Type == type) return i;
    }
    throw RunFailure("the catalog of " + file.Path() + " has no column " + name + " of type " + TypeName(type) +
                     ": the file is damaged or not an Access database");
  };
  const std::size_t id = place("Id", JetType::LongInteger);
  const std::size_t parent = place("ParentId", JetType::LongInteger);
  const std::size_t name = place("Name", JetType::Text);
  const std::size_t type = place("Type", JetType::Integer);
  const std::size_t flags = place("Flags", JetType::LongInteger);
  // Shared by all rows: CrackRow fills it anew for each, so nothing from it may be kept past the
  // row.
  std::vector<CrackedField> fields;
  // A damaged row says nothing about the others: it is passed over, and a
  // search that does not find its table among the rest says so.
  ScanRows(
      file, catalog,
      [&](const LocatedRow& row) {
        CrackRow(catalog, file.Version(), *row.Page, row.Start, row.End, fields, RowName(row.Slot, catalog.Name));
        // Null for a field that is Null or not of the expected size, so the fixed-width reads
        // below cannot run past it. The pointer leads into the page, not into fields.
        auto bytes = [&](std::size_t column, std::size_t size) -> const std::uint8_t* {
          const CrackedField& field = fields[column];
          if (field.IsNull || field.Size != size) return nullptr;
          return row.Page->data() + field.Start;
        };
        CatalogEntry entry;
        const std::uint8_t* stored_id = bytes(id, 4);
        const std::uint8_t* stored_type = bytes(type, 2);
        // Every object has its number and its kind.
        if (stored_id == nullptr || stored_type == nullptr) {
          throw RunFailure(RowName(row.Slot, catalog.Name) + " is damaged: it holds no Id or no Type");
        }
        entry.Id = static_cast<std::int32_t>(ReadLittle32(stored_id));
        entry.Type = static_cast<std::int16_t>(ReadLittle16(stored_type));
        // The parent and the flags may be missing: the entry then keeps its defaults and the row
        // still counts as readable.
        if (const std::uint8_t* stored = bytes(parent, 4)) entry.ParentId = static_cast<std::int32_t>(ReadLittle32(stored));
        if (const std::uint8_t* stored = bytes(flags, 4)) entry.Flags = ReadLittle32(stored);
        if (!fields[name].IsNull) {
          entry.Name = ObjectName(
              file.Text(std::span<const std::uint8_t>(row.Page->data() + fields[name].Start, fields[name].Size)));
        }
        // Reached only when nothing above has raised, so a row either becomes an entry or is
        // counted as unreadable, not both.
        entries_.push_back(std::move(entry));
        return true;
      },
      [&](const RunFailure& damage) {
        // Counts each damaged row but keeps the text of the first alone, for RaiseTableNotFound.
        if (unreadable_rows_++ == 0) first_unreadable_ = damage.what();
      });
}

// Raises in either case. That the table does not exist is said only when every catalog row could
// be read; otherwise its entry may be among the unreadable ones, and the message gives their count
// and the first failure.
void JetCatalog::RaiseTableNotFound(const std::string& name) const {
  if (unreadable_rows_ == 0) throw RunFailure("the database has no table " + name);
  throw RunFailure("the database file is damaged: table " + name +
                   " is not among the rows of its catalog (MSysObjects) that can be read, and " +
                   std::to_string(unreadable_rows_) + (unreadable_rows_ == 1 ? " row" : " rows") +
                   " cannot be read (the first: " + first_unreadable_ + ")");
}

// The pointers lead into entries_ and must not outlive the catalog.
std::vector<const CatalogEntry*> JetCatalog::UserTables() const {
  std::vector<const CatalogEntry*> tables;
  for (const CatalogEntry& entry : entries_) {
    if (entry.IsUserTable()) tables.push_back(&entry);
  }
  return tables;
}

// The first match in scan order wins, and null means none. An entry of the same name but another
// Type is passed over.
const CatalogEntry* JetCatalog::FindTable(const std::string& name) const {
  for (const CatalogEntry& entry : entries_) {
    if (entry.Type == kCatalogTable && EqualsIgnoringCase(entry.Name, name)) return &entry;
  }
  return nullptr;
}

}  // namespace vorbaxen
