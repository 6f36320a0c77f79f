/*
 * Holds the BER encoder and the BER reader to the same octets from both sides. The encoding tests
 * build elements, encode them and compare the result with octets written out by hand in tables,
 * most of them through one shared checking function that also compares the measured size with the
 * encoded one. The reading tests take the encoder's own output apart again, then feed in octets
 * the encoder does not produce and expect no element or no value. Between them stand the rules on
 * which object identifiers can be encoded or parsed from text. The tests share helper functions
 * but no state, so they can run in any order.
 */
#include "trap/ber.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/run_failure.h"
#include "support/test_support.h"

namespace vorbaxen::ber {
namespace {

using vorbaxen::testing::Hex;

// Takes int so that hexadecimal literals, decimal octets such as 203 and characters such as 'n'
// can stand in one list; a braced list of octets would reject a non-constant int as narrowing.
std::vector<std::uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<std::uint8_t> bytes;
  for (int value : values) bytes.push_back(static_cast<std::uint8_t>(value));
  return bytes;
}

// The identifier and length octets followed by `size` contents octets of 'x'.
std::vector<std::uint8_t> WithContents(std::vector<std::uint8_t> header, std::size_t size) {
  // The header is taken as given and its length octets are not worked out from size, so a wrong
  // length in a table row shows up as a mismatch. With nested elements the header holds the inner
  // identifier and length too, and size counts only the 'x' octets: 125 of them after 30 7F 04 7D.
  header.insert(header.end(), size, static_cast<std::uint8_t>('x'));
  return header;
}

// One row of an encoding table. The expected octets are the whole element, with identifier and
// length, not just its contents.
struct EncodingCase {
  const char* title;
  Element element;
  std::vector<std::uint8_t> expected;
};

// Compares hexadecimal text, so that a failure shows the octets readably, with the row's title in
// the trace.
void ExpectEncodings(const std::vector<EncodingCase>& cases) {
  for (const EncodingCase& row : cases) {
    SCOPED_TRACE(row.title);
    std::vector<std::uint8_t> encoding = row.element.Encode();
    EXPECT_EQ(Hex(encoding), Hex(row.expected));
    // Measured against the actual encoding, not the expected one: this checks that the two methods
    // agree with each other, even in a row whose octets are wrong. An enclosing element needs the
    // right size of its contents for its own length octets.
    EXPECT_EQ(row.element.EncodedSize(), encoding.size());
  }
}

// The rows sit on both sides of each change in octet count tested. The top bit of the first
// contents octet is the sign, so 128 needs 00 80, as 80 alone is -128. Downwards, -129 no longer
// fits one octet and becomes FF 7F.
TEST(BerEncoding, IntegersTakeTheFewestTwosComplementOctets) {
  ExpectEncodings({
      {"0", Element::Integer(0), Bytes({0x02, 0x01, 0x00})},
      {"1", Element::Integer(1), Bytes({0x02, 0x01, 0x01})},
      {"127", Element::Integer(127), Bytes({0x02, 0x01, 0x7F})},
      {"128", Element::Integer(128), Bytes({0x02, 0x02, 0x00, 0x80})},
      {"255", Element::Integer(255), Bytes({0x02, 0x02, 0x00, 0xFF})},
      {"256", Element::Integer(256), Bytes({0x02, 0x02, 0x01, 0x00})},
      {"32767", Element::Integer(32767), Bytes({0x02, 0x02, 0x7F, 0xFF})},
      {"32768", Element::Integer(32768), Bytes({0x02, 0x03, 0x00, 0x80, 0x00})},
      {"-1", Element::Integer(-1), Bytes({0x02, 0x01, 0xFF})},
      {"-128", Element::Integer(-128), Bytes({0x02, 0x01, 0x80})},
      {"-129", Element::Integer(-129), Bytes({0x02, 0x02, 0xFF, 0x7F})},
      {"-32768", Element::Integer(-32768), Bytes({0x02, 0x02, 0x80, 0x00})},
      {"-32769", Element::Integer(-32769), Bytes({0x02, 0x03, 0xFF, 0x7F, 0xFF})},
      {"int32 max", Element::Integer(std::numeric_limits<std::int32_t>::max()),
       Bytes({0x02, 0x04, 0x7F, 0xFF, 0xFF, 0xFF})},
      {"int32 min", Element::Integer(std::numeric_limits<std::int32_t>::min()),
       Bytes({0x02, 0x04, 0x80, 0x00, 0x00, 0x00})},
      {"int64 min", Element::Integer(std::numeric_limits<std::int64_t>::min()),
       Bytes({0x02, 0x08, 0x80, 0, 0, 0, 0, 0, 0, 0})},
  });
}

// 12345 is 30 39 and has its top bit clear, so two octets do. 2^31 fills four octets with the top
// bit set and takes a fifth, 00 in front, without which it would read as a negative number.
TEST(BerEncoding, TimeTicksAreUnsignedWithALeadingZeroOctetWhenTheTopBitIsSet) {
  ExpectEncodings({
      {"0", Element::TimeTicks(0), Bytes({0x43, 0x01, 0x00})},
      {"127", Element::TimeTicks(127), Bytes({0x43, 0x01, 0x7F})},
      {"128", Element::TimeTicks(128), Bytes({0x43, 0x02, 0x00, 0x80})},
      {"12345", Element::TimeTicks(12345), Bytes({0x43, 0x02, 0x30, 0x39})},
      {"2^31-1", Element::TimeTicks(0x7FFFFFFF), Bytes({0x43, 0x04, 0x7F, 0xFF, 0xFF, 0xFF})},
      {"2^31", Element::TimeTicks(0x80000000), Bytes({0x43, 0x05, 0x00, 0x80, 0x00, 0x00, 0x00})},
      {"2^32-1", Element::TimeTicks(0xFFFFFFFF), Bytes({0x43, 0x05, 0x00, 0xFF, 0xFF, 0xFF, 0xFF})},
  });
}

// Up to 127 the length is a single octet. From 128 on, the first octet is 80 plus the number of
// length octets that follow: 256 is 82 01 00, and 65536 is the first to need three, 83 01 00 00.
TEST(BerEncoding, LengthsAreDefiniteInTheirShortestForm) {
  ExpectEncodings({
      {"empty", Element::OctetString(""), Bytes({0x04, 0x00})},
      {"127", Element::OctetString(std::string(127, 'x')), WithContents(Bytes({0x04, 0x7F}), 127)},
      {"128", Element::OctetString(std::string(128, 'x')), WithContents(Bytes({0x04, 0x81, 0x80}), 128)},
      {"255", Element::OctetString(std::string(255, 'x')), WithContents(Bytes({0x04, 0x81, 0xFF}), 255)},
      {"256", Element::OctetString(std::string(256, 'x')), WithContents(Bytes({0x04, 0x82, 0x01, 0x00}), 256)},
      {"65535", Element::OctetString(std::string(65535, 'x')),
       WithContents(Bytes({0x04, 0x82, 0xFF, 0xFF}), 65535)},
      {"65536", Element::OctetString(std::string(65536, 'x')),
       WithContents(Bytes({0x04, 0x83, 0x01, 0x00, 0x00}), 65536)},
      // A sequence whose contents (a 125-octet string and its two header
      // octets) reach exactly 127, then 128.
      {"sequence 127", Element::Sequence({Element::OctetString(std::string(125, 'x'))}),
       WithContents(Bytes({0x30, 0x7F, 0x04, 0x7D}), 125)},
      {"sequence 128", Element::Sequence({Element::OctetString(std::string(126, 'x'))}),
       WithContents(Bytes({0x30, 0x81, 0x80, 0x04, 0x7E}), 126)},
  });
}

// The length counts octets, not characters: the one umlaut has length 2. The text with a NUL
// inside is passed as a view with its size, since a plain C string would end after the 'a'.
TEST(BerEncoding, OctetStringsCarryTheUtf8OctetsOfTheText) {
  ExpectEncodings({
      {"ascii", Element::OctetString("n/a"), Bytes({0x04, 0x03, 'n', '/', 'a'})},
      {"umlaut", Element::OctetString("\xC3\xBC"), Bytes({0x04, 0x02, 0xC3, 0xBC})},
      {"nul inside", Element::OctetString(std::string_view("a\0b", 3)), Bytes({0x04, 0x03, 'a', 0x00, 'b'})},
  });
}

// The first two arcs become one number, 40 times the first plus the second, written in groups of
// seven bits with the top bit set on all but the last octet. So 2.47 is 127 and fits one octet,
// while 2.48 is 128 and becomes 81 00. For 2.4294967295 the sum is 4294967375, which no longer
// fits 32 bits and needs five octets. In the enterprise row, 2156 is 16 * 128 + 108, hence 90 6C.
TEST(BerEncoding, ObjectIdentifiersCombineTheFirstTwoArcsAndUseBase128) {
  auto oid = [](std::vector<std::uint32_t> arcs) { return Element::ObjectIdentifier(arcs); };
  ExpectEncodings({
      {"0.0", oid({0, 0}), Bytes({0x06, 0x01, 0x00})},
      {"0.39", oid({0, 39}), Bytes({0x06, 0x01, 0x27})},
      {"1.3", oid({1, 3}), Bytes({0x06, 0x01, 0x2B})},
      {"1.39", oid({1, 39}), Bytes({0x06, 0x01, 0x4F})},
      {"2.47", oid({2, 47}), Bytes({0x06, 0x01, 0x7F})},
      {"2.48", oid({2, 48}), Bytes({0x06, 0x02, 0x81, 0x00})},
      {"2.4294967295", oid({2, 4294967295u}), Bytes({0x06, 0x05, 0x90, 0x80, 0x80, 0x80, 0x4F})},
      {"arc 127", oid({1, 3, 127}), Bytes({0x06, 0x02, 0x2B, 0x7F})},
      {"arc 128", oid({1, 3, 128}), Bytes({0x06, 0x03, 0x2B, 0x81, 0x00})},
      {"arc 16383", oid({1, 3, 16383}), Bytes({0x06, 0x03, 0x2B, 0xFF, 0x7F})},
      {"arc 16384", oid({1, 3, 16384}), Bytes({0x06, 0x04, 0x2B, 0x81, 0x80, 0x00})},
      {"arc 4294967295", oid({1, 3, 4294967295u}), Bytes({0x06, 0x06, 0x2B, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F})},
      {"arc 0 inside", oid({1, 3, 0, 5}), Bytes({0x06, 0x03, 0x2B, 0x00, 0x05})},
      {"enterprise", oid({1, 3, 6, 1, 4, 1, 2156, 1, 15, 2}),
       Bytes({0x06, 0x0A, 0x2B, 0x06, 0x01, 0x04, 0x01, 0x90, 0x6C, 0x01, 0x0F, 0x02})},
  });
}

// The address is four raw octets, not a number: 203 has its top bit set and still gets no leading
// zero octet. The trap PDU wraps its elements as a sequence does, under another identifier.
TEST(BerEncoding, IpAddressAndTrapPduUseTheirOwnTags) {
  ExpectEncodings({
      {"ip address", Element::IpAddress({203, 0, 113, 5}), Bytes({0x40, 0x04, 203, 0, 113, 5})},
      {"trap pdu", Element::Constructed(kTagTrapPdu, {Element::Integer(6)}), Bytes({0xA4, 0x03, 0x02, 0x01, 0x06})},
      {"empty sequence", Element::Sequence({}), Bytes({0x30, 0x00})},
  });
}

// A binding of a trap in its message: the lengths of every enclosing element
// grow with the text, and each crosses its own length forms.
Element MessageAround(Element text) {
  // These eleven arcs encode to ten contents octets, as the first two share one, and to twelve
  // with the header. Changing them changes the 24 octets on which the trap PDU sizes in the test
  // below rely.
  const std::uint32_t arcs[] = {1, 3, 6, 1, 2, 1, 2, 2, 1, 2, 7};
  return Element::Sequence(ElementList(
      Element::Integer(0), Element::OctetString("public"),
      Element::Constructed(kTagTrapPdu, ElementList(Element::Sequence(ElementList(Element::Sequence(
                                            ElementList(Element::ObjectIdentifier(arcs), std::move(text)))))))));
}

// Measuring a message must work without the text at hand, so the element that stands for it knows
// only a size. The 24 octets are twelve for the object identifier and four for each header of the
// text, the binding and the list around it. A text of 65511 octets thus gives a PDU of 65535, and
// one more octet pushes the PDU's length from two length octets to three. 16 MiB is the first size
// that needs four.
TEST(BerEncoding, AnOctetStringThatStandsForALongerOneIsMeasuredAtItsWholeSizeAndNeverEncoded) {
  struct Case {
    const char* title;
    std::size_t whole_size;
  };
  // The text's own length at the edges of its forms, and the trap PDU's,
  // which holds 24 octets more than the text.
  const Case cases[] = {
      {"127", 127},
      {"128", 128},
      {"255", 255},
      {"256", 256},
      {"trap PDU 65535", 65535 - 24},
      {"trap PDU 65536", 65536 - 24},
      {"65535", 65535},
      {"65536", 65536},
      {"16 MiB", std::size_t{1} << 24},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.title);
    Element whole = MessageAround(Element::OctetString(std::string(row.whole_size, 'x')));
    Element standing = MessageAround(Element::OctetStringWithoutContents(row.whole_size));
    // Compared with the octets really produced as well as with the other measured size, so an
    // error common to both measurements would still be caught.
    EXPECT_EQ(standing.EncodedSize(), whole.Encode().size());
    EXPECT_EQ(standing.EncodedSize(), whole.EncodedSize());
    // The standing element lies deep inside the message, so its refusal has to reach the caller of
    // the outermost Encode.
    EXPECT_THROW(standing.Encode(), RunFailure);
  }
}

