// A stand-in for ADO's Connection, for the tests under wine, which has no Jet
// provider: an in-process automation server reached only through IDispatch by
// name, as the program reaches ADO. It checks the arguments it is given the way
// the program must give them, and fails with descriptions of its own, in
// EXCEPINFO, as the provider does.
//
// Its database: a connection text naming a file with "missing" in it cannot
// be opened; the query for RecNo 999 fails. When the environment variable
// FAKE_ADO_ROWS names a file, the rows come from it (see ServedRows), and a
// query that matches none of them gives no row; otherwise the query for RecNo 1
// and IfIndex 1 gives one fixed row and every other one gives no row.

#include "platform/win32/windows_support.h"

#include <ole2.h>
#include <oleauto.h>

#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <fstream>
#include <memory>
#include <sstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

// {6F1D2B3A-9C4E-4E8A-B7D5-2A9F0C1E7B41}
constexpr CLSID kFakeConnectionClass = {0x6f1d2b3a, 0x9c4e, 0x4e8a, {0xb7, 0xd5, 0x2a, 0x9f, 0x0c, 0x1e, 0x7b, 0x41}};

// A name that an object answers to and the number its Call switches on. The numbers belong to each
// class: 1 is EOF in Recordset but ConnectionString in Connection.
struct Member {
  const wchar_t* name;
  DISPID id;
};

// DISP_E_EXCEPTION tells the caller to look in EXCEPINFO, whose two strings then belong to the
// caller to free. With a null exception the call still fails, but without its description.
HRESULT Raise(EXCEPINFO* exception, const std::wstring& description) {
  if (exception != nullptr) {
    *exception = EXCEPINFO{};
    exception->scode = E_FAIL;
    exception->bstrSource = SysAllocString(L"Fake ADO");
    exception->bstrDescription = SysAllocString(description.c_str());
  }
  return DISP_E_EXCEPTION;
}

// Compares without converting: a value of another variant type never matches. The length comes
// from the BSTR itself, so a null character inside the text counts as part of it.
bool IsText(const VARIANT& value, const wchar_t* text) {
  return V_VT(&value) == VT_BSTR && std::wstring(V_BSTR(&value), SysStringLen(V_BSTR(&value))) == text;
}

// The type must be VT_I4 exactly; the same number as VT_I2 is refused.
bool IsLong(const VARIANT& value, LONG number) { return V_VT(&value) == VT_I4 && V_I4(&value) == number; }

// Automation marks an optional argument that was left out by this error value, not by an empty
// variant.
bool IsMissing(const VARIANT& value) { return V_VT(&value) == VT_ERROR && V_ERROR(&value) == DISP_E_PARAMNOTFOUND; }

// Arguments of Invoke come last first; this gives them in their written order.
const VARIANT& Argument(const DISPPARAMS* parameters, UINT index) {
  // With Open's four arguments, index 0 reads rgvarg[3] and index 3 reads rgvarg[0]. Callers check
  // cArgs first, since the unsigned subtraction would wrap for an index beyond it.
  return parameters->rgvarg[parameters->cArgs - 1 - index];
}

// The shared COM half of Connection, Recordset, Fields and Field. A derived class lists its names
// in Members and does the work in Call; GetIDsOfNames and Invoke connect the two. Objects must
// come from new, because the last Release deletes them.
class DispatchBase : public IDispatch {
 public:
  virtual ~DispatchBase() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch)) {
      *object = static_cast<IDispatch*>(this);
      // The pointer handed out carries a reference of its own, which the caller releases.
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    LONG left = InterlockedDecrement(&references_);
    // The virtual destructor lets this reach the derived class, such as Field with its value to
    // clear. The count is returned from the local copy, as the object may be gone.
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    // Zero says there is no type information, so callers have to find members by name.
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }

  // Names match without regard to case. One unknown name makes the whole call fail, yet the
  // remaining names still get their ids.
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    HRESULT result = S_OK;
    for (UINT i = 0; i < count; ++i) {
      ids[i] = DISPID_UNKNOWN;
      for (const Member& member : Members()) {
        if (_wcsicmp(member.name, names[i]) == 0) ids[i] = member.id;
      }
      if (ids[i] == DISPID_UNKNOWN) result = DISP_E_UNKNOWNNAME;
    }
    return result;
  }

  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* parameters, VARIANT* result,
                                   EXCEPINFO* exception, UINT*) override {
    // The caller's variant may hold anything, so it is initialised rather than cleared. Members
    // that return nothing, such as Close, thereby leave it empty.
    if (result != nullptr) VariantInit(result);
    return Call(id, flags, parameters, result, exception);
  }

 protected:
  virtual std::vector<Member> Members() const = 0;
  virtual HRESULT Call(DISPID id, WORD flags, DISPPARAMS* parameters, VARIANT* result, EXCEPINFO* exception) = 0;

  // Hands the new object's first reference to the result, so there is no AddRef here. If the
  // caller wants no result, that reference is released and the object goes at once.
  static HRESULT ReturnObject(VARIANT* result, DispatchBase* object) {
    if (result == nullptr) {
      object->Release();
      return S_OK;
    }
    V_VT(result) = VT_DISPATCH;
    V_DISPATCH(result) = object;
    return S_OK;
  }

 private:
  // Starts at one: the reference belongs to whoever called new.
  LONG references_ = 1;
};

