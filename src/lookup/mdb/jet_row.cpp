#include "lookup/mdb/jet_row.h"

#include "core/little_endian.h"
#include "core/run_failure.h"

namespace vorbaxen {

namespace {

// A moved row's slot holds the row pointer to its new place.
constexpr std::size_t kMovedRowPointerSize = 4;

// The table of variable-length offsets of a row, read from its end: the
// null mask last, the count of entries before it, the entries (the first
// nearest the count) before that, then one more entry, where the variable
// data ends. Jet 4 keeps each offset in two bytes. Jet 3 keeps one byte per
// offset and, for a row of 256 bytes or more, a jump table between the
// entries and their count: entry j of it is the first variable column whose
// offset lies 256 * (j + 1) or more into the row.
struct VariableOffsets {
  std::vector<std::size_t> Offsets;  // count + 1, relative to the row's start
  std::size_t TablesStart = 0;       // where the tables at the end begin, relative
};

VariableOffsets ReadVariableOffsets(JetVersion version, std::span<const std::uint8_t> row, std::size_t mask_size,
                                    const std::string& row_name) {
  auto damaged = [&](const std::string& why) { return RunFailure(row_name + " is damaged: " + why); };
  VariableOffsets result;
  const std::size_t size = row.size();
  if (version == JetVersion::Jet4) {
    if (size < mask_size + 2) throw damaged("it is too short for its count of variable-length columns");
    const std::size_t count_at = size - mask_size - 2;
    const std::size_t count = ReadLittle16(row.data() + count_at);
    if (2 * (count + 1) > count_at) throw damaged("its " + std::to_string(count) + " variable-length columns do not fit in it");
    result.TablesStart = count_at - 2 * (count + 1);
    for (std::size_t i = 0; i <= count; ++i) result.Offsets.push_back(ReadLittle16(row.data() + count_at - 2 * (i + 1)));
    return result;
  }
  if (size < mask_size + 1) throw damaged("it is too short for its count of variable-length columns");
  const std::size_t count_at = size - mask_size - 1;
  const std::size_t count = row[count_at];
  // The jump table's length follows from the row's length, so its last
  // entry is a dummy (0xFF) when the offsets themselves end below the last
  // 256-byte step: the entries cannot reach past the place of the last one.
  std::size_t jumps = (size - 1) / 256;
  if (jumps + count + 1 > count_at) throw damaged("its " + std::to_string(count) + " variable-length columns do not fit in it");
  const std::size_t first_entry = count_at - jumps - 1;
  const std::size_t last_entry = first_entry - count;
  if (last_entry / 256 < jumps) --jumps;
  result.TablesStart = last_entry;
  std::size_t jumps_used = 0;
  std::size_t previous_jump = 0;
  for (std::size_t j = 0; j < jumps; ++j) {
    const std::size_t column = row[count_at - 1 - j];
    if (column > count || column < previous_jump) throw damaged("its jump table names variable column " + std::to_string(column));
    previous_jump = column;
  }
  for (std::size_t i = 0; i <= count; ++i) {
    while (jumps_used < jumps && row[count_at - 1 - jumps_used] == i) ++jumps_used;
    result.Offsets.push_back(row[first_entry - i] + 256 * jumps_used);
  }
  return result;
}

}  // namespace

std::uint16_t CrackRow(const JetTable& table, JetVersion version, std::span<const std::uint8_t> page,
                       std::size_t start, std::size_t end, std::vector<CrackedField>& fields,
                       const std::string& row_name) {
  auto damaged = [&](const std::string& why) { return RunFailure(row_name + " is damaged: " + why); };
  if (start > end || end > page.size()) throw damaged("it does not lie within its page");
  const std::span<const std::uint8_t> row = page.subspan(start, end - start);
  const std::size_t count_size = version == JetVersion::Jet3 ? 1 : 2;
  if (row.size() < count_size) throw damaged("it is too short for its column count");
  const std::uint16_t columns = version == JetVersion::Jet3 ? row[0] : ReadLittle16(row.data());
  if (columns > table.RowColumns) {
    throw damaged("it holds " + std::to_string(columns) + " columns, more than the " +
                  std::to_string(table.RowColumns) + " its table's rows can hold");
  }
  const std::size_t mask_size = (std::size_t{columns} + 7) / 8;
  if (row.size() < count_size + mask_size) throw damaged("it is too short for its null mask");
  const std::uint8_t* mask = row.data() + row.size() - mask_size;

  VariableOffsets variable;
  variable.TablesStart = row.size() - mask_size;
  if (table.VariableColumns > 0) variable = ReadVariableOffsets(version, row, mask_size, row_name);
  // The variable data runs in the order of the entries, after the fixed
  // data and before the tables at the end.
  for (std::size_t i = 0; i < variable.Offsets.size(); ++i) {
    const std::size_t offset = variable.Offsets[i];
    if (offset < count_size || offset > variable.TablesStart || (i > 0 && offset < variable.Offsets[i - 1])) {
      throw damaged("its variable-length column " + std::to_string(i) + " lies at " + std::to_string(offset) +
                    ", outside the data of its " + std::to_string(row.size()) + " bytes");
    }
  }

  fields.assign(table.Columns.size(), CrackedField{});
  for (std::size_t i = 0; i < table.Columns.size(); ++i) {
    const JetColumn& column = table.Columns[i];
    CrackedField& field = fields[i];
    if (column.Number >= columns) {
      // Added after the row was written: the row has no bit for it.
      if (column.Type == JetType::YesNo) field.IsNull = false;
      continue;
    }
    field.Stored = true;
    const bool present = (mask[column.Number / 8] >> (column.Number % 8) & 1) != 0;
    if (column.Type == JetType::YesNo) {
      field.IsNull = false;
      field.Truth = present;
      continue;
    }
    if (!present) continue;
    if (column.Fixed()) {
      const std::size_t from = count_size + column.FixedOffset;
      const std::size_t to = from + column.Length;
      const std::size_t data_end = variable.Offsets.empty() ? variable.TablesStart : variable.Offsets.front();
      if (to > data_end) {
        throw damaged("its column " + column.Name + " of " + std::to_string(column.Length) + " bytes at " +
                      std::to_string(from) + " runs past its fixed data");
      }
      field.IsNull = false;
      field.Start = start + from;
      field.Size = column.Length;
      continue;
    }
    // A variable column that the row's table of offsets does not reach is
    // one the row does not hold: Null.
    if (std::size_t{column.VariableIndex} + 1 >= variable.Offsets.size()) continue;
    field.IsNull = false;
    field.Start = start + variable.Offsets[column.VariableIndex];
    field.Size = variable.Offsets[column.VariableIndex + 1] - variable.Offsets[column.VariableIndex];
  }
  return columns;
}

std::string RowName(const RowPointer& where, const std::string& table_name) {
  return "row " + std::to_string(where.Row) + " of page " + std::to_string(where.Page) + " of table " + table_name;
}

void ScanRows(JetFile& file, const JetTable& table, const std::function<bool(const LocatedRow&)>& visit,
              const std::function<void(const RunFailure&)>& unreadable) {
  const std::string referrer = "table " + table.Name;
  auto data_page = [&](std::uint32_t number) -> JetPage {
    JetPage page = file.Page(number, referrer);
    return IsDataPageOf(page->data(), table.DefinitionPage) ? page : nullptr;
  };
  // A slot whose bytes are not inside the page, after the slots.
  auto place_of = [&](const JetPage& page, RowPointer where) -> std::optional<RowSlot> {
    std::optional<RowSlot> slot = file.Slot(*page, where.Row);
    if (!slot) return std::nullopt;
    if (!slot->LiesInPage(page->size()) || slot->Start < slot->SlotsEnd) {
      throw RunFailure(RowName(where, table.Name) + " is damaged: its place on the page is invalid");
    }
    return slot;
  };
  for (std::uint32_t number : TablePages(file, table)) {
    JetPage page = data_page(number);
    if (page == nullptr) {
      throw RunFailure("the page map of table " + table.Name + " lists page " + std::to_string(number) +
                       ", which holds no rows of the table: the file is damaged");
    }
    const std::uint16_t rows = file.RowCount(*page).value_or(0);
    // Whether the scan goes on after this row.
    auto step = [&](std::uint16_t row) -> bool {
      LocatedRow located;
      located.Slot = RowPointer{number, row};
      located.Place = located.Slot;
      std::optional<RowSlot> slot = place_of(page, located.Slot);
      if (!slot) {
        throw RunFailure(RowName(located.Slot, table.Name) + " is damaged: its slot lies beyond the page's slots");
      }
      if (slot->SkippedByScan() || slot->End == slot->Start) return true;
      located.Page = page;
      located.Start = slot->Start;
      located.End = slot->End;
      if (slot->PointsToNewPlace()) {
        // One hop, as Access writes it: a pointer to another pointer, or to
        // a slot that holds nothing, is not a moved row.
        if (slot->End - slot->Start < kMovedRowPointerSize) {
          throw RunFailure(RowName(located.Slot, table.Name) +
                           " is damaged: it is marked as moved but too short to say where to");
        }
        const RowPointer target = DecodeRowPointer(ReadLittle32(page->data() + slot->Start));
        auto broken = [&](const std::string& why) {
          return RunFailure(RowName(located.Slot, table.Name) + " is marked as moved to row " +
                            std::to_string(target.Row) + " of page " + std::to_string(target.Page) + ", " + why +
                            ": the file is damaged");
        };
        JetPage target_page = data_page(target.Page);
        if (target_page == nullptr) throw broken("which holds no rows of the table");
        std::optional<RowSlot> target_slot = place_of(target_page, target);
        if (!target_slot) throw broken("which does not exist");
        if (target_slot->End == target_slot->Start || target_slot->PointsToNewPlace()) throw broken("which holds no row");
        located.Place = target;
        located.Page = target_page;
        located.Start = target_slot->Start;
        located.End = target_slot->End;
      }
      return visit(located);
    };
    for (std::uint16_t row = 0; row < rows; ++row) {
      try {
        if (!step(row)) return;
      } catch (const RunFailure& damage) {
        if (!unreadable) throw;
        unreadable(damage);
      }
    }
  }
}

}  // namespace vorbaxen