// An identifier needs at least two arcs, the first at most 2, and the second below 40 when the
// first is 0 or 1. Otherwise two identifiers would share an encoding: 0.40 would give 40, just as
// 1.0 does.
TEST(BerEncoding, ObjectIdentifierArcsThatCannotBeEncodedAreRefused) {
  const std::vector<std::vector<std::uint32_t>> refused = {{}, {1}, {3, 0}, {0, 40}, {1, 40, 1}};
  for (const auto& arcs : refused) {
    // The count also works for the empty list, which has no last arc to show.
    SCOPED_TRACE(arcs.size());
    EXPECT_FALSE(IsEncodableObjectIdentifier(arcs));
    EXPECT_THROW(Element::ObjectIdentifier(arcs), RunFailure);
  }
}

// The text must pass two hurdles: its form, and the encoder's rules on arcs, at which "1", "3.1"
// and "1.40" fail. 4294967296 is one past 32 bits, and the arc of twenty nines exceeds even 64
// bits, so a number that wraps around while being read must not slip through.
TEST(BerObjectIdentifierText, ParsesDottedDecimalArcsAndRefusesEverythingElse) {
  struct Case {
    const char* text;
    std::optional<std::vector<std::uint32_t>> arcs;
  };
  const std::vector<Case> cases = {
      {"1.3.6.1.2.1.2.2.1.1.12", std::vector<std::uint32_t>{1, 3, 6, 1, 2, 1, 2, 2, 1, 1, 12}},
      {"0.39", std::vector<std::uint32_t>{0, 39}},
      {"2.999", std::vector<std::uint32_t>{2, 999}},
      {"1.3.4294967295", std::vector<std::uint32_t>{1, 3, 4294967295u}},
      {"1.3.4294967296", std::nullopt},
      {"1.3.99999999999999999999", std::nullopt},
      {"1.3.6.1.2.1.2.2.1.1.-3", std::nullopt},
      {"1.3.+3", std::nullopt},
      {"1.3.6.1.2.1.2.2.1.1.", std::nullopt},
      {".1.3.6", std::nullopt},
      {"1..3", std::nullopt},
      {"", std::nullopt},
      {"1", std::nullopt},
      {"3.1", std::nullopt},
      {"1.40", std::nullopt},
      {"1.3 ", std::nullopt},
      {" 1.3", std::nullopt},
      {"1.3.a", std::nullopt},
      {"1.3.0x10", std::nullopt},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.text);
    // Compares the optional as a whole, so one line checks both the arcs of accepted text and the
    // refusal of the rest.
    EXPECT_EQ(ParseObjectIdentifier(row.text), row.arcs);
  }
}

