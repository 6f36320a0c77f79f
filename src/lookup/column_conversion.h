#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "lookup/report_database.h"

namespace vorbaxen {

// The conversions of the lookup's column values. Each raises RunFailure with
// a description that names the column and the concrete cause.
//
// Text forms, where a column holds something other than text:
// - an integer: plain decimal, "-" when negative;
// - a fractional number: the shortest plain decimal (never an exponent) that
//   reads back as the same value, so 2.5 gives "2.5" and 1.5e9 "1500000000";
//   not-a-number gives "NaN" and the infinities "Infinity" and "-Infinity";
// - an exact decimal number (Decimal, Currency, Single): its digits, without
//   trailing zeros of the fraction nor a point left alone, so a Decimal 2.50
//   gives "2.5" and 0.00 gives "0";
// - a truth value: "True" or "False", the words Access shows for Yes/No;
// - a date: "YYYY-MM-DD HH:MM:SS".

// Text fields (IpAddr, IfDescr, IfSpeed): the value as text; Null fails.
std::string ColumnText(const ColumnValue& value, const std::string& column_name);
// The same into a text that keeps its room, for a record used row after row.
void AssignColumnText(const ColumnValue& value, const std::string& column_name, std::string& text);

// The length of the whole text where the value is the start of a longer one
// (a CutText, whose text form is its start); 0 for any other value.
std::uint64_t WholeTextSize(const ColumnValue& value);

// IfAlias: "n/a" for Null and for the empty text, else the value as text.
std::string AliasText(const ColumnValue& value);
void AssignAliasText(const ColumnValue& value, std::string& text);

// IsTrunk as TrunkCode: 1 for true, 2 for false and for Null. A number is
// true when it is not zero. Texts: "True" and "False" in any letter case, and
// texts that hold a number (read as for VlanID), as the language's own
// conversion to Boolean takes them; any other text ("yes", "x", the empty
// text) fails, and so does a date or a number that is not a number (NaN).
std::int16_t TrunkCodeFromValue(const ColumnValue& value);

// VlanID as a 16-bit signed integer. A fraction goes to the nearest integer,
// a tie to the even neighbour; a text that holds a number (blanks around it
// allowed, a decimal point, an exponent) is converted the same way. A rounded
// value outside -32768..32767 fails as an overflow; Null, a text without a
// number, a truth value and a date fail too.
std::int16_t VlanIdFromValue(const ColumnValue& value);

// The one 32-bit number that a key column's value (RecNo, IfIndex) equals when
// the query compares it with the command line's numbers, or nothing when no
// such number equals it: a whole number within 32 bits of any numeric kind,
// a truth value as -1 or 0. Null, a fraction, a number beyond 32 bits, a text
// and a date equal no number, so no command line reaches their rows.
std::optional<std::int32_t> KeyNumber(const ColumnValue& value);

// The shortest plain decimal text of a double (see above).
std::string DoubleText(double value);

// The text of a date as "YYYY-MM-DD HH:MM:SS".
std::string DateText(const DateTime& date);

}  // namespace vorbaxen
