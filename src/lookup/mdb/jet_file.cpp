#include "lookup/mdb/jet_file.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "core/little_endian.h"
#include "core/run_failure.h"
#include "lookup/mdb/jet_text.h"

namespace vorbaxen {

namespace {

// Where the header keeps what the reader needs. From 0x18 on, 126 bytes in
// Jet 3 and 128 in Jet 4 are encoded with RC4 under one key that every file
// shares, so they are decoded before they are read.
constexpr std::uint8_t kMagic[4] = {0x00, 0x01, 0x00, 0x00};
constexpr std::size_t kEngineNameOffset = 0x04;
constexpr char kJetEngineName[] = "Standard Jet DB";
constexpr char kLaterEngineName[] = "Standard ACE DB";
constexpr std::size_t kVersionOffset = 0x14;
constexpr std::size_t kMaskedOffset = 0x18;
constexpr std::size_t kJet3MaskedSize = 126;
constexpr std::size_t kJet4MaskedSize = 128;
constexpr std::array<std::uint8_t, 4> kMaskKey = {0xC7, 0xDA, 0x39, 0x6B};
constexpr std::size_t kJet3SortOrderOffset = 0x3A;
constexpr std::size_t kCodePageOffset = 0x3C;
constexpr std::size_t kEncodingKeyOffset = 0x3E;
constexpr std::size_t kPasswordOffset = 0x42;
constexpr std::size_t kJet3PasswordSize = 20;
constexpr std::size_t kJet4PasswordSize = 40;
constexpr std::size_t kJet4SortOrderOffset = 0x6E;
// Jet 4 masks the password once more, with the whole days of the file's
// creation date (a Double at 0x72) as four little-endian bytes.
constexpr std::size_t kJet4CreationDateOffset = 0x72;

constexpr std::uint16_t kWesternCodePage = 1252;

// The RC4 stream cipher, which is all the header's mask is.
void Rc4(std::span<const std::uint8_t> key, std::span<std::uint8_t> bytes) {
  std::array<std::uint8_t, 256> state{};
  for (std::size_t i = 0; i < state.size(); ++i) state[i] = static_cast<std::uint8_t>(i);
  std::size_t j = 0;
  for (std::size_t i = 0; i < state.size(); ++i) {
    j = (j + state[i] + key[i % key.size()]) & 0xFF;
    std::swap(state[i], state[j]);
  }
  std::size_t x = 0;
  std::size_t y = 0;
  for (std::uint8_t& byte : bytes) {
    x = (x + 1) & 0xFF;
    y = (y + state[x]) & 0xFF;
    std::swap(state[x], state[y]);
    byte = static_cast<std::uint8_t>(byte ^ state[(state[x] + state[y]) & 0xFF]);
  }
}

[[noreturn]] void NotJet(const std::string& file, const std::string& why) {
  throw RunFailure(file + " is not an Access database: " + why);
}

}  // namespace

void ToggleHeaderMask(JetVersion version, std::span<std::uint8_t> start) {
  const std::size_t masked = version == JetVersion::Jet3 ? kJet3MaskedSize : kJet4MaskedSize;
  if (start.size() < kMaskedOffset + masked) return;
  Rc4(kMaskKey, start.subspan(kMaskedOffset, masked));
}

JetHeader DecodeJetHeader(std::span<const std::uint8_t> start, const std::string& file) {
  auto named = [&](const char* name) {
    return start.size() >= kEngineNameOffset + std::strlen(name) &&
           std::memcmp(start.data() + kEngineNameOffset, name, std::strlen(name)) == 0;
  };
  if (start.size() < kHeaderBytes) {
    // A file that begins as an Access database does was cut short; anything
    // else this short is no database at all.
    if (start.size() >= sizeof kMagic && std::memcmp(start.data(), kMagic, sizeof kMagic) == 0 &&
        (named(kJetEngineName) || named(kLaterEngineName))) {
      throw RunFailure(file + " is damaged: it ends within the header of an Access database, after " +
                       std::to_string(start.size()) + " bytes");
    }
    NotJet(file, "it is shorter than the header of one");
  }
  if (std::memcmp(start.data(), kMagic, sizeof kMagic) != 0 || !(named(kJetEngineName) || named(kLaterEngineName))) {
    NotJet(file, "its first page is not a Jet header");
  }
  const std::uint8_t code = start[kVersionOffset];
  if (named(kLaterEngineName) || code > 1) {
    throw RunFailure(file + " is in a later Access format (version code " + std::to_string(code) +
                     ") than the Jet 3 and Jet 4 files this reader reads");
  }
  JetHeader header;
  header.Version = code == 0 ? JetVersion::Jet3 : JetVersion::Jet4;
  std::array<std::uint8_t, kHeaderBytes> plain{};
  std::copy_n(start.begin(), kHeaderBytes, plain.begin());
  ToggleHeaderMask(header.Version, plain);

  header.CodePage = ReadLittle16(plain.data() + kCodePageOffset);
  header.EncodingKey = ReadLittle32(plain.data() + kEncodingKeyOffset);
  std::span<std::uint8_t> password;
  if (header.Version == JetVersion::Jet3) {
    header.SortOrder = ReadLittle16(plain.data() + kJet3SortOrderOffset);
    password = std::span<std::uint8_t>(plain.data() + kPasswordOffset, kJet3PasswordSize);
  } else {
    header.SortOrder = ReadLittle32(plain.data() + kJet4SortOrderOffset);
    password = std::span<std::uint8_t>(plain.data() + kPasswordOffset, kJet4PasswordSize);
    double created;
    std::memcpy(&created, plain.data() + kJet4CreationDateOffset, sizeof created);
    // A date that is no number of days leaves the password as it is: what
    // is set then shows as set.
    std::uint32_t days = 0;
    if (std::isfinite(created) && std::fabs(created) < 2147483648.0) {
      days = static_cast<std::uint32_t>(static_cast<std::int32_t>(created));
    }
    for (std::size_t i = 0; i < password.size(); ++i) {
      password[i] = static_cast<std::uint8_t>(password[i] ^ ((days >> (8 * (i % 4))) & 0xFF));
    }
  }
  header.HasPassword = std::any_of(password.begin(), password.end(), [](std::uint8_t byte) { return byte != 0; });
  return header;
}

void RefuseUnreadable(const JetHeader& header, const std::string& file) {
  if (header.HasPassword) {
    throw RunFailure("the database " + file + " is protected by a database password, which this reader does not give");
  }
  if (header.EncodingKey != 0) {
    throw RunFailure("the database " + file + " is encoded (its pages are encrypted), which this reader does not decode");
  }
  if (header.Version == JetVersion::Jet3 && header.CodePage != kWesternCodePage) {
    throw RunFailure("the database " + file + " keeps its texts in code page " + std::to_string(header.CodePage) +
                     ", which this reader does not decode (it reads Jet 3 texts in code page 1252 only)");
  }
}

JetFile::JetFile(const std::string& path, const std::function<void()>& once_opened)
    : path_(path), file_(platform::ReadOnlyFile::Open(path)) {
  std::array<std::uint8_t, kHeaderBytes> start{};
  std::size_t got = file_.ReadAt(0, start);
  header_ = DecodeJetHeader(std::span<const std::uint8_t>(start.data(), got), path_);
  RefuseUnreadable(header_, path_);
  layout_ = header_.Version == JetVersion::Jet3 ? &kJet3Layout : &kJet4Layout;
  // Measured before once_opened: the confined reader may read its file at
  // an offset from then on, and ask nothing else of it.
  const std::uint64_t size = file_.Size();
  if (once_opened) once_opened();
  page_count_ = WholePages(size, static_cast<std::uint32_t>(layout_->PageSize), PartialPage::Damage);
}

JetPage JetFile::Page(std::uint64_t number, const std::string& referrer) {
  RequirePageInFile(number, page_count_, referrer.c_str());
  const auto page = static_cast<std::uint32_t>(number);
  ++uses_;
  for (Cached& cached : cache_) {
    if (cached.Number == page) {
      cached.LastUse = uses_;
      return cached.Bytes;
    }
  }
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(layout_->PageSize);
  const std::size_t got = file_.ReadAt(std::uint64_t{page} * layout_->PageSize, *bytes);
  ++page_reads_;
  // The file was measured at the open: one that shrank since is cut short.
  if (got != bytes->size()) {
    throw RunFailure(referrer + " refers to page " + std::to_string(page) +
                     ", which cannot be read whole: the file is damaged or was cut short while it was read");
  }
  Cached entry{page, uses_, std::move(bytes)};
  if (cache_.size() < kCachedPages) {
    cache_.push_back(entry);
  } else {
    *std::min_element(cache_.begin(), cache_.end(),
                      [](const Cached& a, const Cached& b) { return a.LastUse < b.LastUse; }) = entry;
  }
  return entry.Bytes;
}

std::optional<std::uint16_t> JetFile::RowCount(std::span<const std::uint8_t> page) const {
  return ReadRowCount(page, layout_->DataRowCount);
}

std::string JetFile::Text(std::span<const std::uint8_t> bytes) const {
  return header_.Version == JetVersion::Jet3 ? DecodeJet3Text(bytes) : DecodeJet4Text(bytes);
}

}  // namespace vorbaxen