// The reader takes back what the encoder writes: every length form the
// writer uses, within a constructed element and at the end of its octets.
TEST(BerReading, ReadsEveryLengthFormTheEncoderWrites) {
  // The sizes lie at the edges of the one-, two-, three- and four-octet length forms. The
  // enclosing sequence holds at least five octets more, so its form can differ from the text's: at
  // 127 the text has a short length, the sequence, with 132 octets of contents, a long one.
  const std::size_t sizes[] = {0, 1, 127, 128, 255, 256, 65535, 65536};
  for (std::size_t size : sizes) {
    SCOPED_TRACE(size);
    const std::vector<std::uint8_t> octets =
        Element::Sequence(ElementList(Element::OctetString(std::string(size, 'x')), Element::Integer(7))).Encode();
    ElementReader top(octets);
    std::optional<ElementPlace> sequence = top.Next(kTagSequence);
    ASSERT_TRUE(sequence);
    // Next steps over the sequence with all its contents, so the outer reader is finished before
    // anything inside has been looked at.
    EXPECT_TRUE(top.AtEnd());
    ElementReader inside = top.Inside(*sequence);
    std::optional<ElementPlace> text = inside.Next(kTagOctetString);
    ASSERT_TRUE(text);
    EXPECT_EQ(inside.Contents(*text), std::string(size, 'x'));
    // The integer after the text is found only if the reader stepped over exactly the text's
    // header and contents.
    std::optional<ElementPlace> number = inside.Next(kTagInteger);
    ASSERT_TRUE(number);
    EXPECT_EQ(inside.Integer(*number), 7);
    EXPECT_TRUE(inside.AtEnd());
    // At the end of the contents, asking for one more element gives none.
    EXPECT_FALSE(inside.Next());
  }
}

