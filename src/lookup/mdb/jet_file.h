#pragma once

// The one owner of an open Jet database file: its header, its pages (read at
// their offsets through the platform layer, each once per lookup), and the
// decoders of the structures every page kind shares. Nothing else of the
// reader reads the file.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lookup/mdb/jet_page.h"
#include "platform/platform.h"

namespace vorbaxen {

enum class JetVersion { Jet3, Jet4 };

// What the header page (page 0) says of the file.
struct JetHeader {
  JetVersion Version = JetVersion::Jet4;
  // The code page of Jet 3 texts (Jet 4 keeps texts as UTF-16).
  std::uint16_t CodePage = 0;
  // The sort order of texts: two bytes in Jet 3, four in Jet 4.
  std::uint32_t SortOrder = 0;
  // Not zero when every other page is encoded with a key derived from it.
  std::uint32_t EncodingKey = 0;
  // Whether a database password is set.
  bool HasPassword = false;
};

// The bytes the header decoding needs: the masked area ends at 0x98.
constexpr std::size_t kHeaderBytes = 0x98;

// The mask over the header's bytes from 0x18 on (RC4 under a key every file
// shares), applied in place to the first kHeaderBytes of the file. It is its
// own inverse: it turns the stored bytes into the plain ones and back.
void ToggleHeaderMask(JetVersion version, std::span<std::uint8_t> start);

// The header from the first kHeaderBytes (or more) of the file. Raises
// RunFailure when the bytes are not those of a Jet 3 or Jet 4 database;
// file names it.
JetHeader DecodeJetHeader(std::span<const std::uint8_t> start, const std::string& file);

// Raises RunFailure, saying which, for a file that needs what this reader
// cannot give: a database password, encoded pages, or Jet 3 texts in a code
// page other than the Western one (1252).
void RefuseUnreadable(const JetHeader& header, const std::string& file);

// A page of the file as read; it stays valid while it is held, whatever the
// cache keeps.
using JetPage = std::shared_ptr<const std::vector<std::uint8_t>>;

class JetFile {
 public:
  // The pages a lookup keeps: enough for the pages of one lookup (the
  // catalog, a definition, its map, an index path, a row and its memo).
  static constexpr std::size_t kCachedPages = 64;

  // Opens the file, reads its header and refuses what cannot be read (see
  // RefuseUnreadable); a length that is not a whole number of pages is
  // damage. once_opened, when given, runs as soon as the file is open, its
  // header read and its length measured, before any other page is read.
  explicit JetFile(const std::string& path, const std::function<void()>& once_opened = {});

  const std::string& Path() const { return path_; }
  const JetHeader& Header() const { return header_; }
  JetVersion Version() const { return header_.Version; }
  const PageLayout& Layout() const { return *layout_; }
  std::size_t PageSize() const { return layout_->PageSize; }
  std::uint32_t PageCount() const { return page_count_; }

  // The page, read from the file the first time it is asked for. referrer
  // names what refers to the page, for the failure that a page outside the
  // file (or page 0, the header) raises.
  JetPage Page(std::uint64_t number, const std::string& referrer);

  // How many pages were read from the file so far (for the tests and the
  // benchmarks: a lookup reads each page once).
  std::uint64_t PageReads() const { return page_reads_; }

  // The row count of a data page; nothing when it cannot be there.
  std::optional<std::uint16_t> RowCount(std::span<const std::uint8_t> page) const;
  // The slot of a row of a data page (see ReadRowSlot).
  std::optional<RowSlot> Slot(std::span<const std::uint8_t> page, std::size_t row) const {
    return ReadRowSlot(page, layout_->DataRowCount, row);
  }

  // A name or text as the file's version stores it: Jet 3 in its code page,
  // Jet 4 in UTF-16 (or its compressed form).
  std::string Text(std::span<const std::uint8_t> bytes) const;

 private:
  struct Cached {
    std::uint32_t Number = 0;
    std::uint64_t LastUse = 0;
    JetPage Bytes;
  };

  std::string path_;
  platform::ReadOnlyFile file_;
  JetHeader header_;
  const PageLayout* layout_ = nullptr;
  std::uint32_t page_count_ = 0;
  std::vector<Cached> cache_;
  std::uint64_t uses_ = 0;
  std::uint64_t page_reads_ = 0;
};

}  // namespace vorbaxen