class Field final : public DispatchBase {
 public:
  Field(const std::wstring& name, const VARIANT& value) : name_(name) {
    VariantInit(&value_);
    // A deep copy: a text gets its own BSTR, so clearing this field leaves the row's value intact
    // for later reads.
    VariantCopy(&value_, const_cast<VARIANT*>(&value));
  }
  ~Field() override { VariantClear(&value_); }

 protected:
  // Id 0 is DISPID_VALUE, which makes Value the default member.
  std::vector<Member> Members() const override { return {{L"Value", 0}, {L"Name", 1}}; }
  HRESULT Call(DISPID id, WORD flags, DISPPARAMS* parameters, VARIANT* result, EXCEPINFO* exception) override {
    if (!(flags & DISPATCH_PROPERTYGET) || parameters->cArgs != 0) return Raise(exception, L"Value is read here");
    if (id == 1) {
      V_VT(result) = VT_BSTR;
      V_BSTR(result) = SysAllocStringLen(name_.data(), static_cast<UINT>(name_.size()));
      return S_OK;
    }
    // VariantCopy clears its target first and so depends on Invoke having initialised the result.
    return VariantCopy(result, &value_);
  }

 private:
  std::wstring name_;
  VARIANT value_;
};

using Row = std::map<std::wstring, VARIANT>;

// A view of one row that it does not own. A null row stands for no current record: Count gives 0
// and Item fails.
class Fields final : public DispatchBase {
 public:
  explicit Fields(const Row* row) : row_(row) {}

 protected:
  std::vector<Member> Members() const override { return {{L"Item", 0}, {L"Count", 1}}; }
  HRESULT Call(DISPID id, WORD flags, DISPPARAMS* parameters, VARIANT* result, EXCEPINFO* exception) override {
    if (id == 1) {
      if (!(flags & DISPATCH_PROPERTYGET) || parameters->cArgs != 0) return Raise(exception, L"Count is read here");
      V_VT(result) = VT_I4;
      V_I4(result) = row_ == nullptr ? 0 : static_cast<LONG>(row_->size());
      return S_OK;
    }
    // By place, in the order of the row's columns, as the whole table's read asks.
    if (id == 0 && parameters->cArgs == 1 && V_VT(&Argument(parameters, 0)) == VT_I4 && row_ != nullptr) {
      LONG place = V_I4(&Argument(parameters, 0));
      if (place >= 0 && static_cast<std::size_t>(place) < row_->size()) {
        // The map sorts columns by name, so places do not follow the order in which they were
        // written. In the fixed row Checked is 0, IfAlias 1 and RecNo 6.
        auto column = std::next(row_->begin(), place);
        return ReturnObject(result, new Field(column->first, column->second));
      }
    }
    // A place outside the row, such as -1 or the column count itself, also falls through to here
    // and is refused because it is not a text.
    if (id != 0 || parameters->cArgs != 1 || V_VT(&Argument(parameters, 0)) != VT_BSTR) {
      return Raise(exception, L"Item wants one name");
    }
    const VARIANT& name = Argument(parameters, 0);
    if (row_ != nullptr) {
      for (const auto& [column, value] : *row_) {
        // Walks the columns because the map's own lookup heeds case. The Field gets the column's
        // spelling, not the caller's.
        if (_wcsicmp(column.c_str(), V_BSTR(&name)) == 0) return ReturnObject(result, new Field(column, value));
      }
    }
    return Raise(exception, L"Item cannot be found in the collection corresponding to the requested name or ordinal.");
  }