TEST(BerReading, NumbersAndObjectIdentifiersReadBackAsWritten) {
  for (std::int64_t value : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{128}, std::int64_t{-129},
                             std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
    const std::vector<std::uint8_t> octets = Element::Integer(value).Encode();
    ElementReader reader(octets);
    std::optional<ElementPlace> element = reader.Next(kTagInteger);
    ASSERT_TRUE(element) << value;
    EXPECT_EQ(reader.Integer(*element), value);
  }
  // From 0x80000000 on, the encoder writes five contents octets, which the reader must accept
  // although the value has only 32 bits.
  for (std::uint32_t hundredths : {0u, 127u, 128u, 0x80000000u, 0xFFFFFFFFu}) {
    const std::vector<std::uint8_t> octets = Element::TimeTicks(hundredths).Encode();
    ElementReader reader(octets);
    std::optional<ElementPlace> element = reader.Next(kTagTimeTicks);
    ASSERT_TRUE(element) << hundredths;
    EXPECT_EQ(reader.Unsigned(*element), hundredths);
  }
  // Splitting the first number back into two arcs cannot be a plain division by 40: 127 would give
  // 3 and 7, but stands for 2.47, because everything from 80 up belongs to first arc 2.
  const std::vector<std::vector<std::uint32_t>> identifiers = {
      {0, 0},
      {0, 39},
      {1, 39},
      {2, 47},
      {2, 48},
      {2, 4294967295u},
      {1, 3, 0, 5},
      {1, 3, 4294967295u},
      {1, 3, 6, 1, 4, 1, 2156, 1, 15, 2},
  };
  for (const std::vector<std::uint32_t>& arcs : identifiers) {
    SCOPED_TRACE(arcs.back());
    const std::vector<std::uint8_t> octets = Element::ObjectIdentifier(arcs).Encode();
    ElementReader reader(octets);
    std::optional<ElementPlace> element = reader.Next(kTagObjectIdentifier);
    ASSERT_TRUE(element);
    EXPECT_EQ(reader.ObjectIdentifier(*element), arcs);
  }
}

