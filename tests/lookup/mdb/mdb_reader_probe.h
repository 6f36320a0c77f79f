#pragma once

// What the tests look at inside the libmdb reader: where the current row
// lives, whether the search went through the index, and how many pages it
// read. The program itself needs none of it.

#include <optional>

#include "lookup/mdb/mdb_reader.h"

namespace vorbaxen {

class MdbReaderProbe {
 public:
  explicit MdbReaderProbe(const MdbReader& reader) : reader_(reader) {}

  // Where the current row lives; nothing at the end of the result.
  std::optional<RowPointer> CurrentRow() const {
    if (reader_.at_end_) return std::nullopt;
    return reader_.row_;
  }

  // Whether the last Execute found its rows through an index.
  bool UsedIndex() const { return reader_.used_index_; }

  // Pages read from the file since the first call, which turns libmdb's
  // counting on.
  unsigned long PagesRead() const {
    if (reader_.mdb_ == nullptr) return 0;
    if (reader_.mdb_->stats == nullptr) mdb_stats_on(reader_.mdb_);
    return reader_.mdb_->stats->pg_reads;
  }

 private:
  const MdbReader& reader_;
};

}  // namespace vorbaxen
