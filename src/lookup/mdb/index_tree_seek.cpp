#include "lookup/mdb/index_tree_seek.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <string>

#include "core/little_endian.h"
#include "lookup/mdb/index_key.h"
#include "lookup/mdb/jet_page.h"

// The index pages are read by this program itself: keys of Long Integer
// columns need no collation, so a small reader of our own walks the tree.
// Everything it reads from the file is checked before use; whatever does not
// look like a well-formed index of Long Integer keys ends the seek with "no
// answer", and the caller scans the table.

namespace vorbaxen {

namespace {

constexpr std::size_t kLeafTrailerBytes = 4;  // 3-byte data page, 1-byte row
constexpr std::size_t kNodeTrailerBytes = 8;  // the same, then a 4-byte child page

// Far deeper than any tree a 2 GB file can hold, but a bound all the same.
constexpr int kMaximumDepth = 16;

struct Entry {
  std::uint16_t Start = 0;
  std::uint16_t End = 0;
};

struct IndexPage {
  std::uint32_t Number = 0;
  bool Leaf = false;
  std::uint32_t Previous = 0;
  std::uint32_t Next = 0;
  std::uint32_t Tail = 0;
  std::uint16_t PrefixLength = 0;
  std::vector<Entry> Entries;
  std::array<std::uint8_t, kLargestPageSize> Bytes{};
};

// One entry, decoded against the key sought.
struct DecodedEntry {
  int Order = 0;  // the entry's key against the key sought: <0, 0 (same leading columns), >0
  RowPointer Row;
  std::uint32_t Child = 0;  // node pages only
  std::vector<std::optional<std::int32_t>> Key;  // leaf pages only
};

class IndexReader {
 public:
  IndexReader(const IndexPageReader& read_page, const PageLayout& layout, std::uint32_t table_page,
              std::uint32_t page_count, std::span<const std::int32_t> key, const std::string& referrer,
              std::vector<IndexEntry>* neighbours, std::vector<RowPointer>* named)
      : read_page_(read_page),
        referrer_(referrer),
        layout_(layout),
        table_page_(table_page),
        page_count_(page_count),
        key_values_(key.begin(), key.end()),
        key_columns_(key.size()),
        neighbours_(neighbours),
        named_(named),
        visited_(page_count, false) {}
  IndexReader(const IndexReader&) = delete;
  IndexReader& operator=(const IndexReader&) = delete;

  std::optional<std::vector<RowPointer>> Seek(std::uint32_t root_page) {
    IndexPage page;
    std::uint32_t page_number = root_page;
    for (int depth = 0;; ++depth) {
      if (depth > kMaximumDepth || !Load(page_number, page)) return std::nullopt;
      if (depth == 0 && !EncodeKey(page)) return std::nullopt;
      if (page.Leaf) break;
      auto child = ChooseChild(page);
      if (!child) return std::nullopt;
      page_number = *child;
    }
    return CollectFromLeaves(page);
  }

 private:
  // Reads and checks one index page of this table. Each page is read at most
  // once per seek, which also ends any loop a damaged file could make.
  bool Load(std::uint32_t number, IndexPage& page) {
    if (number == 0) return false;
    RequirePageInFile(number, page_count_, referrer_.c_str());
    if (visited_[number]) return false;
    visited_[number] = true;
    if (!ReadPage(number, page.Bytes)) return false;
    const std::uint8_t* bytes = page.Bytes.data();
    if (bytes[0] != kIndexNodePage && bytes[0] != kIndexLeafPage) return false;
    if (bytes[1] != 0x01 || ReadLittle32(bytes + kPageOwnerOffset) != table_page_) return false;
    page.Number = number;
    page.Leaf = bytes[0] == kIndexLeafPage;
    page.Previous = ReadLittle32(bytes + layout_.Previous);
    page.Next = ReadLittle32(bytes + layout_.Next);
    page.Tail = ReadLittle32(bytes + layout_.Tail);
    page.PrefixLength = layout_.PrefixLengthBytes == 2 ? ReadLittle16(bytes + layout_.PrefixLength)
                                                       : bytes[layout_.PrefixLength];

    page.Entries.clear();
    std::size_t start = layout_.EntryArea;
    for (std::size_t bit = 0; bit < (layout_.EntryArea - layout_.EntryBitmap) * 8; ++bit) {
      if ((bytes[layout_.EntryBitmap + bit / 8] & (1u << (bit % 8))) == 0) continue;
      std::size_t end = layout_.EntryArea + bit;
      if (end <= start || end > layout_.PageSize) return false;
      page.Entries.push_back({static_cast<std::uint16_t>(start), static_cast<std::uint16_t>(end)});
      start = end;
    }
    if (!page.Entries.empty() &&
        page.PrefixLength > page.Entries.front().End - page.Entries.front().Start) {
      return false;
    }
    return true;
  }

