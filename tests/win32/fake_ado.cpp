// A stand-in for ADO's Connection, for the tests under wine, which has no Jet
// provider: an in-process automation server reached only through IDispatch by
// name, as the program reaches ADO. It checks the arguments it is given the way
// the program must give them, and fails with descriptions of its own, in
// EXCEPINFO, as the provider does.
//
// Its one database: a connection text naming a file with "missing" in it
// cannot be opened; the query for RecNo 1 and IfIndex 1 gives one row, the one
// for RecNo 999 fails, every other one gives no row.

#include "platform/win32/windows_support.h"

#include <ole2.h>
#include <oleauto.h>

#include <cwchar>
#include <map>
#include <string>
#include <vector>

namespace {

// {6F1D2B3A-9C4E-4E8A-B7D5-2A9F0C1E7B41}
constexpr CLSID kFakeConnectionClass = {0x6f1d2b3a, 0x9c4e, 0x4e8a, {0xb7, 0xd5, 0x2a, 0x9f, 0x0c, 0x1e, 0x7b, 0x41}};

struct Member {
  const wchar_t* name;
  DISPID id;
};

HRESULT Raise(EXCEPINFO* exception, const std::wstring& description) {
  if (exception != nullptr) {
    *exception = EXCEPINFO{};
    exception->scode = E_FAIL;
    exception->bstrSource = SysAllocString(L"Fake ADO");
    exception->bstrDescription = SysAllocString(description.c_str());
  }
  return DISP_E_EXCEPTION;
}

bool IsText(const VARIANT& value, const wchar_t* text) {
  return V_VT(&value) == VT_BSTR && std::wstring(V_BSTR(&value), SysStringLen(V_BSTR(&value))) == text;
}

bool IsLong(const VARIANT& value, LONG number) { return V_VT(&value) == VT_I4 && V_I4(&value) == number; }

bool IsMissing(const VARIANT& value) { return V_VT(&value) == VT_ERROR && V_ERROR(&value) == DISP_E_PARAMNOTFOUND; }

// Arguments of Invoke come last first; this gives them in their written order.
const VARIANT& Argument(const DISPPARAMS* parameters, UINT index) {
  return parameters->rgvarg[parameters->cArgs - 1 - index];
}

class DispatchBase : public IDispatch {
 public:
  virtual ~DispatchBase() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch)) {
      *object = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    LONG left = InterlockedDecrement(&references_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }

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
    if (result != nullptr) VariantInit(result);
    return Call(id, flags, parameters, result, exception);
  }

 protected:
  virtual std::vector<Member> Members() const = 0;
  virtual HRESULT Call(DISPID id, WORD flags, DISPPARAMS* parameters, VARIANT* result, EXCEPINFO* exception) = 0;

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
  LONG references_ = 1;
};

class Field final : public DispatchBase {
 public:
  explicit Field(const VARIANT& value) {
    VariantInit(&value_);
    VariantCopy(&value_, const_cast<VARIANT*>(&value));
  }
  ~Field() override { VariantClear(&value_); }

 protected:
  std::vector<Member> Members() const override { return {{L"Value", 0}}; }
  HRESULT Call(DISPID, WORD flags, DISPPARAMS* parameters, VARIANT* result, EXCEPINFO* exception) override {
    if (!(flags & DISPATCH_PROPERTYGET) || parameters->cArgs != 0) return Raise(exception, L"Value is read here");
    return VariantCopy(result, &value_);
  }

 private:
  VARIANT value_;
};

using Row = std::map<std::wstring, VARIANT>;

class Fields final : public DispatchBase {
 public:
  explicit Fields(const Row* row) : row_(row) {}

