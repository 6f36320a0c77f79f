#include "lookup/ado/ado_report_database.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/decimal_number.h"
#include "core/run_failure.h"
#include "core/text.h"
#include "lookup/table_rows.h"
#include "platform/win32/platform_win32.h"

namespace vorbaxen {

namespace {

using platform::win32::DispatchObject;
using platform::win32::ScopedVariant;

// ADO's "unspecified" for the options of Open and Execute.
constexpr LONG kAdoOptionUnspecified = -1;

// A DECIMAL exactly: 96 bits of magnitude, a sign and a scale of 0 to 28. A
// scale beyond 28 is no DECIMAL the provider makes.
ColumnValue FromDecimal(const DECIMAL& decimal) {
  if (decimal.scale > 28) {
    throw RunFailure("the Decimal value has scale " + std::to_string(decimal.scale) +
                     ", beyond the 28 places a Decimal holds: the value is damaged");
  }
  const std::uint32_t words[] = {decimal.Hi32, static_cast<std::uint32_t>(decimal.Lo64 >> 32),
                                 static_cast<std::uint32_t>(decimal.Lo64)};
  return DecimalFromWords((decimal.sign & DECIMAL_NEG) != 0, words, decimal.scale);
}

// Currency holds ten-thousandths.
ColumnValue FromCurrency(const CY& currency) { return DecimalFromScaledInteger(currency.int64, 4); }

// A Single by its shortest digits, never widened to a double first: 0.1 as a
// Single is 0.100000001490116 as a double.
ColumnValue FromSingle(float value) {
  if (std::optional<DecimalNumber> number = DecimalFromSingle(value)) return *number;
  return static_cast<double>(value);
}

ColumnValue FromDate(DATE date) {
  SYSTEMTIME parts{};
  if (!VariantTimeToSystemTime(date, &parts)) throw RunFailure("VariantTimeToSystemTime: the date is out of range");
  return DateTime{parts.wYear, parts.wMonth, parts.wDay, parts.wHour, parts.wMinute, parts.wSecond};
}

class AdoReportDatabase final : public ReportDatabase {
 public:
  explicit AdoReportDatabase(DispatchObject connection) : connection_(std::move(connection)) {}

  // An open connection or result set stays held until the process ends: the
  // lookup leaves both open when it finds no row, and closing them here would
  // be a step the run never asked for.
  ~AdoReportDatabase() override {
    connection_.Abandon();
    recordset_.Abandon();
  }

  void SetConnectionString(const std::string& connection_text, const std::string&) override {
    connection_.Put(L"ConnectionString", ScopedVariant::Text(connection_text));
  }

  void Open() override {
    // Empty texts, so that the connection text set before applies.
    ScopedVariant connection_text = ScopedVariant::Text("");
    ScopedVariant user = ScopedVariant::Text("");
    ScopedVariant password = ScopedVariant::Text("");
    ScopedVariant options = ScopedVariant::Long(kAdoOptionUnspecified);
    connection_.Call(L"Open", {&connection_text, &user, &password, &options});
  }

  void Execute(const std::string& sql_text, const VlanKey&) override {
    ScopedVariant command = ScopedVariant::Text(sql_text);
    ScopedVariant records_affected = ScopedVariant::Missing();
    ScopedVariant options = ScopedVariant::Long(kAdoOptionUnspecified);
    recordset_ = DispatchObject::FromResult(connection_.Call(L"Execute", {&command, &records_affected, &options}),
                                            L"Execute");
  }

  bool EndOfResult() override {
    ScopedVariant end = recordset_.Get(L"EOF");
    if (V_VT(&end.get()) != VT_BOOL) {
      HRESULT result = VariantChangeType(&end.get(), &end.get(), 0, VT_BOOL);
      if (FAILED(result)) throw RunFailure("EOF: " + platform::win32::SystemMessage(static_cast<DWORD>(result)));
    }
    return V_BOOL(&end.get()) != VARIANT_FALSE;
  }

  ColumnValue Field(const std::string& column_name) override {
    DispatchObject fields = DispatchObject::FromResult(recordset_.Get(L"Fields"), L"Fields");
    ScopedVariant name = ScopedVariant::Text(column_name);
    DispatchObject field = DispatchObject::FromResult(fields.CallOrGet(L"Item", {&name}), L"Item");
    ScopedVariant value = field.Get(L"Value");
    return ColumnValueFromVariant(value.get());
  }

  void CloseResult() override {
    recordset_.Call(L"Close");
    recordset_.Release();
  }

  void CloseConnection() override {
    connection_.Call(L"Close");
    connection_.Release();
  }

