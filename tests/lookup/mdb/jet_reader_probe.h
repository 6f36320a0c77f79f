#pragma once

// What the tests look at inside JetReader: where the current row lives,
// whether the search went through the index, and how many pages it read.
// The program itself needs none of it.

#include <cstdint>
#include <optional>

#include "lookup/mdb/jet_reader.h"

namespace vorbaxen {

class JetReaderProbe {
 public:
  explicit JetReaderProbe(const JetReader& reader) : reader_(reader) {}

  // Where the current row lives; nothing at the end of the result.
  std::optional<RowPointer> CurrentRow() const {
    if (reader_.at_end_) return std::nullopt;
    return reader_.row_;
  }

  // Whether the last Execute found its rows through an index.
  bool UsedIndex() const { return reader_.used_index_; }

  // Pages read from the file since it was opened.
  std::uint64_t PagesRead() const { return reader_.file_ == nullptr ? 0 : reader_.file_->PageReads(); }

 private:
  const JetReader& reader_;
};

}  // namespace vorbaxen
