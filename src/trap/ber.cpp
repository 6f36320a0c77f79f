#include "trap/ber.h"

#include <algorithm>

#include "core/run_failure.h"
#include "core/text.h"

namespace vorbaxen::ber {

namespace {

// Writes 300 as 82 01 2C: the low bits of the first octet count those that follow. The caller must
// provide the room.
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

// The longest length form read: four octets after the first already pass any
// datagram, and a longer one would not fit a std::size_t everywhere.
constexpr std::size_t kMostLengthOctets = 4;

// The length at `position` in the form WriteLength gives it, and `position`
// past it; nothing for any other form or one that runs beyond `end`. A form
// longer than the shortest is refused by measuring the length as the writer
// does.
std::optional<std::size_t> ReadLength(std::span<const std::uint8_t> octets, std::size_t& position, std::size_t end) {
  if (position == end) return std::nullopt;
  const std::uint8_t first = octets[position++];
  if (first < 0x80) return first;
  const std::size_t count = first & 0x7Fu;
  if (count == 0 || count > kMostLengthOctets || end - position < count) return std::nullopt;
  std::size_t length = 0;
  for (std::size_t i = 0; i < count; ++i) length = (length << 8) | octets[position++];
  if (LengthSize(length) != 1 + count) return std::nullopt;
  return length;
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

Element Element::OctetStringWithoutContents(std::size_t whole_size) { return Element(kTagOctetString, whole_size); }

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
    lacks_contents_ = lacks_contents_ || element.lacks_contents_;
  }
}

Element::Element(std::uint8_t tag, std::size_t whole_contents_size)
    : tag_(tag), contents_size_(whole_contents_size), lacks_contents_(true) {}

std::size_t Element::EncodedSize() const { return ElementSize(ContentsSize()); }

// Nothing here checks bounds: the buffer must hold EncodedSize() octets from this position.
std::uint8_t* Element::WriteTo(std::uint8_t* out) const {
  *out++ = tag_;
  out = WriteLength(ContentsSize(), out);
  for (std::uint8_t octet : contents_) *out++ = octet;
  for (const Element& element : elements_) out = element.WriteTo(out);
  return out;
}

std::vector<std::uint8_t> Element::Encode() const {
  if (lacks_contents_) throw RunFailure("BER: an octet string that stands for a longer one cannot be encoded");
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
  // Under 0 and 1 the limit keeps the shared number unambiguous: 0.40 and 1.0 would both give 40.
  return arcs[0] == 2 || arcs[1] <= 39;
}

std::optional<std::vector<std::uint32_t>> ParseObjectIdentifier(std::string_view text) {
  std::vector<std::uint32_t> arcs;
  arcs.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '.')) + 1);
  // Each arc is decimal digits alone, within 32 bits; an empty one, at either
  // end or between two points, is no arc.
  for (std::size_t begin = 0;;) {
    const std::size_t point = text.find('.', begin);
    const std::size_t end = point == std::string_view::npos ? text.size() : point;
    std::optional<std::uint32_t> arc = ParseDigits(text.substr(begin, end - begin));
    if (!arc) return std::nullopt;
    arcs.push_back(*arc);
    if (point == std::string_view::npos) break;
    begin = point + 1;
  }
  if (!IsEncodableObjectIdentifier(arcs)) return std::nullopt;
  return arcs;
}

std::optional<ElementPlace> ElementReader::Next() {
  if (end_ - position_ < 2) return std::nullopt;
  ElementPlace element;
  element.Tag = octets_[position_++];
  std::optional<std::size_t> length = ReadLength(octets_, position_, end_);
  if (!length || end_ - position_ < *length) return std::nullopt;
  element.ContentsOffset = position_;
  element.ContentsLength = *length;
  position_ += *length;
  return element;
}

std::optional<ElementPlace> ElementReader::Next(std::uint8_t expected_tag) {
  std::optional<ElementPlace> element = Next();
  if (!element || element->Tag != expected_tag) return std::nullopt;
  return element;
}

std::string_view ElementReader::Contents(const ElementPlace& element) const {
  return {reinterpret_cast<const char*>(octets_.data()) + element.ContentsOffset, element.ContentsLength};
}

std::optional<std::int64_t> ElementReader::Integer(const ElementPlace& element) const {
  if (element.ContentsLength == 0 || element.ContentsLength > 8) return std::nullopt;
  const std::uint8_t* contents = octets_.data() + element.ContentsOffset;
  std::uint64_t value = (contents[0] & 0x80u) ? ~std::uint64_t{0} : 0;
  for (std::size_t i = 0; i < element.ContentsLength; ++i) value = (value << 8) | contents[i];
  return static_cast<std::int64_t>(value);
}

std::optional<std::uint32_t> ElementReader::Unsigned(const ElementPlace& element) const {
  std::optional<std::int64_t> value = Integer(element);
  if (!value || *value < 0 || *value > 0xFFFFFFFFLL) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

std::optional<std::vector<std::uint32_t>> ElementReader::ObjectIdentifier(const ElementPlace& element) const {
  const std::uint8_t* contents = octets_.data() + element.ContentsOffset;
  const std::size_t size = element.ContentsLength;
  if (size == 0 || (contents[size - 1] & 0x80u) != 0) return std::nullopt;
  std::vector<std::uint32_t> arcs;
  arcs.reserve(size + 1);
  std::uint64_t subidentifier = 0;
  for (std::size_t i = 0; i < size; ++i) {
    subidentifier = (subidentifier << 7) | (contents[i] & 0x7Fu);
    // The first subidentifier holds two arcs, as EncodeArcs joins them: under
    // arc 2 it passes 2^32 by up to 80.
    const std::uint64_t most = arcs.empty() ? std::uint64_t{0xFFFFFFFF} + 80 : 0xFFFFFFFF;
    if (subidentifier > most) return std::nullopt;
    if ((contents[i] & 0x80u) != 0) continue;
    if (arcs.empty()) {
      const std::uint64_t top = subidentifier < 40 ? 0 : subidentifier < 80 ? 1 : 2;
      arcs.push_back(static_cast<std::uint32_t>(top));
      arcs.push_back(static_cast<std::uint32_t>(subidentifier - top * 40));
    } else {
      arcs.push_back(static_cast<std::uint32_t>(subidentifier));
    }
    subidentifier = 0;
  }
  return arcs;
}

}  // namespace vorbaxen::ber