 private:
  const Row* row_;
};

VARIANT Text(const wchar_t* text) {
  VARIANT value;
  VariantInit(&value);
  V_VT(&value) = VT_BSTR;
  V_BSTR(&value) = SysAllocString(text);
  return value;
}

// Sets the type alone, which is complete for VT_NULL; for other types the caller must still fill
// in the value.
VARIANT OfType(VARTYPE type) {
  VARIANT value;
  VariantInit(&value);
  V_VT(&value) = type;
  return value;
}

// The row for RecNo 1 and IfIndex 1, in the kinds a Jet table gives.
const Row& TheRow() {
  // Built on the first call and kept, so record sets can hold a pointer to it.
  static const Row row = [] {
    Row r;
    r[L"RecNo"] = OfType(VT_I4);
    V_I4(&r[L"RecNo"]) = 1;
    r[L"IpAddr"] = Text(L"10.1.2.3");
    r[L"IfDescr"] = Text(L"Port 1 \u2013 Gr\u00FCn");
    r[L"IfAlias"] = OfType(VT_NULL);
    r[L"IsTrunk"] = OfType(VT_BOOL);
    V_BOOL(&r[L"IsTrunk"]) = VARIANT_TRUE;
    r[L"VlanID"] = OfType(VT_I2);
    V_I2(&r[L"VlanID"]) = 4094;
    VARIANT speed;
    VariantInit(&speed);
    V_DECIMAL(&speed).Lo64 = 100000000;
    V_VT(&speed) = VT_DECIMAL;
    r[L"IfSpeed"] = speed;
    r[L"Checked"] = OfType(VT_DATE);
    V_DATE(&r[L"Checked"]) = 45358.5;  // 2024-03-07 12:00:00
    return r;
  }();
  return row;
}