 protected:
  std::vector<Member> Members() const override { return {{L"Item", 0}, {L"Count", 1}}; }
  HRESULT Call(DISPID id, WORD, DISPPARAMS* parameters, VARIANT* result, EXCEPINFO* exception) override {
    if (id != 0 || parameters->cArgs != 1 || V_VT(&Argument(parameters, 0)) != VT_BSTR) {
      return Raise(exception, L"Item wants one name");
    }
    const VARIANT& name = Argument(parameters, 0);
    if (row_ != nullptr) {
      for (const auto& [column, value] : *row_) {
        if (_wcsicmp(column.c_str(), V_BSTR(&name)) == 0) return ReturnObject(result, new Field(value));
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

VARIANT OfType(VARTYPE type) {
  VARIANT value;
  VariantInit(&value);
  V_VT(&value) = type;
  return value;
}

// The row for RecNo 1 and IfIndex 1, in the kinds a Jet table gives.
const Row& TheRow() {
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

class Recordset final : public DispatchBase {
 public:
  explicit Recordset(const Row* row) : row_(row) {}

 protected:
  std::vector<Member> Members() const override { return {{L"EOF", 1}, {L"Fields", 2}, {L"Close", 3}}; }
  HRESULT Call(DISPID id, WORD flags, DISPPARAMS* parameters, VARIANT* result, EXCEPINFO* exception) override {
    if (!open_) return Raise(exception, L"Operation is not allowed when the object is closed.");
    switch (id) {
      case 1:
        if (!(flags & DISPATCH_PROPERTYGET) || result == nullptr) return Raise(exception, L"EOF is read here");
        V_VT(result) = VT_BOOL;
        V_BOOL(result) = row_ == nullptr ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
      case 2:
        if (!(flags & DISPATCH_PROPERTYGET)) return Raise(exception, L"Fields is read here");
        return ReturnObject(result, new Fields(row_));
      case 3:
        if (!(flags & DISPATCH_METHOD) || parameters->cArgs != 0) return Raise(exception, L"Close takes nothing");
        open_ = false;
        return S_OK;
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  }

 private:
  const Row* row_;
  bool open_ = true;
};

class Connection final : public DispatchBase {
 protected:
  std::vector<Member> Members() const override {
    return {{L"ConnectionString", 1}, {L"Open", 2}, {L"Execute", 3}, {L"Close", 4}};
  }

  HRESULT Call(DISPID id, WORD flags, DISPPARAMS* parameters, VARIANT* result, EXCEPINFO* exception) override {
    switch (id) {
      case 1:
        if (flags & DISPATCH_PROPERTYPUT) {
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
    if (!(flags & DISPATCH_METHOD) || parameters->cArgs != 4 || !IsText(Argument(parameters, 0), L"") ||
        !IsText(Argument(parameters, 1), L"") || !IsText(Argument(parameters, 2), L"") ||
        !IsLong(Argument(parameters, 3), -1)) {
      return Raise(exception, L"Open wants three empty texts and -1");
    }
    const std::wstring kSource = L"Data Source=";
    std::size_t start = connection_text_.find(kSource);
    if (connection_text_.rfind(L"Provider=Microsoft.Jet.OLEDB.4.0;", 0) != 0 || start == std::wstring::npos) {
      return Raise(exception, L"Provider cannot be found. It may not be properly installed.");
    }
    start += kSource.size();
    std::wstring file = connection_text_.substr(start, connection_text_.find(L';', start) - start);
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
    if (sql == L"SELECT * FROM VLAN WHERE RecNo=999 AND IfIndex=1") {
      return Raise(exception, L"The engine cannot find the input table or query 'VLAN'.");
    }
    const Row* row = sql == L"SELECT * FROM VLAN WHERE RecNo=1 AND IfIndex=1" ? &TheRow() : nullptr;
    return ReturnObject(result, new Recordset(row));
  }

  std::wstring connection_text_;
  bool open_ = false;
};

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
    connection->Release();
    return result;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

ConnectionFactory g_factory;

}  // namespace

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID class_id, REFIID iid, void** object) {
  if (!IsEqualCLSID(class_id, kFakeConnectionClass)) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(iid, object);
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() { return S_FALSE; }
