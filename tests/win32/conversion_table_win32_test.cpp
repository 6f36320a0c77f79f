// The shared table of stored values through the Windows reader: each value
// served, in the kind ADO gives for its column's type, by the stand-in for
// ADODB.Connection (the prefix where that name is the fake of fake_ado.cpp).

#include <gtest/gtest.h>

#include <objbase.h>

#include "common/conversion_table.h"
#include "core/run_failure.h"
#include "lookup/lookup_interface.h"
#include "win32_test_support.h"

namespace vorbaxen::testing {
namespace {

const char* VariantKind(StoredKind kind) {
  switch (kind) {
    case StoredKind::Integer: return "I2";
    case StoredKind::LongInteger: return "I4";
    case StoredKind::Single: return "R4";
    case StoredKind::Double: return "R8";
    case StoredKind::Currency: return "CY";
    case StoredKind::Decimal: return "DECIMAL";
    case StoredKind::Text: return "BSTR";
  }
  return "?";
}

TEST(ConversionTable, EveryStoredValueGivesItsResultThroughTheAdoReader) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  TempDir dir;
  const std::string rows_file = dir / "rows.txt";
  ASSERT_TRUE(SetEnvironmentVariableW(L"FAKE_ADO_ROWS", Wide(rows_file).c_str()));
  for (const StoredConversion& row : kStoredConversions) {
    SCOPED_TRACE(StoredConversionTitle(row));
    // Sound values in the other columns; the one under test last, so that it
    // takes the place of its column's.
    std::string value = row.Stored != nullptr ? std::string(VariantKind(row.Kind)) + " " + row.Stored : "NULL";
    WriteFile(rows_file, "row " + std::to_string(row.RecNo) + " " + std::to_string(row.IfIndex) +
                             "\nIpAddr BSTR 192.0.2.1\nIfDescr BSTR Port\nIfAlias NULL\nIsTrunk BOOL False\n"
                             "VlanID I2 10\nIfSpeed BSTR 1000\n" + row.Column + " " + value + "\n");
    ExpectStoredConversion(row, RunArguments{"C:\\NetData", "linkDown", row.RecNo, row.IfIndex});
  }
  SetEnvironmentVariableW(L"FAKE_ADO_ROWS", nullptr);
}

}  // namespace
}  // namespace vorbaxen::testing
