#pragma once

// The few Basic Encoding Rules that an SNMP version-1 trap needs, written and
// read. An element tree is built first; its encoding is then measured and
// written once into a buffer of exactly that size. Lengths are definite, in
// their shortest form, and the reader takes them in that form only, so that
// what it reads measures as what was written.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vorbaxen::ber {

// Identifier octets used by the trap.
inline constexpr std::uint8_t kTagInteger = 0x02;
inline constexpr std::uint8_t kTagOctetString = 0x04;
inline constexpr std::uint8_t kTagObjectIdentifier = 0x06;
inline constexpr std::uint8_t kTagSequence = 0x30;
inline constexpr std::uint8_t kTagIpAddress = 0x40;  // [APPLICATION 0], primitive
inline constexpr std::uint8_t kTagTimeTicks = 0x43;  // [APPLICATION 3], primitive
inline constexpr std::uint8_t kTagTrapPdu = 0xA4;    // [4], constructed

class Element {
 public:
  // In the fewest two's-complement octets.
  static Element Integer(std::int64_t value);
  // An unsigned number under its own tag: as few octets as keep it from
  // reading as negative, so the top values take a leading zero octet.
  static Element Unsigned(std::uint8_t tag, std::uint32_t value);
  static Element TimeTicks(std::uint32_t hundredths) { return Unsigned(kTagTimeTicks, hundredths); }
  static Element OctetString(std::string_view octets);
  // An octet string known only by its size, standing for one too long to be
  // held: a tree that holds it is measured at its whole size, but refuses to
  // be encoded.
  static Element OctetStringWithoutContents(std::size_t whole_size);
  // Raises RunFailure unless IsEncodableObjectIdentifier(arcs).
  static Element ObjectIdentifier(std::span<const std::uint32_t> arcs);
  // An object identifier from the contents octets that EncodeArcs and
  // AppendArc wrote, which are taken as they are.
  static Element ObjectIdentifierContents(std::span<const std::uint8_t> contents);
  static Element IpAddress(const std::array<std::uint8_t, 4>& octets);
  static Element Sequence(std::vector<Element> elements) { return Constructed(kTagSequence, std::move(elements)); }
  static Element Constructed(std::uint8_t tag, std::vector<Element> elements);

  // Identifier, length and contents octets together.
  std::size_t EncodedSize() const;
  // Raises RunFailure for a tree that holds an octet string without its
  // contents.
  std::vector<std::uint8_t> Encode() const;

 private:
  Element(std::uint8_t tag, std::vector<std::uint8_t> contents, std::vector<Element> elements);
  Element(std::uint8_t tag, std::size_t whole_contents_size);
  std::size_t ContentsSize() const { return contents_size_; }
  std::uint8_t* WriteTo(std::uint8_t* out) const;

  std::uint8_t tag_;
  std::vector<std::uint8_t> contents_;  // primitive elements
  std::vector<Element> elements_;       // constructed elements
  // Measured once: the writing of an element asks for it at every level.
  std::size_t contents_size_ = 0;
  // Whether this element or one within it stands for contents it lacks.
  bool lacks_contents_ = false;
};

// The elements as one list, moved into it: a braced list would copy each of
// them, with everything they hold.
template <class... Elements>
std::vector<Element> ElementList(Elements&&... elements) {
  std::vector<Element> list;
  list.reserve(sizeof...(elements));
  (list.push_back(std::move(elements)), ...);
  return list;
}

// The octets of a definite length in its shortest form.
constexpr std::size_t LengthSize(std::size_t length) {
  if (length < 0x80) return 1;
  std::size_t octets = 0;
  for (std::size_t rest = length; rest != 0; rest >>= 8) ++octets;
  return 1 + octets;
}

// The octets an element of contents_size octets takes whole: identifier,
// length and contents.
constexpr std::size_t ElementSize(std::size_t contents_size) { return 1 + LengthSize(contents_size) + contents_size; }

// The contents octets of Element::Integer(value) and of
// Element::Unsigned(tag, value), counted without making either.
constexpr std::size_t IntegerContentsSize(std::int64_t value) {
  auto bits = static_cast<std::uint64_t>(value);
  std::size_t octets = 8;
  // Drop a leading octet while the one after it still carries the sign.
  while (octets > 1) {
    auto top = static_cast<std::uint8_t>(bits >> (8 * (octets - 1)));
    auto next_sign = static_cast<std::uint8_t>((bits >> (8 * (octets - 2))) & 0x80);
    if ((top == 0x00 && next_sign == 0) || (top == 0xFF && next_sign != 0)) {
      --octets;
    } else {
      break;
    }
  }
  return octets;
}
std::size_t UnsignedContentsSize(std::uint32_t value);

// The octets one arc after the first two adds to an object identifier.
constexpr std::size_t ArcSize(std::uint32_t arc) {
  std::size_t groups = 1;
  for (std::uint32_t rest = arc >> 7; rest != 0; rest >>= 7) ++groups;
  return groups;
}
// One arc after the first two, appended to contents octets that EncodeArcs wrote.
void AppendArc(std::uint32_t arc, std::vector<std::uint8_t>& contents);
// The contents octets of an object identifier; arcs as
// IsEncodableObjectIdentifier takes them.
std::vector<std::uint8_t> EncodeArcs(std::span<const std::uint32_t> arcs);

// At least two arcs; the first 0, 1 or 2; the second at most 39 under 0 and 1.
bool IsEncodableObjectIdentifier(std::span<const std::uint32_t> arcs);

// The arcs of a dotted-decimal object identifier ("1.3.6.1"): decimal digits
// only, each arc 0 to 4294967295, and encodable as above; nothing otherwise.
std::optional<std::vector<std::uint32_t>> ParseObjectIdentifier(std::string_view text);

// Where one element lies in the octets read: its identifier, and its contents
// as an offset from the start of those octets and a length.
struct ElementPlace {
  std::uint8_t Tag = 0;
  std::size_t ContentsOffset = 0;
  std::size_t ContentsLength = 0;
};

// Walks the elements of one level of an encoding, each lying wholly inside
// the level, and reads their contents. Lengths are taken in the one form that
// the encoder writes; any other form, an indefinite length among them, ends
// the walk as octets that are not an element would.
class ElementReader {
 public:
  explicit ElementReader(std::span<const std::uint8_t> octets) : ElementReader(octets, 0, octets.size()) {}

  // The next element of this level; nothing when what follows is not a whole
  // element, or not one of the identifier expected.
  std::optional<ElementPlace> Next();
  std::optional<ElementPlace> Next(std::uint8_t expected_tag);
  bool AtEnd() const { return position_ == end_; }
  // The level of the elements within a constructed element of this one.
  ElementReader Inside(const ElementPlace& element) const {
    return {octets_, element.ContentsOffset, element.ContentsOffset + element.ContentsLength};
  }

  std::string_view Contents(const ElementPlace& element) const;
  // A two's-complement number of one to eight octets.
  std::optional<std::int64_t> Integer(const ElementPlace& element) const;
  // An Integer from 0 to 4294967295, as Element::Unsigned writes one.
  std::optional<std::uint32_t> Unsigned(const ElementPlace& element) const;
  // The arcs, as IsEncodableObjectIdentifier takes them.
  std::optional<std::vector<std::uint32_t>> ObjectIdentifier(const ElementPlace& element) const;

 private:
  ElementReader(std::span<const std::uint8_t> octets, std::size_t begin, std::size_t end)
      : octets_(octets), position_(begin), end_(end) {}

  std::span<const std::uint8_t> octets_;
  std::size_t position_;
  std::size_t end_;
};

}  // namespace vorbaxen::ber