std::wstring WideFromUtf8(const std::string& text) {
  // MultiByteToWideChar fails on a length of zero, so empty text is answered before the call.
  if (text.empty()) return {};
  // The first call counts the UTF-16 units and the second writes them. The length is passed in, so
  // no terminating null is counted.
  int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

// A number written in decimal ("-4094.4999") as its digits, exactly: a
// magnitude of three 32-bit words (the least significant first), the sign and
// the count of places after the point.
struct WrittenNumber {
  bool negative = false;
  // Together 96 bits, the size of a DECIMAL's magnitude.
  std::uint32_t words[3] = {0, 0, 0};
  BYTE places = 0;
};

// "-4094.4999" gives negative, words[0] 40944999 and places 4. The text must be plain decimal
// without an exponent, and its digits must fit the three words.
WrittenNumber ReadWrittenNumber(const std::string& text) {
  WrittenNumber number;
  bool after_point = false;
  for (char c : text) {
    if (c == '-') {
      number.negative = true;
    } else if (c == '.') {
      after_point = true;
    } else if (c >= '0' && c <= '9') {
      std::uint64_t carry = static_cast<std::uint64_t>(c - '0');
      // Multiplies the whole magnitude by ten and adds the digit, carrying from word to word. From
      // 429496729 and the digit 6 the product is 4294967296, so the first word becomes 0 and 1 is
      // carried into the second.
      for (std::uint32_t& word : number.words) {
        std::uint64_t product = static_cast<std::uint64_t>(word) * 10 + carry;
        word = static_cast<std::uint32_t>(product);
        carry = product >> 32;
      }
      if (after_point) ++number.places;
    }
  }
  return number;
}

// One value, by the name of its variant type and its written form.
VARIANT ValueFrom(const std::string& kind, const std::string& text) {
  VARIANT value;
  VariantInit(&value);
  if (kind == "NULL") {
    V_VT(&value) = VT_NULL;
  } else if (kind == "BSTR") {
    std::wstring wide = WideFromUtf8(text);
    V_VT(&value) = VT_BSTR;
    // An empty text becomes an empty BSTR, which stays distinct from NULL.
    V_BSTR(&value) = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  } else if (kind == "BOOL") {
    V_VT(&value) = VT_BOOL;
    // Anything other than exactly "True" gives False.
    V_BOOL(&value) = text == "True" ? VARIANT_TRUE : VARIANT_FALSE;
  } else if (kind == "I2") {
    V_VT(&value) = VT_I2;
    V_I2(&value) = static_cast<SHORT>(std::strtol(text.c_str(), nullptr, 10));
  } else if (kind == "I4") {
    V_VT(&value) = VT_I4;
    V_I4(&value) = static_cast<LONG>(std::strtol(text.c_str(), nullptr, 10));
  } else if (kind == "R4") {
    V_VT(&value) = VT_R4;
    // Rounds the text straight to a float; a detour through double could round twice.
    V_R4(&value) = std::strtof(text.c_str(), nullptr);
  } else if (kind == "R8" || kind == "DATE") {
    V_VT(&value) = kind == "R8" ? VT_R8 : VT_DATE;
    // A DATE is stored as a double in the same place, so one assignment serves both kinds. Its
    // text is a day number such as 45358.5, not a calendar date.
    V_R8(&value) = std::strtod(text.c_str(), nullptr);
  } else if (kind == "CY") {
    WrittenNumber number = ReadWrittenNumber(text);
    std::int64_t units = static_cast<std::int64_t>(static_cast<std::uint64_t>(number.words[1]) << 32 | number.words[0]);
    // Currency is a 64-bit count of ten-thousandths. "12.5" arrives as 125 with one place and is
    // multiplied by ten three times, giving 125000. The loop can only scale up, so the text may
    // have at most four places.
    for (int place = number.places; place < 4; ++place) units *= 10;
    V_VT(&value) = VT_CY;
    V_CY(&value).int64 = number.negative ? -units : units;
  } else if (kind == "DECIMAL") {
    WrittenNumber number = ReadWrittenNumber(text);
    // The written digits are kept without rounding: "1.50" is stored as 150 with scale 2.
    V_DECIMAL(&value).Hi32 = number.words[2];
    V_DECIMAL(&value).Lo64 = static_cast<ULONGLONG>(number.words[1]) << 32 | number.words[0];
    V_DECIMAL(&value).scale = number.places;
    V_DECIMAL(&value).sign = number.negative ? DECIMAL_NEG : 0;
    V_VT(&value) = VT_DECIMAL;  // after the DECIMAL, which overlays the type
  } else {
    V_VT(&value) = VT_ERROR;  // an unknown kind, which the reader must refuse
    V_ERROR(&value) = E_INVALIDARG;
  }
  return value;
}

// The query is the full text of the SELECT that this row answers. Execute compares it character by
// character, so the program's wording is tested as well.
struct ServedRow {
  std::wstring query;
  Row row;
};

// The rows of the file that FAKE_ADO_ROWS names, in UTF-8: a line
// "row RECNO IFINDEX" starts a row, each line "COLUMN KIND VALUE" after it
// gives one value, KIND the name of its variant type (NULL, BSTR, BOOL, I2,
// I4, R4, R8, CY, DECIMAL, DATE) and VALUE the rest of the line after one
// blank. Read for every query; kept until the end, as the record sets point
// into them.
const std::vector<ServedRow>* ServedRows() {
  // Each query adds a list and none is removed. The lists are held by pointer, so growth of the
  // outer vector moves the pointers and leaves the rows where record sets expect them.
  static std::vector<std::unique_ptr<std::vector<ServedRow>>> kept;
  wchar_t path[MAX_PATH];
  DWORD length = GetEnvironmentVariableW(L"FAKE_ADO_ROWS", path, MAX_PATH);
  // Null sends Execute to the fixed row. A length of MAX_PATH or more means the path did not fit
  // the buffer.
  if (length == 0 || length >= MAX_PATH) return nullptr;
  auto rows = std::make_unique<std::vector<ServedRow>>();
  // A file that cannot be opened gives an empty list, not null, so queries then find no row
  // instead of the fixed one.
  std::ifstream file(path, std::ios::binary);
  std::string line;
  while (std::getline(file, line)) {
    // The file is read as binary, so a Windows line end leaves its carriage return here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("row ", 0) == 0) {
      std::istringstream parts(line.substr(4));
      std::string rec_no;
      std::string if_index;
      parts >> rec_no >> if_index;
      // "row 1 7" answers SELECT * FROM VLAN WHERE RecNo=1 AND IfIndex=7.
      rows->push_back({WideFromUtf8("SELECT * FROM VLAN WHERE RecNo=" + rec_no + " AND IfIndex=" + if_index), {}});
      // The key columns too, for the read of the whole table.
      rows->back().row[L"RecNo"] = ValueFrom("I4", rec_no);
      rows->back().row[L"IfIndex"] = ValueFrom("I4", if_index);
      continue;
    }
    std::size_t first = line.find(' ');
    // Lines before the first row, and lines without a blank, are passed over.
    if (rows->empty() || first == std::string::npos) continue;
    std::size_t second = line.find(' ', first + 1);
    // "IfDescr BSTR Port 1" gives the kind BSTR and the text "Port 1", as later blanks belong to
    // the value. "IfAlias NULL" has no second blank, so the kind runs to the end and the text is
    // empty.
    std::string kind = line.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    std::string text = second == std::string::npos ? "" : line.substr(second + 1);
    // A later line for the same column replaces the earlier value. The conversion test relies on
    // this when it writes its tested column last.
    rows->back().row[WideFromUtf8(line.substr(0, first))] = ValueFrom(kind, text);
  }
  kept.push_back(std::move(rows));
  return kept.back().get();
}