  // The key sought in the index's own byte form, each column ascending or
  // descending as the first entry of the root page has it (a page's first
  // entry is stored whole). An index of no entries is read as ascending.
  bool EncodeKey(const IndexPage& root) {
    descending_.assign(key_columns_, false);
    if (!root.Entries.empty()) {
      const Entry& first = root.Entries.front();
      std::size_t position = first.Start;
      for (std::size_t column = 0; column < key_columns_; ++column) {
        if (position >= first.End) return false;
        std::uint8_t flag = root.Bytes[position];
        descending_[column] = flag == kDescendingValueFlag || flag == kDescendingNullFlag;
        position += (flag == kAscendingValueFlag || flag == kDescendingValueFlag) ? kLongKeyBytes : 1;
      }
    }
    key_.clear();
    for (std::size_t column = 0; column < key_columns_; ++column) {
      AppendLongKey(key_, key_values_[column], descending_[column]);
    }
    return true;
  }

  bool ReadPage(std::uint32_t number, std::array<std::uint8_t, kLargestPageSize>& into) {
    RequirePageInFile(number, page_count_, referrer_.c_str());
    std::span<const std::uint8_t> page = read_page_(number);
    if (page.size() < layout_.PageSize) return false;
    std::memcpy(into.data(), page.data(), layout_.PageSize);
    return true;
  }

  // Entries after the first leave out the bytes they share with the first
  // one; the whole entry is those shared bytes followed by what is stored.
  std::optional<DecodedEntry> Decode(const IndexPage& page, std::size_t which) {
    const Entry& entry = page.Entries[which];
    full_.clear();
    if (which > 0) {
      const std::uint8_t* first = page.Bytes.data() + page.Entries.front().Start;
      full_.insert(full_.end(), first, first + page.PrefixLength);
    }
    full_.insert(full_.end(), page.Bytes.data() + entry.Start, page.Bytes.data() + entry.End);

    std::size_t trailer = page.Leaf ? kLeafTrailerBytes : kNodeTrailerBytes;
    if (full_.size() <= trailer) return std::nullopt;
    std::span<const std::uint8_t> stored_key(full_.data(), full_.size() - trailer);
    if (!LooksLikeKey(stored_key)) return std::nullopt;

    DecodedEntry decoded;
    std::size_t common = std::min(stored_key.size(), key_.size());
    int order = std::memcmp(stored_key.data(), key_.data(), common);
    if (order == 0 && stored_key.size() < key_.size()) order = -1;
    decoded.Order = order;
    const std::uint8_t* pointer = full_.data() + stored_key.size();
    decoded.Row.Page = Big24(pointer);
    decoded.Row.Row = pointer[3];
    if (!page.Leaf) decoded.Child = Big32(pointer + 4);
    if (page.Leaf && neighbours_ != nullptr) {
      std::size_t position = 0;
      for (std::size_t column = 0; column < key_columns_; ++column) {
        decoded.Key.push_back(LongFromKey(stored_key, position, descending_[column]));
      }
    }
    return decoded;
  }

  // The leading key columns of an index over Long Integers: each a value
  // flag and four bytes, or a Null flag alone, of the column's direction.
  // Any other flag means a damaged page or an index not as expected.
  bool LooksLikeKey(std::span<const std::uint8_t> stored_key) const {
    std::size_t position = 0;
    for (std::size_t column = 0; column < key_columns_; ++column) {
      if (position >= stored_key.size()) return false;
      std::uint8_t flag = stored_key[position];
      if (flag == (descending_[column] ? kDescendingNullFlag : kAscendingNullFlag)) {
        position += 1;
      } else if (flag == (descending_[column] ? kDescendingValueFlag : kAscendingValueFlag)) {
        position += kLongKeyBytes;
        if (position > stored_key.size()) return false;
      } else {
        return false;
      }
    }
    return true;
  }

