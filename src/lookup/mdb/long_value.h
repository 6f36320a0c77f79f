#pragma once

// Memos as Jet stores them: a header in the row, the text inline after it or
// in rows of long-value pages, one row or a chain of them. Pure rules over
// whatever reads the file's pages.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace vorbaxen {

// Gives the whole page of that number after checking that it lies inside
// the file (referrer names what refers to it). The bytes stay valid until the
// next call.
using LongValuePageReader = std::function<std::span<const std::uint8_t>(std::uint32_t page, const std::string& referrer)>;

// The bytes that the long-value row named by pointer (page in the upper
// three bytes, row in the lowest) holds. The page must be a data page with
// the long-value signature where a table's pages name their table, and the
// row one of its live rows, lying between the page's row offsets and its
// end. Raises RunFailure naming referrer otherwise.
std::vector<std::uint8_t> LongValueRow(const LongValuePageReader& read_page, std::size_t row_count_offset,
                                       std::uint32_t pointer, const std::string& referrer);

// The stored bytes of a memo from its field in the row (header and, for an
// inline memo, the bytes after it), still to be decoded as text. Raises
// RunFailure naming the column (and the table, for a long-value row) for a
// memo that cannot be right.
std::vector<std::uint8_t> ReadMemoBytes(std::span<const std::uint8_t> field, const std::string& column_name,
                                        const std::string& table_name, const LongValuePageReader& read_page,
                                        std::size_t row_count_offset);

}  // namespace vorbaxen