// Refusals come at two stages: Next gives no element when the identifier, length or extent is
// unacceptable, and the value readers give nothing when a well-formed element holds contents they
// cannot take.
TEST(BerReading, RefusesWhatTheEncoderNeverWrites) {
  struct Case {
    const char* title;
    std::vector<std::uint8_t> octets;
  };
  const Case elements[] = {
      {"nothing", {}},
      {"no length", Bytes({0x04})},
      {"indefinite length", Bytes({0x30, 0x80, 0x00, 0x00})},
      {"long form of a short length", Bytes({0x04, 0x81, 0x01, 'x'})},
      {"long form with a leading zero octet", WithContents(Bytes({0x04, 0x82, 0x00, 0x80}), 128)},
      {"length of five octets", Bytes({0x04, 0x85, 0x01, 0x00, 0x00, 0x00, 0x00})},
      {"length octets cut off", Bytes({0x04, 0x82, 0x01})},
      {"contents cut off", Bytes({0x04, 0x03, 'x', 'x'})},
  };
  for (const Case& row : elements) {
    SCOPED_TRACE(row.title);
    EXPECT_FALSE(ElementReader(row.octets).Next());
  }
  // The element itself is whole, an empty octet string; it is refused only because another
  // identifier was asked for.
  EXPECT_FALSE(ElementReader(Bytes({0x04, 0x00})).Next(kTagInteger));

  // Whole elements whose contents are no value of their identifier's kind.
  const Case values[] = {
      {"object identifier without a subidentifier", Bytes({0x06, 0x00})},
      {"last subidentifier unfinished", Bytes({0x06, 0x02, 0x2B, 0x81})},
      {"arc beyond 32 bits", Bytes({0x06, 0x06, 0x2B, 0x90, 0x80, 0x80, 0x80, 0x00})},
      {"first two arcs beyond what arc 2 can carry", Bytes({0x06, 0x05, 0x90, 0x80, 0x80, 0x81, 0x00})},
      {"integer without an octet", Bytes({0x02, 0x00})},
      {"integer of nine octets", Bytes({0x02, 0x09, 0x00, 0x80, 0, 0, 0, 0, 0, 0, 0})},
      {"negative time-ticks", Bytes({0x43, 0x01, 0xFF})},
      {"time-ticks beyond 32 bits", Bytes({0x43, 0x05, 0x01, 0, 0, 0, 0})},
  };
  // Several rows lie just past a limit. The arc 90 80 80 80 00 is 2^32, the nine-octet integer is
  // 2^63, and the largest time-ticks row is 2^32. For the first two arcs, 2^32 + 128 less 80 still
  // leaves a second arc above 4294967295.
  for (const Case& row : values) {
    SCOPED_TRACE(row.title);
    ElementReader reader(row.octets);
    std::optional<ElementPlace> element = reader.Next();
    // The element must be found first, so that the refusal below can come only from reading its
    // value.
    ASSERT_TRUE(element);
    // Picks the value reader by the identifier found; the time-ticks rows fall through to
    // Unsigned. A new row with another identifier would land there too.
    bool read = element->Tag == kTagObjectIdentifier ? reader.ObjectIdentifier(*element).has_value()
                : element->Tag == kTagInteger        ? reader.Integer(*element).has_value()
                                                     : reader.Unsigned(*element).has_value();
    EXPECT_FALSE(read);
  }
}

}  // namespace
}  // namespace vorbaxen::ber