  // Every row of the result of the query, by the columns the visitor takes:
  // the keys and the six a run reads, those the table has, in table order.
  void VisitRows(const std::string& sql_text, VlanRowVisitor& visitor) {
    Execute(sql_text, VlanKey{});
    std::vector<LONG> places;
    std::vector<std::string> names;
    {
      DispatchObject fields = Fields();
      ScopedVariant count = fields.Get(L"Count");
      HRESULT result = VariantChangeType(&count.get(), &count.get(), 0, VT_I4);
      if (FAILED(result)) throw RunFailure("Count: " + platform::win32::SystemMessage(static_cast<DWORD>(result)));
      for (LONG place = 0; place < V_I4(&count.get()); ++place) {
        ScopedVariant name = FieldAt(fields, place).Get(L"Name");
        if (V_VT(&name.get()) != VT_BSTR) throw RunFailure("Name: the column's name is no text");
        std::string text = platform::win32::Utf8FromWide(
            std::wstring_view(V_BSTR(&name.get()), SysStringLen(V_BSTR(&name.get()))));
        if (IsVisitedColumn(text)) {
          places.push_back(place);
          names.push_back(std::move(text));
        }
      }
    }
    // ADO tells no count of the table's rows; the hint is only a hint.
    visitor.Start(0, names);
    std::vector<RowColumn> row;
    while (!EndOfResult()) {
      DispatchObject fields = Fields();
      row.clear();
      for (std::size_t i = 0; i < places.size(); ++i) {
        RowColumn column{names[i], NullValue{}, std::nullopt};
        try {
          ScopedVariant value = FieldAt(fields, places[i]).Get(L"Value");
          column.Value = ColumnValueFromVariant(value.get());
        } catch (const RunFailure& failure) {
          column.Failure = failure.what();
        }
        row.push_back(std::move(column));
      }
      visitor.Row(row);
      recordset_.Call(L"MoveNext");
    }
    CloseResult();
  }

 private:
  static bool IsVisitedColumn(const std::string& name) {
    if (EqualsIgnoringCase(name, "RecNo") || EqualsIgnoringCase(name, "IfIndex")) return true;
    for (std::string_view column : kInterfaceColumns) {
      if (EqualsIgnoringCase(name, column)) return true;
    }
    return false;
  }

  DispatchObject Fields() { return DispatchObject::FromResult(recordset_.Get(L"Fields"), L"Fields"); }

  static DispatchObject FieldAt(DispatchObject& fields, LONG place) {
    ScopedVariant index = ScopedVariant::Long(place);
    return DispatchObject::FromResult(fields.CallOrGet(L"Item", {&index}), L"Item");
  }

 private:
  DispatchObject connection_;
  DispatchObject recordset_;
};

}  // namespace

ColumnValue ColumnValueFromVariant(const VARIANT& original) {
  ScopedVariant copy;
  // The source is only read, though the parameter is not const.
  HRESULT result = VariantCopyInd(&copy.get(), const_cast<VARIANT*>(&original));
  if (FAILED(result)) throw RunFailure("VariantCopyInd: " + platform::win32::SystemMessage(static_cast<DWORD>(result)));
  const VARIANT& value = copy.get();
  switch (V_VT(&value)) {
    case VT_EMPTY:
    case VT_NULL:
      return NullValue{};
    case VT_BSTR:
      return platform::win32::Utf8FromWide(std::wstring_view(V_BSTR(&value), SysStringLen(V_BSTR(&value))));
    case VT_I1:
      return static_cast<std::int64_t>(static_cast<signed char>(V_I1(&value)));
    case VT_I2:
      return static_cast<std::int64_t>(V_I2(&value));
    case VT_I4:
      return static_cast<std::int64_t>(V_I4(&value));
    case VT_INT:
      return static_cast<std::int64_t>(V_INT(&value));
    case VT_I8:
      return static_cast<std::int64_t>(V_I8(&value));
    case VT_UI1:
      return static_cast<std::int64_t>(V_UI1(&value));
    case VT_UI2:
      return static_cast<std::int64_t>(V_UI2(&value));
    case VT_UI4:
      return static_cast<std::int64_t>(V_UI4(&value));
    case VT_UINT:
      return static_cast<std::int64_t>(V_UINT(&value));
    case VT_UI8: {
      ULONGLONG number = V_UI8(&value);
      if (number > static_cast<ULONGLONG>(std::numeric_limits<std::int64_t>::max())) {
        const std::uint32_t words[] = {static_cast<std::uint32_t>(number >> 32), static_cast<std::uint32_t>(number)};
        return DecimalFromWords(false, words, 0);
      }
      return static_cast<std::int64_t>(number);
    }
    case VT_R4:
      return FromSingle(V_R4(&value));
    case VT_R8:
      return V_R8(&value);
    case VT_DECIMAL:
      return FromDecimal(V_DECIMAL(&value));
    case VT_CY:
      return FromCurrency(V_CY(&value));
    case VT_BOOL:
      return V_BOOL(&value) != VARIANT_FALSE;
    case VT_DATE:
      return FromDate(V_DATE(&value));
    default:
      throw RunFailure("the column's value is of variant type " + std::to_string(V_VT(&value)) +
                       ", which is no text, number, truth value or date");
  }
}

std::unique_ptr<ReportDatabase> CreateReportDatabase() {
  return std::make_unique<AdoReportDatabase>(DispatchObject::Create(L"ADODB.Connection"));
}

// The run's query without its condition. ADO gives nothing to prove the rows
// the whole table by (no count of the table's definition, as the Linux reader
// has), so the end of the provider's result is taken as the table's end, and
// the provider's own checks of the file are the only ones. The reader runs in
// the program's process, as a run's does.
void ReadEveryVlanRow(const std::string& connection_text, const std::string& database_file, VlanRowVisitor& visitor) {
  AdoReportDatabase database(DispatchObject::Create(L"ADODB.Connection"));
  database.SetConnectionString(connection_text, database_file);
  database.Open();
  database.VisitRows("SELECT * FROM VLAN", visitor);
  database.CloseConnection();
}

}  // namespace vorbaxen
