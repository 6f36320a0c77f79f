#include "lookup/mdb/page_bounds.h"

#include <cstdio>
#include <string>
#include <vector>

#include "core/little_endian.h"
#include "core/run_failure.h"
#include "lookup/mdb/jet_page.h"

namespace vorbaxen {

namespace {

// For a page number within range whose read still failed or came up short.
[[noreturn]] void Unreadable(std::uint64_t page, const char* whose) {
  throw RunFailure(std::string(whose) + " refers to page " + std::to_string(page) +
                   ", which cannot be read: the file is damaged");
}

}  // namespace

std::uint32_t FilePages(MdbHandle* mdb, PartialPage partial) {
  // libmdb places its stream before every page it reads, so moving it here
  // leaves its reads as they were.
  std::FILE* stream = mdb->f == nullptr ? nullptr : mdb->f->stream;
  long size = -1;
  if (stream != nullptr && std::fseek(stream, 0, SEEK_END) == 0) size = std::ftell(stream);
  if (size < 0) throw RunFailure("the length of the database file cannot be read");
  return WholePages(static_cast<std::uint64_t>(size), static_cast<std::uint32_t>(mdb->fmt->pg_size), partial);
}

void ReadPageInFile(MdbHandle* mdb, std::uint64_t page, std::uint32_t file_pages, const char* whose) {
  RequirePageInFile(page, file_pages, whose);
  // libmdb returns the number of bytes read, so a partly read page is refused just like a failed
  // read.
  if (mdb_read_pg(mdb, static_cast<unsigned long>(page)) != mdb->fmt->pg_size) Unreadable(page, whose);
}

// Fills alt_pg_buf and leaves the page in the main buffer in place for a caller still using it.
void ReadAlternatePageInFile(MdbHandle* mdb, std::uint64_t page, std::uint32_t file_pages, const char* whose) {
  RequirePageInFile(page, file_pages, whose);
  if (mdb_read_alt_pg(mdb, static_cast<unsigned long>(page)) != mdb->fmt->pg_size) Unreadable(page, whose);
}

// A first_page of 0 skips the walk, leaves both maps 0 and so is reported as page 0 by the map
// check.
void CheckTableDefinition(MdbHandle* mdb, std::uint32_t first_page, std::uint32_t file_pages, const char* whose) {
  const MdbFormatConstants& format = *mdb->fmt;
  // Marks visited pages, so a chain that loops back raises instead of running forever.
  std::vector<bool> seen(file_pages, false);
  std::uint32_t usage_map = 0;
  std::uint32_t free_map = 0;
  for (std::uint32_t page = first_page; page != 0;) {
    ReadAlternatePageInFile(mdb, page, file_pages, whose);
    const unsigned char* bytes = mdb->alt_pg_buf;
    if (bytes[0] != kTableDefinitionPage || seen[page]) {
      throw RunFailure(std::string(whose) + " refers to page " + std::to_string(page) +
                       ", which is not a page of its definition: the file is damaged");
    }
    seen[page] = true;
    if (page == first_page) {
      // The map pointers stand on the first page alone and must be taken now, because the next
      // read overwrites the buffer.
      usage_map = ReadLittle32(bytes + format.tab_usage_map_offset);
      free_map = ReadLittle32(bytes + format.tab_free_map_offset);
    }
    page = ReadLittle32(bytes + kPageOwnerOffset);
  }
  // A map is named by its row: the page in the upper three bytes, the row
  // on it in the lowest. libmdb takes the map from whatever its buffer holds
  // when that page cannot be read.
  for (std::uint32_t map : {usage_map, free_map}) {
    ReadAlternatePageInFile(mdb, map >> 8, file_pages, whose);
    std::uint16_t rows = ReadLittle16(mdb->alt_pg_buf + format.row_count_offset);
    // Rows count from 0: the value 0x0C01 means row 1 of page 12, which needs a row count of at
    // least 2.
    if ((map & 0xFFu) >= rows) {
      throw RunFailure(std::string(whose) + " refers to row " + std::to_string(map & 0xFFu) + " of page " +
                       std::to_string(map >> 8) + " for its page map, which does not exist: the file is damaged");
    }
  }
}

}  // namespace vorbaxen
