/*
 * Turns an index definition into a seek for rows by one or two Long Integer keys. A logical index
 * names its real index by position, and the real index gives the key columns and the page the tree
 * starts at. FindVlanKeyIndex chooses an index, and SeekJetIndexRows checks the one it is given
 * again before SeekIndexTree walks its pages. An index that does not fit gives null or nothing, so
 * the caller can tell it from a seek that ran.
 */
#include "lookup/mdb/jet_index_seek.h"

#include <string>
#include <string_view>

#include "core/text.h"
#include "lookup/report_database.h"

namespace vorbaxen {

namespace {

// A foreign key's logical index shares the real index of another one.
constexpr std::uint8_t kForeignKeyIndex = 2;
constexpr std::size_t kMaximumIndexColumns = 10;

// RealIndex is a position in RealIndexes and is checked before use: with two real indexes, a
// RealIndex of 2 gives null.
const JetRealIndex* RealIndexOf(const JetTable& table, const JetIndex& index) {
  if (index.RealIndex >= table.RealIndexes.size()) return nullptr;
  return &table.RealIndexes[index.RealIndex];
}

bool IsLongKey(const JetTable& table, const JetIndex& index, unsigned key) {
  const JetColumn* column = IndexKeyColumn(table, index, key);
  return column != nullptr && column->Type == JetType::LongInteger;
}

bool IsLongKey(const JetTable& table, const JetIndex& index, unsigned key, std::string_view name) {
  // The first test must stay first: it proves the column is not null before its Name is read.
  return IsLongKey(table, index, key) && EqualsIgnoringCase(IndexKeyColumn(table, index, key)->Name, name);
}

// Whether the index is one the seek can read: its own entries, and a count
// of key columns a definition can hold.
const JetRealIndex* SeekableIndex(const JetTable& table, const JetIndex& index) {
  const JetRealIndex* real = RealIndexOf(table, index);
  if (real == nullptr || index.Kind == kForeignKeyIndex || real->FirstPage == 0) return nullptr;
  if (real->Columns.empty() || real->Columns.size() > kMaximumIndexColumns) return nullptr;
  return real;
}

}  // namespace

const JetColumn* IndexKeyColumn(const JetTable& table, const JetIndex& index, unsigned key) {
  const JetRealIndex* real = RealIndexOf(table, index);
  if (real == nullptr || key >= real->Columns.size()) return nullptr;
  // The key holds a column's Number, which need not be its position in Columns, so the columns are
  // searched. A number that no column bears gives null.
  for (const JetColumn& column : table.Columns) {
    if (column.Number == real->Columns[key].ColumnNumber) return &column;
  }
  return nullptr;
}

const JetIndex* FindVlanKeyIndex(const JetTable& table, bool* covers_if_index) {
  const JetIndex* recno_only = nullptr;
  for (const JetIndex& index : table.Indexes) {
    const JetRealIndex* real = SeekableIndex(table, index);
    if (real == nullptr || !IsLongKey(table, index, 0, kRecNoColumn)) continue;
    // An index of RecNo alone is only remembered, since a later one may cover both columns. One of
    // RecNo and some column other than IfIndex serves neither role and is passed over.
    if (real->Columns.size() == 1) {
      if (recno_only == nullptr) recno_only = &index;
      continue;
    }
    if (IsLongKey(table, index, 1, kIfIndexColumn)) {
      if (covers_if_index != nullptr) *covers_if_index = true;
      return &index;
    }
  }
  if (covers_if_index != nullptr) *covers_if_index = false;
  return recno_only;
}

std::optional<std::vector<RowPointer>> SeekJetIndexRows(JetFile& file, const JetTable& table, const JetIndex& index,
                                                        std::span<const std::int32_t> key,
                                                        std::vector<IndexEntry>* neighbours,
                                                        std::vector<RowPointer>* named) {
  // Cleared before the checks, so that an early return leaves no entries of a former seek behind.
  if (neighbours != nullptr) neighbours->clear();
  if (named != nullptr) named->clear();
  const JetRealIndex* real = SeekableIndex(table, index);
  // The key may be shorter than the index but not longer: one value suits an index of two columns,
  // two values do not suit an index of one.
  if (real == nullptr || key.empty() || key.size() > 2 || real->Columns.size() < key.size()) return std::nullopt;
  for (unsigned column = 0; column < key.size(); ++column) {
    if (!IsLongKey(table, index, column)) return std::nullopt;
  }
  const std::string referrer = "the index of table " + table.Name;
  // The span handed to the seek points into this page, so it must outlive the call of the lambda.
  // The next read replaces it, and a span from an earlier read must not be used after that.
  JetPage held;
  const IndexPageReader read = [&](std::uint32_t page) {
    held = file.Page(page, referrer);
    return std::span<const std::uint8_t>(*held);
  };
  return SeekIndexTree(read, file.Layout(), table.DefinitionPage, file.PageCount(), real->FirstPage, key, referrer,
                       neighbours, named);
}

}  // namespace vorbaxen