// Moves forward over a fixed list of rows. next_ is the current record and equals the row count at
// the end, so an empty set starts at EOF.
class Recordset final : public DispatchBase {
 public:
  explicit Recordset(std::vector<const Row*> rows) : rows_(std::move(rows)) {}

 protected:
  std::vector<Member> Members() const override {
    return {{L"EOF", 1}, {L"Fields", 2}, {L"Close", 3}, {L"MoveNext", 4}};
  }
  HRESULT Call(DISPID id, WORD flags, DISPPARAMS* parameters, VARIANT* result, EXCEPINFO* exception) override {
    // Once closed, every member fails, EOF included.
    if (!open_) return Raise(exception, L"Operation is not allowed when the object is closed.");
    switch (id) {
      case 1:
        if (!(flags & DISPATCH_PROPERTYGET) || result == nullptr) return Raise(exception, L"EOF is read here");
        V_VT(result) = VT_BOOL;
        V_BOOL(result) = next_ >= rows_.size() ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
      case 2:
        if (!(flags & DISPATCH_PROPERTYGET)) return Raise(exception, L"Fields is read here");
        // Fields keeps the row that is current now and does not follow MoveNext, so a reader asks
        // for it again at each record.
        return ReturnObject(result, new Fields(next_ < rows_.size() ? rows_[next_] : nullptr));
      case 3:
        if (!(flags & DISPATCH_METHOD) || parameters->cArgs != 0) return Raise(exception, L"Close takes nothing");
        open_ = false;
        return S_OK;
      case 4:
        if (!(flags & DISPATCH_METHOD) || parameters->cArgs != 0) return Raise(exception, L"MoveNext takes nothing");
        // Stepping off the last row is allowed and makes EOF True; another step from there fails.
        if (next_ >= rows_.size()) return Raise(exception, L"Either BOF or EOF is True, or the current record has been deleted.");
        ++next_;
        return S_OK;
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  }

 private:
  // Not owned: they point into the lists kept by ServedRows or to the fixed row.
  std::vector<const Row*> rows_;
  std::size_t next_ = 0;
  bool open_ = true;
};

// ConnectionString must be set before Open, and Open must succeed before Execute or Close. Record
// sets hold no link to the connection, so they stay readable after it is closed.
class Connection final : public DispatchBase {
 protected:
  std::vector<Member> Members() const override {
    return {{L"ConnectionString", 1}, {L"Open", 2}, {L"Execute", 3}, {L"Close", 4}};
  }