  // A node entry carries the last entry of its child's subtree; the node's
  // tail page holds whatever comes after its last entry. The first entry that
  // is not below the key leads to the first entry that may match.
  std::optional<std::uint32_t> ChooseChild(const IndexPage& page) {
    std::uint32_t last_child = 0;
    for (std::size_t i = 0; i < page.Entries.size(); ++i) {
      auto decoded = Decode(page, i);
      if (!decoded) return std::nullopt;
      if (decoded->Order >= 0) return decoded->Child;
      last_child = decoded->Child;
    }
    // Everything here is below the key: matching entries, if any, follow in
    // the tail subtree, or on leaves the tree does not list yet, which the
    // leaf walk reaches through the leaves' next links.
    if (page.Tail != 0) return page.Tail;
    if (last_child != 0) return last_child;
    return std::nullopt;
  }

  std::optional<std::vector<RowPointer>> CollectFromLeaves(IndexPage& page) {
    std::vector<RowPointer> rows;
    bool inside_matches = false;
    // The last entry below the key, for the neighbours of an empty answer.
    std::optional<IndexEntry> below;
    auto after = [&](const DecodedEntry* above) {
      if (neighbours_ != nullptr && rows.empty()) {
        neighbours_->clear();
        if (below) neighbours_->push_back(*below);
        if (above != nullptr) neighbours_->push_back(IndexEntry{above->Key, above->Row});
      }
      return Finish(std::move(rows));
    };
    for (;;) {
      for (std::size_t i = 0; i < page.Entries.size(); ++i) {
        auto decoded = Decode(page, i);
        if (!decoded) return std::nullopt;
        if (decoded->Order < 0) {
          if (inside_matches) return std::nullopt;  // entries out of order
          if (neighbours_ != nullptr) below = IndexEntry{decoded->Key, decoded->Row};
          continue;
        }
        if (decoded->Order > 0) return after(&*decoded);
        inside_matches = true;
        rows.push_back(decoded->Row);
        if (named_ != nullptr) named_->push_back(decoded->Row);
      }
      if (page.Next == 0) return after(nullptr);
      std::uint32_t current = page.Number;
      if (!Load(page.Next, page) || !page.Leaf || page.Previous != current) return std::nullopt;
    }
  }

  // Hands back the rows in table order, after checking that each one is a
  // live row on a data page of this table, as a scan would find it.
  std::optional<std::vector<RowPointer>> Finish(std::vector<RowPointer> rows) {
    std::sort(rows.begin(), rows.end());
    if (std::adjacent_find(rows.begin(), rows.end()) != rows.end()) return std::nullopt;
    std::uint32_t checked_page = 0;
    for (const RowPointer& row : rows) {
      if (row.Page == 0) return std::nullopt;
      RequirePageInFile(row.Page, page_count_, referrer_.c_str());
      if (row.Page != checked_page) {
        if (!ReadPage(row.Page, data_page_)) return std::nullopt;
        if (!IsDataPageOf(data_page_.data(), table_page_)) return std::nullopt;
        checked_page = row.Page;
      }
      std::optional<RowSlot> slot = ReadRowSlot(std::span<const std::uint8_t>(data_page_.data(), layout_.PageSize),
                                                layout_.DataRowCount, row.Row);
      if (!slot || slot->Flags != 0) return std::nullopt;
    }
    return rows;
  }

  const IndexPageReader& read_page_;
  std::string referrer_;
  const PageLayout& layout_;
  std::uint32_t table_page_;
  std::uint32_t page_count_;
  std::vector<std::int32_t> key_values_;
  std::size_t key_columns_;
  std::vector<bool> descending_;
  std::vector<std::uint8_t> key_;
  std::vector<IndexEntry>* neighbours_;
  std::vector<RowPointer>* named_;
  std::vector<bool> visited_;
  std::vector<std::uint8_t> full_;
  std::array<std::uint8_t, kLargestPageSize> data_page_{};
};

}  // namespace

std::optional<std::vector<RowPointer>> SeekIndexTree(const IndexPageReader& read_page, const PageLayout& layout,
                                                     std::uint32_t table_page, std::uint32_t page_count,
                                                     std::uint32_t root_page, std::span<const std::int32_t> key,
                                                     const std::string& referrer, std::vector<IndexEntry>* neighbours,
                                                     std::vector<RowPointer>* named) {
  IndexReader reader(read_page, layout, table_page, page_count, key, referrer, neighbours, named);
  return reader.Seek(root_page);
}

}  // namespace vorbaxen
