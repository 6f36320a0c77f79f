#pragma once

// The rules of the row search that hold whatever reads the rows: when a scan
// proves that the rows it met are the whole table, which key columns can be
// compared with the number sought, and where a moved row went.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "lookup/mdb/jet_page.h"
#include "lookup/mdb/value_decoding.h"

namespace vorbaxen {

// What a scan met: its live rows (a moved row once), the first page with a
// slot it passed over, and the page on which it went past the count of the
// table's definition (0 for none).
struct ScanTally {
  std::uint64_t Rows = 0;
  std::uint32_t FirstPassedOver = 0;
  std::uint32_t PastCount = 0;
};

// Nothing when the scan met as many rows as the table's definition counts;
// otherwise the two counts and the first page concerned, in words that
// follow "the definition of table T". listed tells whether the table's page
// map lists a page; holds_rows tells whether a page of the file is a data
// page of the table, and is asked only of pages the map leaves out.
std::optional<std::string> CountShortfall(const ScanTally& tally, std::uint64_t counted, std::uint32_t file_pages,
                                          const std::function<bool(std::uint32_t)>& listed,
                                          const std::function<bool(std::uint32_t)>& holds_rows);

// Whether a key column of this type can be compared with a number: the
// numbers, a Yes/No and a Decimal can.
bool ComparesWithNumber(JetType type);

// A slot that points to a row's new place holds the row's number there, then
// its page in three bytes: at least this many bytes.
constexpr std::size_t kMovedRowPointerSize = 4;
RowPointer MovedRowTarget(const std::uint8_t* pointer);

}  // namespace vorbaxen