  HRESULT Call(DISPID id, WORD flags, DISPPARAMS* parameters, VARIANT* result, EXCEPINFO* exception) override {
    switch (id) {
      case 1:
        if (flags & DISPATCH_PROPERTYPUT) {
          // A property put passes its value as one argument named DISPID_PROPERTYPUT; without that
          // name it is refused.
          if (parameters->cArgs != 1 || parameters->cNamedArgs != 1 ||
              parameters->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT || V_VT(&parameters->rgvarg[0]) != VT_BSTR) {
            return Raise(exception, L"ConnectionString wants one text");
          }
          connection_text_.assign(V_BSTR(&parameters->rgvarg[0]), SysStringLen(V_BSTR(&parameters->rgvarg[0])));
          return S_OK;
        }
        return Raise(exception, L"ConnectionString is only set here");
      case 2:
        return Open(flags, parameters, exception);
      case 3:
        return Execute(flags, parameters, result, exception);
      case 4:
        if (!open_) return Raise(exception, L"Operation is not allowed when the object is closed.");
        open_ = false;
        return S_OK;
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  }

 private:
  HRESULT Open(WORD flags, DISPPARAMS* parameters, EXCEPINFO* exception) {
    // The count is tested first, since Argument may index only arguments that exist.
    if (!(flags & DISPATCH_METHOD) || parameters->cArgs != 4 || !IsText(Argument(parameters, 0), L"") ||
        !IsText(Argument(parameters, 1), L"") || !IsText(Argument(parameters, 2), L"") ||
        !IsLong(Argument(parameters, 3), -1)) {
      return Raise(exception, L"Open wants three empty texts and -1");
    }
    const std::wstring kSource = L"Data Source=";
    std::size_t start = connection_text_.find(kSource);
    // The provider must open the connection text, while Data Source may stand anywhere in it.
    if (connection_text_.rfind(L"Provider=Microsoft.Jet.OLEDB.4.0;", 0) != 0 || start == std::wstring::npos) {
      return Raise(exception, L"Provider cannot be found. It may not be properly installed.");
    }
    start += kSource.size();
    // The path runs to the next semicolon. If there is none, the count is far larger than what is
    // left and substr stops at the end of the text.
    std::wstring file = connection_text_.substr(start, connection_text_.find(L';', start) - start);
    // Only the name decides; no database file is opened or looked for.
    if (file.find(L"missing") != std::wstring::npos) return Raise(exception, L"Could not find file '" + file + L"'.");
    open_ = true;
    return S_OK;
  }

  HRESULT Execute(WORD flags, DISPPARAMS* parameters, VARIANT* result, EXCEPINFO* exception) {
    if (!open_) return Raise(exception, L"Operation is not allowed when the object is closed.");
    if (!(flags & DISPATCH_METHOD) || parameters->cArgs != 3 || V_VT(&Argument(parameters, 0)) != VT_BSTR ||
        !IsMissing(Argument(parameters, 1)) || !IsLong(Argument(parameters, 2), -1)) {
      return Raise(exception, L"Execute wants a text, no count and -1");
    }
    const VARIANT& command = Argument(parameters, 0);
    std::wstring sql(V_BSTR(&command), SysStringLen(V_BSTR(&command)));
    // Comes before the rows file is read, so this query fails whatever that file holds.
    if (sql == L"SELECT * FROM VLAN WHERE RecNo=999 AND IfIndex=1") {
      return Raise(exception, L"The engine cannot find the input table or query 'VLAN'.");
    }
    std::vector<const Row*> rows;
    if (const std::vector<ServedRow>* served = ServedRows()) {
      // The whole table is every row served, in the file's order.
      for (const ServedRow& candidate : *served) {
        if (sql == L"SELECT * FROM VLAN") {
          rows.push_back(&candidate.row);
        } else if (candidate.query == sql) {
          rows.push_back(&candidate.row);
          // A query by key gives the first matching row, even if the file repeats the key; the
          // whole table gives the repeats too.
          break;
        }
      }
    } else if (sql == L"SELECT * FROM VLAN WHERE RecNo=1 AND IfIndex=1" || sql == L"SELECT * FROM VLAN") {
      rows.push_back(&TheRow());
    }
    // No match is still a success: the caller gets a record set already at EOF.
    return ReturnObject(result, new Recordset(std::move(rows)));
  }

  std::wstring connection_text_;
  bool open_ = false;
};

// One static object serves every request, so its reference counts are constants and QueryInterface
// adds none.
class ConnectionFactory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
      *object = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // Lives as long as the DLL.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    auto* connection = new Connection();
    HRESULT result = connection->QueryInterface(iid, object);
    // The count is 1 after new and 2 after QueryInterface, so this leaves the caller the one
    // reference. If the interface was refused, it destroys the object instead.
    connection->Release();
    return result;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

ConnectionFactory g_factory;

}  // namespace

// COM's entry point into the DLL: it gives the factory for this one class and refuses other class
// ids.
extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID class_id, REFIID iid, void** object) {
  if (!IsEqualCLSID(class_id, kFakeConnectionClass)) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(iid, object);
}

// Never lets COM unload the DLL, as the factory and the kept rows live in its static storage.
extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() { return S_FALSE; }
