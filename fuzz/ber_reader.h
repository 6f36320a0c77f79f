/*
 * Reads one encoding from front to back. Each typed read goes through Next, which checks
 * identifier and length and moves position_ past the element, then judges the contents itself. The
 * first refusal sticks, and later reads on that Reader give nothing. A Reader from Enter has its
 * own position and error, so the caller checks it separately, and finds leftover octets by asking
 * AtEnd. The octets are viewed, not copied, so their buffer must outlive every Reader over it.
 */
#pragma once

// A small, strict reader of the Basic Encoding Rules, written for the trap
// harness apart from the project's encoder so that both do not share a
// mistake. Strict means: definite lengths in their shortest form, integers
// and sub-identifiers without redundant octets, and no octet left over inside
// a constructed element. Anything else is refused with a reason.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace fuzz::ber {

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> octets) : octets_(octets) {}

  bool AtEnd() const { return position_ == octets_.size(); }
  const std::string& Error() const { return error_; }
  bool Failed() const { return !error_.empty(); }

  // The contents of the next element, which must carry this identifier.
  std::optional<Reader> Enter(std::uint8_t tag) {
    auto contents = Next(tag);
    if (!contents) return std::nullopt;
    return Reader(*contents);
  }

  std::optional<std::int64_t> Integer(std::uint8_t tag = 0x02) {
    auto contents = Next(tag);
    if (!contents) return std::nullopt;
    if (contents->empty() || contents->size() > 8) return Refuse("integer of " + std::to_string(contents->size()) + " octets");
    if (contents->size() > 1) {
      const std::uint8_t first = (*contents)[0];
      const std::uint8_t second = (*contents)[1];
      // The first nine bits must not be all equal: 00 7F is refused because 7F alone says 127,
      // while 00 80 needs its zero octet to stay 128.
      if ((first == 0x00 && second < 0x80) || (first == 0xFF && second >= 0x80)) return Refuse("integer not in its fewest octets");
    }
    // Starting from all ones extends the sign: FF 7F becomes -129.
    std::uint64_t value = (*contents)[0] >= 0x80 ? ~std::uint64_t{0} : 0;
    for (std::uint8_t octet : *contents) value = (value << 8) | octet;
    return static_cast<std::int64_t>(value);
  }

  // An unsigned number under its own tag (TimeTicks): at most 32 bits, a
  // leading zero octet only where the next octet has its top bit set.
  std::optional<std::uint32_t> Unsigned(std::uint8_t tag) {
    auto contents = Next(tag);
    if (!contents) return std::nullopt;
    // The fifth octet leaves room for the leading zero, as in 00 FF FF FF FF for 4294967295; 01 00
    // 00 00 00 passes here and is caught by the 32-bit check below.
    if (contents->empty() || contents->size() > 5) return Refuse("unsigned of " + std::to_string(contents->size()) + " octets");
    if ((*contents)[0] >= 0x80) return Refuse("unsigned reads as negative");
    if (contents->size() > 1 && (*contents)[0] == 0x00 && (*contents)[1] < 0x80) return Refuse("unsigned not in its fewest octets");
    std::uint64_t value = 0;
    for (std::uint8_t octet : *contents) value = (value << 8) | octet;
    if (value > 0xFFFFFFFFu) return Refuse("unsigned beyond 32 bits");
    return static_cast<std::uint32_t>(value);
  }

  std::optional<std::string> OctetString(std::uint8_t tag = 0x04) {
    auto contents = Next(tag);
    if (!contents) return std::nullopt;
    return std::string(contents->begin(), contents->end());
  }

  std::optional<std::vector<std::uint32_t>> ObjectIdentifier() {
    auto contents = Next(0x06);
    if (!contents) return std::nullopt;
    if (contents->empty()) return Refuse("empty object identifier");
    std::vector<std::uint64_t> subidentifiers;
    std::uint64_t value = 0;
    bool fresh = true;
    for (std::uint8_t octet : *contents) {
      if (fresh && octet == 0x80) return Refuse("sub-identifier with a leading 0x80");
      // Tested before the shift, so value stays far below 64 bits however long the sub-identifier
      // runs; the exact 32-bit limit is applied to the arcs later.
      if (value > (std::uint64_t{1} << 36)) return Refuse("sub-identifier too large");
      // Seven bits per octet, the top bit meaning that more follow: 90 6C gives 16 * 128 + 108 =
      // 2156.
      value = (value << 7) | (octet & 0x7F);
      fresh = (octet & 0x80) == 0;
      if (fresh) {
        subidentifiers.push_back(value);
        value = 0;
      }
    }
    if (!fresh) return Refuse("object identifier ends inside a sub-identifier");
    std::vector<std::uint32_t> arcs;
    const std::uint64_t first = subidentifiers[0];
    // The first sub-identifier packs two arcs as 40 * top + second: 43 gives 1 and 3, 120 gives 2
    // and 40. Under top arc 2 the second may exceed 39, so everything from 80 up belongs there.
    const std::uint64_t top = first < 80 ? first / 40 : 2;
    arcs.push_back(static_cast<std::uint32_t>(top));
    const std::uint64_t second = first - top * 40;
    if (second > 0xFFFFFFFFu) return Refuse("second arc beyond 32 bits");
    arcs.push_back(static_cast<std::uint32_t>(second));
    for (std::size_t i = 1; i < subidentifiers.size(); ++i) {
      if (subidentifiers[i] > 0xFFFFFFFFu) return Refuse("arc beyond 32 bits");
      arcs.push_back(static_cast<std::uint32_t>(subidentifiers[i]));
    }
    return arcs;
  }

 private:
  // Keeps only the first reason. The octet counts from the start of this Reader's own contents,
  // and for a value refused after Next it is the one behind the element.
  std::nullopt_t Refuse(const std::string& reason) {
    if (error_.empty()) error_ = reason + " at octet " + std::to_string(position_);
    return std::nullopt;
  }

  // Identifier and length of the next element; its contents.
  std::optional<std::span<const std::uint8_t>> Next(std::uint8_t tag) {
    if (Failed()) return std::nullopt;
    const std::size_t start = position_;
    auto octet = [&]() -> std::optional<std::uint8_t> {
      if (position_ >= octets_.size()) return std::nullopt;
      return octets_[position_++];
    };
    auto identifier = octet();
    if (!identifier) return Refuse("missing element");
    if (*identifier != tag) {
      // Step back so that the reported octet is the identifier's own.
      position_ = start;
      return Refuse("identifier " + std::to_string(*identifier) + " where " + std::to_string(tag) + " belongs");
    }
    auto first = octet();
    if (!first) return Refuse("missing length");
    std::size_t length = 0;
    if (*first < 0x80) {
      length = *first;
    } else {
      const std::size_t count = *first & 0x7F;
      if (count == 0) return Refuse("indefinite length");
      // Four octets fit even a 32-bit size_t, so the shifts below lose nothing.
      if (count > 4) return Refuse("length of more than four octets");
      for (std::size_t i = 0; i < count; ++i) {
        auto next = octet();
        if (!next) return Refuse("length cut off");
        if (i == 0 && *next == 0) return Refuse("length with a leading zero octet");
        length = (length << 8) | *next;
      }
      // 81 05 is refused since 05 alone would do; 81 80, for 128, is the smallest long form taken.
      if (length < 0x80) return Refuse("long form for a short length");
    }
    // Compared by subtraction, which cannot wrap because position_ never passes the end; adding a
    // huge length to position_ could.
    if (length > octets_.size() - position_) return Refuse("contents run past their element");
    auto contents = octets_.subspan(position_, length);
    position_ += length;
    return contents;
  }

  std::span<const std::uint8_t> octets_;
  std::size_t position_ = 0;
  std::string error_;
};

}  // namespace fuzz::ber
