#include "lookup/mdb/row_search_rules.h"

namespace vorbaxen {

std::optional<std::string> CountShortfall(const ScanTally& tally, std::uint64_t counted, std::uint32_t file_pages,
                                          const std::function<bool(std::uint32_t)>& listed,
                                          const std::function<bool(std::uint32_t)>& holds_rows) {
  // The table's definition keeps its count of rows, and the scan met as
  // many, or the rows it met are not the table. This holds for every user
  // table of every file Access wrote that the tests hold (only two of its
  // own system tables, which no lookup reads, keep a count that is off); an
  // interrupted write that leaves the count off is damage like any other.
  if (tally.Rows == counted) return std::nullopt;
  std::string text = "counts " + std::to_string(counted) + " rows, the scan met " + std::to_string(tally.Rows);
  if (tally.Rows > counted) return text + "; the scan went past that count on page " + std::to_string(tally.PastCount);
  // A data page of the table that the map does not list holds rows the
  // scan could not meet. The pages the map lists, the scan has read
  // already; the others are looked at only now, as the file is damaged.
  for (std::uint32_t page = 1; page < file_pages; ++page) {
    if (listed(page) || !holds_rows(page)) continue;
    return text + "; page " + std::to_string(page) + " holds rows of the table that the map leaves out";
  }
  if (tally.FirstPassedOver == 0) return text;
  return text + "; page " + std::to_string(tally.FirstPassedOver) +
         " is the first with a row slot that the scan passes over";
}

bool ComparesWithNumber(JetType type) {
  switch (type) {
    case JetType::Byte: case JetType::Integer: case JetType::LongInteger: case JetType::Currency:
    case JetType::Single: case JetType::Double: case JetType::YesNo: case JetType::Decimal:
      return true;
    default:
      return false;
  }
}

RowPointer MovedRowTarget(const std::uint8_t* pointer) {
  return RowPointer{static_cast<std::uint32_t>(pointer[1] | pointer[2] << 8 | pointer[3] << 16), pointer[0]};
}

}  // namespace vorbaxen
