// Rows of the fixture databases through the real reader: each row to its
// InterfaceRecord or to its failure.

#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "core/run_failure.h"
#include "lookup/lookup_interface.h"
#include "support/test_support.h"

namespace vorbaxen {
namespace {

using testing::FixturePath;

// The record is present when the lookup returned and absent when it raised a RunFailure, whose
// description is then in failure. The context is kept in both cases, so the texts the lookup left
// there can be checked after a failure too.
struct Outcome {
  std::optional<InterfaceRecord> record;
  std::string failure;
  RunContext context;
};

// Only RunFailure is turned into an outcome; another exception type leaves this function and fails
// the test that called it.
Outcome Lookup(const std::string& folder, std::int32_t rec_no, std::int32_t if_index) {
  Outcome outcome;
  RunArguments arguments{FixturePath(folder), "linkDown", rec_no, if_index};
  try {
    outcome.record = LookupInterface(arguments, outcome.context, CreateReportDatabase);
  } catch (const RunFailure& failure) {
    outcome.failure = failure.what();
  }
  return outcome;
}

// An empty failure marks a row that must give a record. A row that must fail passes {} for
// expected, which Check then does not look at.
struct Row {
  const char* title;
  std::int32_t rec_no;
  std::int32_t if_index;
  InterfaceRecord expected;  // when failure is empty
  std::string failure = "";  // part of the description
};

// The SQL text is compared before the result, so it must be in the context even when the lookup
// fails later, for instance on a Null column. Negative keys appear in it with their sign, as in
// RecNo=-2147483648.
void Check(const std::string& folder, const Row& row) {
  SCOPED_TRACE(folder + ": " + row.title);
  Outcome outcome = Lookup(folder, row.rec_no, row.if_index);
  std::string sql = "SELECT * FROM VLAN WHERE RecNo=" + std::to_string(row.rec_no) +
                    " AND IfIndex=" + std::to_string(row.if_index);
  EXPECT_EQ(outcome.context.SqlString, sql);
  if (row.failure.empty()) {
    // Stops before the empty optional would be dereferenced. ASSERT_TRUE returns from Check alone,
    // so the caller's loop still goes on to the remaining rows.
    ASSERT_TRUE(outcome.record) << outcome.failure;
    EXPECT_EQ(*outcome.record, row.expected);
  } else {
    EXPECT_FALSE(outcome.record);
    // A part of the description is enough, so a row can name just the column or give the full
    // range text.
    EXPECT_NE(outcome.failure.find(row.failure), std::string::npos) << outcome.failure;
  }
}

// The trunk argument is the code expected in the record: 1 for a trunk, 2 for none.
// IfDescrWholeSize is not set here and keeps its default; Cut fills it in for a text that was
// shortened.
InterfaceRecord Base(const std::string& ip, const std::string& descr, const std::string& alias,
                     const std::string& speed, std::int16_t vlan, std::int16_t trunk) {
  return InterfaceRecord{ip, descr, alias, speed, vlan, trunk};
}

// Repeats 0123456789, so Digits(12) is "012345678901". Text lost or moved by a number of places
// that is no multiple of ten shows up as a mismatch, and a shorter result is the exact start of a
// longer one.
std::string Digits(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += static_cast<char>('0' + i % 10);
  return text;
}

// cases/: one edge case per row under RecNo 100.
InterfaceRecord Case(int index) {
  // The index is part of both IfDescr and IfAlias, so a lookup that returned the wrong row would
  // not match.
  return Base("192.0.2.100", "FastEthernet0/" + std::to_string(index), "case " + std::to_string(index), "100000000", 10, 2);
}

// Starts from the usual record and lets the row alter what makes it special. The parameter is a
// plain function pointer, so the lambdas passed here must not capture anything.
InterfaceRecord CaseWith(int index, void (*change)(InterfaceRecord&)) {
  InterfaceRecord record = Case(index);
  change(record);
  return record;
}

TEST(LookupFixture, CasesRowsGiveTheirRecordsOrFailures) {
  const Row rows[] = {
      {"IfAlias empty text", 100, 1, CaseWith(1, [](InterfaceRecord& r) { r.IfAlias = "n/a"; })},
      {"IfAlias Null", 100, 2, CaseWith(2, [](InterfaceRecord& r) { r.IfAlias = "n/a"; })},
      {"IfAlias a single blank", 100, 3, CaseWith(3, [](InterfaceRecord& r) { r.IfAlias = " "; })},
      {"IfAlias plain text", 100, 4, CaseWith(4, [](InterfaceRecord& r) { r.IfAlias = "Uplink to core"; })},
      {"IsTrunk true", 100, 5, CaseWith(5, [](InterfaceRecord& r) { r.TrunkCode = 1; })},
      {"IsTrunk false", 100, 6, Case(6)},
      {"VlanID 4094", 100, 7, CaseWith(7, [](InterfaceRecord& r) { r.VlanID = 4094; })},
      {"VlanID 32767", 100, 8, CaseWith(8, [](InterfaceRecord& r) { r.VlanID = 32767; })},
      {"VlanID -32768", 100, 9, CaseWith(9, [](InterfaceRecord& r) { r.VlanID = -32768; })},
      {"VlanID -5", 100, 10, CaseWith(10, [](InterfaceRecord& r) { r.VlanID = -5; })},
      {"IpAddr Null", 100, 11, {}, "column IpAddr is Null"},
      {"IfDescr Null", 100, 12, {}, "column IfDescr is Null"},
      {"IfSpeed Null", 100, 13, {}, "column IfSpeed is Null"},
      {"VlanID Null", 100, 14, {}, "column VlanID is Null"},
      {"IfDescr non-ASCII", 100, 15,
       CaseWith(15, [](InterfaceRecord& r) { r.IfDescr = "\u00DCbergang B\u00FCro 3 \u2013 \u20AC5"; })},
      {"IfAlias CJK", 100, 16, CaseWith(16, [](InterfaceRecord& r) { r.IfAlias = "\u4E0A\u8054 \u6838\u5FC3"; })},
      {"IfAlias beyond the BMP", 100, 17, CaseWith(17, [](InterfaceRecord& r) { r.IfAlias = "link \U0001F517"; })},
      {"IfDescr of 255 characters", 100, 18, CaseWith(18, [](InterfaceRecord& r) { r.IfDescr = Digits(255); })},
      {"IpAddr not an address", 100, 19, CaseWith(19, [](InterfaceRecord& r) { r.IpAddr = "not-an-ip"; })},
      {"IpAddr octet out of range", 100, 20, CaseWith(20, [](InterfaceRecord& r) { r.IpAddr = "10.0.0.256"; })},
      {"IpAddr with a leading blank", 100, 21, CaseWith(21, [](InterfaceRecord& r) { r.IpAddr = " 10.0.0.1"; })},
      {"every nullable column Null", 100, 22, {}, "column IpAddr is Null"},
      {"IpAddr empty text", 100, 23, CaseWith(23, [](InterfaceRecord& r) { r.IpAddr = ""; })},
      {"IfDescr empty text", 100, 24, CaseWith(24, [](InterfaceRecord& r) { r.IfDescr = ""; })},
      {"IfSpeed empty text", 100, 25, CaseWith(25, [](InterfaceRecord& r) { r.IfSpeed = ""; })},
      {"VlanID 0", 100, 26, CaseWith(26, [](InterfaceRecord& r) { r.VlanID = 0; })},
      {"IfAlias quotes and comma", 100, 27, CaseWith(27, [](InterfaceRecord& r) { r.IfAlias = "Rack \"B\", slot 4"; })},
      {"IfAlias line feed", 100, 28, CaseWith(28, [](InterfaceRecord& r) { r.IfAlias = "line one\nline two"; })},
      {"IfDescr tab and backslash", 100, 29, CaseWith(29, [](InterfaceRecord& r) { r.IfDescr = "Gi1/0/29\tC:\\temp"; })},
      {"two rows match: the first wins", 100, 50, CaseWith(50, [](InterfaceRecord& r) { r.IfDescr = "first"; })},
      {"keys at the Long maximum", 2147483647, 2147483647, Case(2147483647)},
      {"RecNo at the Long minimum", std::numeric_limits<std::int32_t>::min(), 1, Case(1)},
  };
  for (const Row& row : rows) Check("cases", row);
}

TEST(LookupFixture, NotFoundGivesTheStandInValuesAndBothTexts) {
  // Keys of -1 and 0 show that neither a negative number nor zero is treated as a missing
  // argument: both appear as given in the description and the SQL.
  Outcome outcome = Lookup("cases", -1, 0);
  ASSERT_TRUE(outcome.record) << outcome.failure;
  EXPECT_EQ(*outcome.record, Base("127.0.0.1", "Index=0 (Post Not Found For: recNo=-1, ifIndex=0)", "n/a", "n/a", 0, 2));
  // The connection text has a backslash between folder and file name, whatever separators the
  // folder itself uses. It is compared as text here.
  EXPECT_EQ(outcome.context.DbConnString, "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + FixturePath("cases") +
                                              "\\Reports.mdb;Persist Security Info=False");
  EXPECT_EQ(outcome.context.SqlString, "SELECT * FROM VLAN WHERE RecNo=-1 AND IfIndex=0");

  // RecNo 12 does exist in this database, with other interface indexes, so this shows that a match
  // on RecNo alone is not enough.
  Outcome sample = Lookup("sample", 12, 99);
  ASSERT_TRUE(sample.record) << sample.failure;
  EXPECT_EQ(sample.record->IfDescr, "Index=99 (Post Not Found For: recNo=12, ifIndex=99)");
}

// The same three keys are read from both folders against the same expected values, so a difference
// in how one format is decoded fails under that folder's name.
TEST(LookupFixture, TheDemoRowReadsAlikeInBothFileFormats) {
  InterfaceRecord demo = Base("203.0.113.5", "FastEthernet0/3", "Uplink to core", "100000000", 20, 1);
  for (const char* folder : {"sample", "format-2003"}) {
    Check(folder, {"demo row", 12, 3, demo});
    // This row and the next reach "n/a" by different ways, one from an empty text and one from
    // Null, and both must do so in each format.
    Check(folder, {"IfAlias empty", 12, 4, Base("203.0.113.5", "FastEthernet0/4", "n/a", "10000000", 20, 2)});
    Check(folder, {"IfAlias Null", 12, 2, Base("203.0.113.5", "FastEthernet0/2", "n/a", "100000000", 10, 2)});
  }
}

// The speed is expected as text even where the column is a number. It comes last, so a row that
// changes only the speed has to repeat the defaults 10 and 2 before it.
InterfaceRecord Numeric(int index, std::int16_t vlan = 10, std::int16_t trunk = 2, std::string speed = "1000000000") {
  return Base("192.0.2.200", "GigabitEthernet1/0/" + std::to_string(index), "numeric " + std::to_string(index), speed,
              vlan, trunk);
}

// A number in IsTrunk counts as true unless it is zero, so -1, 1 and 7 all give code 1, while 0
// and Null give 2. VlanID has to fit 16 signed bits: 32767 passes and 32768 is refused, not
// wrapped round. IfSpeed has no such limit and is written out as it stands, even when it is 0 or
// -1.
TEST(LookupFixture, NumericTypesRows) {
  const Row rows[] = {
      {"IsTrunk 0", 200, 1, Numeric(1)},
      {"IsTrunk -1", 200, 2, Numeric(2, 10, 1)},
      {"IsTrunk 1", 200, 3, Numeric(3, 10, 1)},
      {"IsTrunk 7", 200, 4, Numeric(4, 10, 1)},
      {"IsTrunk Null", 200, 5, Numeric(5)},
      {"VlanID 40000", 200, 6, {}, "VlanID value 40000 is outside the range -32768 to 32767 (overflow)"},
      {"VlanID 32768", 200, 7, {}, "VlanID value 32768 is outside"},
      {"VlanID -32769", 200, 8, {}, "VlanID value -32769 is outside"},
      {"VlanID 32767", 200, 9, Numeric(9, 32767)},
      {"VlanID -32768", 200, 10, Numeric(10, -32768)},
      {"VlanID Null", 200, 11, {}, "column VlanID is Null"},
      {"IfSpeed 100000000", 200, 12, Numeric(12, 10, 2, "100000000")},
      {"IfSpeed 0", 200, 13, Numeric(13, 10, 2, "0")},
      {"IfSpeed -1", 200, 14, Numeric(14, 10, 2, "-1")},
      {"IfSpeed Null", 200, 15, {}, "column IfSpeed is Null"},
      {"IfSpeed Long maximum", 200, 16, Numeric(16, 10, 2, "2147483647")},
  };
  for (const Row& row : rows) Check("numeric-types", row);
}

// The trunk code is fixed at 2, since these rows vary nothing but the two columns that hold
// fractions.
InterfaceRecord Fraction(int index, std::int16_t vlan = 10, std::string speed = "100000000") {
  return Base("192.0.2.30", "GigabitEthernet1/0/" + std::to_string(index), "double " + std::to_string(index), speed,
              vlan, 2);
}

TEST(LookupFixture, DoubleTypesRows) {
  const Row rows[] = {
      {"VlanID 2.5", 300, 1, Fraction(1, 2)},
      {"VlanID 3.5", 300, 2, Fraction(2, 4)},
      {"VlanID -2.5", 300, 3, Fraction(3, -2)},
      {"VlanID 32767.5", 300, 4, {}, "VlanID value 32767.5 rounds to 32768, which is outside"},
      {"VlanID -32768.5 rounds to the even -32768", 300, 5, Fraction(5, -32768)},
      {"VlanID 4094.0", 300, 6, Fraction(6, 4094)},
      {"VlanID 0.49999", 300, 7, Fraction(7, 0)},
      {"IfSpeed 100000000.0", 300, 8, Fraction(8)},
      {"IfSpeed 1.5e9", 300, 9, Fraction(9, 10, "1500000000")},
      {"IfSpeed 2.5", 300, 10, Fraction(10, 10, "2.5")},
      {"VlanID Null", 300, 11, {}, "column VlanID is Null"},
      {"IfSpeed Null", 300, 12, {}, "column IfSpeed is Null"},
  };
  for (const Row& row : rows) Check("double-types", row);
}

// VlanID and IsTrunk are the columns whose text is converted in these rows; the speed stays the
// same throughout.
InterfaceRecord Textual(int index, std::int16_t vlan = 10, std::int16_t trunk = 2) {
  return Base("192.0.2.40", "GigabitEthernet1/0/" + std::to_string(index), "text " + std::to_string(index), "100000000",
              vlan, trunk);
}

// Text in VlanID is read as a number, with blanks around it ignored, and then rounded and
// range-checked like one: "2.5" gives 2 and "40000" overflows. IsTrunk takes "True", "False" and
// numbers but refuses "yes". Empty text is refused in both columns, although Null in IsTrunk still
// means no trunk.
TEST(LookupFixture, TextTypesRows) {
  const Row rows[] = {
      {"VlanID \"4094\"", 400, 1, Textual(1, 4094)},
      {"VlanID \"abc\"", 400, 2, {}, "VlanID text \"abc\" is not a number"},
      {"VlanID \"2.5\"", 400, 3, Textual(3, 2)},
      {"VlanID empty", 400, 4, {}, "VlanID text \"\" is not a number"},
      {"VlanID \" 12 \"", 400, 5, Textual(5, 12)},
      {"VlanID \"40000\"", 400, 6, {}, "VlanID value \"40000\" is outside the range -32768 to 32767 (overflow)"},
      {"VlanID Null", 400, 7, {}, "column VlanID is Null"},
      {"IsTrunk \"True\"", 400, 8, Textual(8, 10, 1)},
      {"IsTrunk \"False\"", 400, 9, Textual(9)},
      {"IsTrunk \"yes\"", 400, 10, {}, "IsTrunk text \"yes\" is not a truth value"},
      {"IsTrunk \"1\"", 400, 11, Textual(11, 10, 1)},
      {"IsTrunk \"0\"", 400, 12, Textual(12)},
      {"IsTrunk \"x\"", 400, 13, {}, "IsTrunk text \"x\" is not a truth value"},
      {"IsTrunk empty", 400, 14, {}, "IsTrunk text \"\" is not a truth value"},
      {"IsTrunk Null", 400, 15, Textual(15)},
  };
  for (const Row& row : rows) Check("text-types", row);
}

InterfaceRecord More(int index, std::int16_t vlan = 10, std::int16_t trunk = 2, std::string speed = "100000000") {
  return Base("192.0.2.60", "GigabitEthernet6/0/" + std::to_string(index), "more " + std::to_string(index), speed,
              vlan, trunk);
}

// RecNo is an Integer and IfIndex a Double; IsTrunk and IfSpeed are Singles,
// VlanID is Currency.
TEST(LookupFixture, MoreTypesRows) {
  // IsTrunk is tested against zero without rounding first, so 0.5 is true although it would round
  // to 0. A Single is written by the shortest digits that identify it: 0.1 stays "0.1", not the
  // longer 0.10000000149 it becomes when widened. 16777217 is 2 to the 24th plus 1, which a Single
  // cannot hold, so the stored neighbour 16777216 is expected.
  const Row rows[] = {
      {"IsTrunk 1 (Single)", 600, 1, More(1, 10, 1)},
      {"IsTrunk 0.5 (Single, not zero)", 600, 2, More(2, 10, 1)},
      {"IsTrunk -1 (Single)", 600, 3, More(3, 10, 1)},
      {"IsTrunk Null", 600, 4, More(4)},
      {"VlanID 2.5 (Currency)", 600, 5, More(5, 2)},
      {"VlanID 3.5 (Currency)", 600, 6, More(6, 4)},
      {"VlanID -0.5 (Currency) to the even 0", 600, 7, More(7, 0)},
      {"VlanID 4094.4999 (Currency)", 600, 8, More(8, 4094)},
      {"VlanID 32767.5 (Currency)", 600, 9, {}, "VlanID value 32767.5 rounds to 32768, which is outside"},
      {"VlanID -32768 (Currency)", 600, 10, More(10, -32768)},
      {"IfSpeed 0.1 (Single) by its shortest digits", 600, 11, More(11, 10, 2, "0.1")},
      {"IfSpeed 2.5 (Single)", 600, 12, More(12, 10, 2, "2.5")},
      {"IfSpeed 1.0E10 (Single) without an exponent", 600, 13, More(13, 10, 2, "10000000000")},
      {"IfSpeed 16777217 stored as 16777216 (Single)", 600, 14, More(14, 10, 2, "16777216")},
      {"IfSpeed Null", 600, 15, {}, "column IfSpeed is Null"},
  };
  for (const Row& row : rows) Check("more-types", row);
}

// Takes no trunk argument: the decimal columns are VlanID and IfSpeed, and the code stays 2.
InterfaceRecord Decimal(int index, std::int16_t vlan = 10, std::string speed = "100000000") {
  return Base("192.0.2.70", "GigabitEthernet7/0/" + std::to_string(index), "decimal " + std::to_string(index), speed,
              vlan, 2);
}

// VlanID is a Decimal(18, 2), IfSpeed a Decimal(18, 0).
TEST(LookupFixture, DecimalTypesRows) {
  // Trailing zeros of the scale do not reach the texts, so 40000.00 is reported as 40000. The
  // speed of 100000000000 needs more than 32 bits and must come through with every digit, since
  // the record keeps it as text.
  const Row rows[] = {
      {"VlanID 2.50", 700, 1, Decimal(1, 2)},
      {"VlanID 3.50", 700, 2, Decimal(2, 4)},
      {"VlanID -2.50", 700, 3, Decimal(3, -2)},
      {"VlanID 4094.00", 700, 4, Decimal(4, 4094)},
      {"VlanID 40000.00", 700, 5, {}, "VlanID value 40000 is outside the range -32768 to 32767 (overflow)"},
      {"IfSpeed 100000000000, beyond 32 bits", 700, 6, Decimal(6, 10, "100000000000")},
      {"IfSpeed -1", 700, 7, Decimal(7, 10, "-1")},
      {"VlanID Null", 700, 8, {}, "column VlanID is Null"},
  };
  for (const Row& row : rows) Check("decimal-types", row);
}

// The description is passed in because it is what these rows vary; the index is left in IfAlias to
// tell the rows apart.
InterfaceRecord Memo(int index, const std::string& descr) {
  return Base("192.0.2.50", descr, "memo " + std::to_string(index), "1000000000", 50, 2);
}

// Marks a record whose IfDescr is only the start of the stored text. The size is that of the whole
// text before the cut, not of the part that arrived.
InterfaceRecord Cut(InterfaceRecord record, std::uint64_t whole_size) {
  record.IfDescrWholeSize = whole_size;
  return record;
}

// The digits are one octet each, so characters and octets agree here: 65,000 fit and carry no
// whole size, while 70,000 arrive as the first 65,507 with 70,000 noted beside them. An empty memo
// stays an empty text, and a Null one fails as in a short text column.
TEST(LookupFixture, MemoRowsComeThroughWhole) {
  const Row rows[] = {
      {"1,000 characters", 500, 1, Memo(1, Digits(1000))},
      // One datagram holds 65,507 octets: the reader hands over no more.
      {"70,000 characters, cut to 65,507", 500, 2, Cut(Memo(2, Digits(65507)), 70000)},
      {"65,000 characters", 500, 3, Memo(3, Digits(65000))},
      {"short memo", 500, 4, Memo(4, "GigabitEthernet1/0/4")},
      {"Null memo", 500, 5, {}, "column IfDescr is Null"},
      {"empty memo", 500, 6, Memo(6, "")},
  };
  for (const Row& row : rows) Check("memo", row);
}

}  // namespace
}  // namespace vorbaxen
