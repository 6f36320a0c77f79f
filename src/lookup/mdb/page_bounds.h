#pragma once

// Every page the lookup reads is a page of the file. libmdb reads a page at
// or past the end of the file without a word: it leaves its buffer as it was,
// and some of its callers go on with what the buffer held before. A file cut
// short (a copy still in progress) then reads as a sound file with rows
// missing, and a lookup answers "not found" for a row that exists. So each
// reference is checked here before it is followed, and one that points past
// the end is damage.

#include <cstdint>
#include <string>
#include <vector>

#include "lookup/mdb/jet_page.h"
#include "lookup/mdb/libmdb.h"

namespace vorbaxen {

// The count of whole pages of the file libmdb holds open (WholePages), by
// its length as the open file has it now (not as it was before the open).
// Raises RunFailure when the length cannot be had.
std::uint32_t FilePages(MdbHandle* mdb, PartialPage partial);

// The page into libmdb's page buffer (mdb->pg_buf), or into its second one
// (mdb->alt_pg_buf), after the check above. Raises RunFailure when the page
// cannot be read whole.
void ReadPageInFile(MdbHandle* mdb, std::uint64_t page, std::uint32_t file_pages, const char* whose);
void ReadAlternatePageInFile(MdbHandle* mdb, std::uint64_t page, std::uint32_t file_pages, const char* whose);

// The pages of a table definition, starting at first_page and following its
// continuation pages, and the row that holds its usage map: each must be
// inside the file and of the right kind. whose names the table in a failure.
void CheckTableDefinition(MdbHandle* mdb, std::uint32_t first_page, std::uint32_t file_pages, const char* whose);

}  // namespace vorbaxen
