#include "trap/ber.h"

#include <algorithm>

#include "core/run_failure.h"
#include "core/text.h"

namespace vorbaxen::ber {

namespace {

std::uint8_t* WriteLength(std::size_t length, std::uint8_t* out) {
  if (length < 0x80) {
    *out++ = static_cast<std::uint8_t>(length);
    return out;
  }
  std::size_t octets = LengthSize(length) - 1;
  *out++ = static_cast<std::uint8_t>(0x80 | octets);
  for (std::size_t i = octets; i-- > 0;) *out++ = static_cast<std::uint8_t>(length >> (8 * i));
  return out;
}

std::size_t SubidentifierSize(std::uint64_t value) {
  std::size_t groups = 1;
  for (std::uint64_t rest = value >> 7; rest != 0; rest >>= 7) ++groups;
  return groups;
}

// One subidentifier in base 128, most significant group first, every group
// but the last with its top bit set.
void AppendSubidentifier(std::uint64_t value, std::vector<std::uint8_t>& contents) {
  const std::size_t groups = SubidentifierSize(value);
  for (std::size_t i = groups; i-- > 0;) {
    auto group = static_cast<std::uint8_t>((value >> (7 * i)) & 0x7F);
    contents.push_back(i == 0 ? group : static_cast<std::uint8_t>(group | 0x80));
  }
}

}  // namespace

Element Element::Integer(std::int64_t value) {
  auto bits = static_cast<std::uint64_t>(value);
  const std::size_t octets = IntegerContentsSize(value);
  std::vector<std::uint8_t> contents(octets);
  for (std::size_t i = 0; i < octets; ++i) contents[i] = static_cast<std::uint8_t>(bits >> (8 * (octets - 1 - i)));
  return Element(kTagInteger, std::move(contents), {});
}

Element Element::Unsigned(std::uint8_t tag, std::uint32_t value) {
  const std::size_t octets = UnsignedContentsSize(value);
  std::vector<std::uint8_t> contents(octets);
  // The leading zero octet that a top bit set needs stays as the vector made it.
  for (std::size_t i = 0; i < octets && i < 4; ++i) {
    contents[octets - 1 - i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  return Element(tag, std::move(contents), {});
}

Element Element::OctetString(std::string_view octets) {
  return Element(kTagOctetString, std::vector<std::uint8_t>(octets.begin(), octets.end()), {});
}

Element Element::OctetStringOfSize(std::size_t size) { return Element(kTagOctetString, size); }

Element Element::ObjectIdentifier(std::span<const std::uint32_t> arcs) {
  return Element(kTagObjectIdentifier, EncodeArcs(arcs), {});
}

Element Element::ObjectIdentifierContents(std::span<const std::uint8_t> contents) {
  return Element(kTagObjectIdentifier, std::vector<std::uint8_t>(contents.begin(), contents.end()), {});
}

Element Element::IpAddress(const std::array<std::uint8_t, 4>& octets) {
  return Element(kTagIpAddress, std::vector<std::uint8_t>(octets.begin(), octets.end()), {});
}

Element Element::Constructed(std::uint8_t tag, std::vector<Element> elements) {
  return Element(tag, {}, std::move(elements));
}

Element::Element(std::uint8_t tag, std::vector<std::uint8_t> contents, std::vector<Element> elements)
    : tag_(tag), contents_(std::move(contents)), elements_(std::move(elements)) {
  contents_size_ = contents_.size();
  for (const Element& element : elements_) {
    contents_size_ += element.EncodedSize();
    stands_in_ = stands_in_ || element.stands_in_;
  }
}

Element::Element(std::uint8_t tag, std::size_t standing_contents_size)
    : tag_(tag), contents_size_(standing_contents_size), stands_in_(true) {}

std::size_t Element::EncodedSize() const { return ElementSize(ContentsSize()); }

std::uint8_t* Element::WriteTo(std::uint8_t* out) const {
  *out++ = tag_;
  out = WriteLength(ContentsSize(), out);
  for (std::uint8_t octet : contents_) *out++ = octet;
  for (const Element& element : elements_) out = element.WriteTo(out);
  return out;
}

std::vector<std::uint8_t> Element::Encode() const {
  if (stands_in_) throw RunFailure("BER: an octet string that stands for a longer one cannot be encoded");
  std::vector<std::uint8_t> encoding(EncodedSize());
  std::uint8_t* end = WriteTo(encoding.data());
  if (end != encoding.data() + encoding.size()) throw RunFailure("BER encoding did not fill its measured size");
  return encoding;
}

std::size_t UnsignedContentsSize(std::uint32_t value) {
  std::size_t octets = 1;
  for (std::uint32_t rest = value >> 8; rest != 0; rest >>= 8) ++octets;
  // A top bit set would read as negative: a zero octet goes before it.
  if (((value >> (8 * (octets - 1))) & 0x80) != 0) ++octets;
  return octets;
}

void AppendArc(std::uint32_t arc, std::vector<std::uint8_t>& contents) { AppendSubidentifier(arc, contents); }

std::vector<std::uint8_t> EncodeArcs(std::span<const std::uint32_t> arcs) {
  if (!IsEncodableObjectIdentifier(arcs)) throw RunFailure("object identifier cannot be encoded");
  std::vector<std::uint8_t> contents;
  // Most arcs take one or two groups of seven bits; one more arc may follow.
  contents.reserve(2 * arcs.size() + 5);
  // The first two arcs share one subidentifier; under arc 2 it may pass 2^32.
  AppendSubidentifier(std::uint64_t{arcs[0]} * 40 + arcs[1], contents);
  for (std::size_t i = 2; i < arcs.size(); ++i) AppendSubidentifier(arcs[i], contents);
  return contents;
}

bool IsEncodableObjectIdentifier(std::span<const std::uint32_t> arcs) {
  if (arcs.size() < 2 || arcs[0] > 2) return false;
  return arcs[0] == 2 || arcs[1] <= 39;
}

std::optional<std::vector<std::uint32_t>> ParseObjectIdentifier(std::string_view text) {
  std::vector<std::uint32_t> arcs;
  arcs.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '.')) + 1);
  // Each arc is decimal digits alone, within 32 bits, as ParseDigits reads
  // them; taken in one pass, since a trap has a hundred arcs or so.
  std::uint64_t arc = 0;
  bool digits = false;
  for (char character : text) {
    if (character == '.') {
      if (!digits) return std::nullopt;
      arcs.push_back(static_cast<std::uint32_t>(arc));
      arc = 0;
      digits = false;
      continue;
    }
    if (character < '0' || character > '9') return std::nullopt;
    arc = arc * 10 + static_cast<std::uint64_t>(character - '0');
    if (arc > 0xFFFFFFFFu) return std::nullopt;
    digits = true;
  }
  if (!digits) return std::nullopt;
  arcs.push_back(static_cast<std::uint32_t>(arc));
  if (!IsEncodableObjectIdentifier(arcs)) return std::nullopt;
  return arcs;
}

}  // namespace vorbaxen::ber
