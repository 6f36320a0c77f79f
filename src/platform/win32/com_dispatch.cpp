/*
 * Drives automation objects through IDispatch by member name and turns each failed HRESULT into a
 * RunFailure. Create starts COM, finds the class behind a ProgID and wraps the new object; Get,
 * Put, Call and CallOrGet differ only in the flags and arguments they hand to Invoke. Invoke looks
 * the name up again at each use. A member that yields another object comes back as a variant,
 * which FromResult turns into a DispatchObject with a reference of its own.
 */
#include "platform/win32/com_dispatch.h"

#include <utility>
#include <vector>

#include "core/run_failure.h"
#include "platform/win32/platform_win32.h"

namespace vorbaxen::platform::win32 {

namespace {

std::string MemberName(std::wstring_view member) { return Utf8FromWide(member); }

// COM is started once, single-threaded, for the run's one thread, and never
// stopped: the end of the process releases it.
void EnsureComStarted() {
  // The function-local static makes this run at the first Create only; later calls find it done.
  static const HRESULT started = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  (void)started;  // S_FALSE and RPC_E_CHANGED_MODE leave COM usable as well
}

}  // namespace

// The plain struct copy moves ownership of any string or interface inside. VariantInit then marks
// the source empty without freeing anything, so its destructor does not release the same resource
// again.
ScopedVariant::ScopedVariant(ScopedVariant&& other) noexcept : value_(other.value_) { VariantInit(&other.value_); }

ScopedVariant& ScopedVariant::operator=(ScopedVariant&& other) noexcept {
  // Without this test, a self-assignment would clear the very value it is about to copy.
  if (this != &other) {
    VariantClear(&value_);
    value_ = other.value_;
    VariantInit(&other.value_);
  }
  return *this;
}

ScopedVariant ScopedVariant::Text(std::string_view utf8) {
  std::wstring wide = WideFromUtf8(utf8);
  ScopedVariant variant;
  V_VT(&variant.value_) = VT_BSTR;
  // The explicit length keeps embedded null characters. If the allocation fails, the throw
  // destroys a VT_BSTR variant holding null, which VariantClear accepts.
  V_BSTR(&variant.value_) = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  if (V_BSTR(&variant.value_) == nullptr) throw RunFailure("SysAllocStringLen: out of memory");
  return variant;
}

ScopedVariant ScopedVariant::Long(LONG number) {
  ScopedVariant variant;
  V_VT(&variant.value_) = VT_I4;
  V_I4(&variant.value_) = number;
  return variant;
}

ScopedVariant ScopedVariant::Missing() {
  ScopedVariant variant;
  V_VT(&variant.value_) = VT_ERROR;
  // Automation's convention for an omitted optional argument; it holds the position, so later
  // arguments keep their places.
  V_ERROR(&variant.value_) = DISP_E_PARAMNOTFOUND;
  return variant;
}

DispatchObject::DispatchObject(DispatchObject&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}

DispatchObject& DispatchObject::operator=(DispatchObject&& other) noexcept {
  if (this != &other) {
    Release();
    object_ = std::exchange(other.object_, nullptr);
  }
  return *this;
}

DispatchObject::~DispatchObject() { Release(); }

void DispatchObject::Release() {
  // The member is nulled before the COM call, so a repeated Release, or the destructor after it,
  // finds nothing to do.
  if (object_ != nullptr) std::exchange(object_, nullptr)->Release();
}

DispatchObject DispatchObject::Create(const wchar_t* prog_id) {
  EnsureComStarted();
  std::string name = MemberName(prog_id);
  CLSID class_id{};
  HRESULT result = CLSIDFromProgID(prog_id, &class_id);
  if (FAILED(result)) {
    throw RunFailure("CreateObject(" + name + "): " + SystemMessage(static_cast<DWORD>(result)));
  }
  IDispatch* object = nullptr;
  result = CoCreateInstance(class_id, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IDispatch,
                            reinterpret_cast<void**>(&object));
  if (FAILED(result) || object == nullptr) {
    throw RunFailure("CreateObject(" + name + "): " + SystemMessage(static_cast<DWORD>(result)));
  }
  return DispatchObject(object);
}

DispatchObject DispatchObject::FromResult(ScopedVariant result, const wchar_t* member) {
  VARIANT& value = result.get();
  IDispatch* object = nullptr;
  if (V_VT(&value) == VT_DISPATCH) {
    object = V_DISPATCH(&value);
  } else if (V_VT(&value) == (VT_DISPATCH | VT_BYREF) && V_DISPATCHREF(&value) != nullptr) {
    object = *V_DISPATCHREF(&value);
  }
  if (object == nullptr) throw RunFailure(MemberName(member) + ": the result is no object");
  // The variant gives up its own reference when this function returns, so the wrapper needs one of
  // its own.
  object->AddRef();
  return DispatchObject(object);
}

ScopedVariant DispatchObject::Get(const wchar_t* member) { return Invoke(member, DISPATCH_PROPERTYGET, {}, false); }

void DispatchObject::Put(const wchar_t* member, ScopedVariant value) {
  Invoke(member, DISPATCH_PROPERTYPUT, {&value}, true);
}

ScopedVariant DispatchObject::Call(const wchar_t* member, std::initializer_list<ScopedVariant*> arguments) {
  return Invoke(member, DISPATCH_METHOD, arguments, false);
}

ScopedVariant DispatchObject::CallOrGet(const wchar_t* member, std::initializer_list<ScopedVariant*> arguments) {
  return Invoke(member, DISPATCH_METHOD | DISPATCH_PROPERTYGET, arguments, false);
}

ScopedVariant DispatchObject::Invoke(const wchar_t* member, WORD flags,
                                     std::initializer_list<ScopedVariant*> arguments, bool is_put) {
  if (object_ == nullptr) throw RunFailure(MemberName(member) + ": the object is not there");
  DISPID member_id = DISPID_UNKNOWN;
  LPOLESTR names[] = {const_cast<LPOLESTR>(member)};
  HRESULT result = object_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &member_id);
  if (FAILED(result)) throw RunFailure(MemberName(member) + ": " + SystemMessage(static_cast<DWORD>(result)));

  // IDispatch takes the arguments last first. They stay owned by the caller.
  std::vector<VARIANT> reversed;
  reversed.reserve(arguments.size());
  // These are shallow copies, and a plain VARIANT has no destructor, so nothing is freed twice.
  // For arguments {&a, &b}, element 0 is b and element 1 is a.
  for (auto it = std::rbegin(arguments); it != std::rend(arguments); ++it) reversed.push_back((*it)->get());
  DISPID put_id = DISPID_PROPERTYPUT;
  DISPPARAMS parameters{};
  parameters.rgvarg = reversed.empty() ? nullptr : reversed.data();
  parameters.cArgs = static_cast<UINT>(reversed.size());
  // A property put must label its new value with DISPID_PROPERTYPUT as a named argument. put_id is
  // a local because the parameters only point to it during the call.
  if (is_put) {
    parameters.rgdispidNamedArgs = &put_id;
    parameters.cNamedArgs = 1;
  }

  ScopedVariant returned;
  EXCEPINFO exception{};
  UINT argument_error = 0;
  result = object_->Invoke(member_id, IID_NULL, LOCALE_USER_DEFAULT, flags, &parameters,
                           is_put ? nullptr : &returned.get(), &exception, &argument_error);
  if (FAILED(result)) {
    // The description is built before the strings are freed, because it reads them and a deferred
    // fill may only then supply them. Strings never filled in are null, which SysFreeString
    // ignores.
    std::string description = DescribeInvokeFailure(member, result, exception);
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
    throw RunFailure(description);
  }
  return returned;
}

std::string DescribeInvokeFailure(std::wstring_view member, HRESULT result, EXCEPINFO& exception) {
  if (result == DISP_E_EXCEPTION) {
    if (exception.pfnDeferredFillIn != nullptr) exception.pfnDeferredFillIn(&exception);
    // The object's own words, unchanged, as a script would show them.
    if (exception.bstrDescription != nullptr && SysStringLen(exception.bstrDescription) > 0) {
      return Utf8FromWide(std::wstring_view(exception.bstrDescription, SysStringLen(exception.bstrDescription)));
    }
    // The object's own code says more than the general DISP_E_EXCEPTION. With no description and
    // scode 0x80004005, the text ends in "(error 0x80004005)"; with scode 0 it keeps 0x80020009.
    if (exception.scode != 0) result = exception.scode;
  }
  return MemberName(member) + ": " + SystemMessage(static_cast<DWORD>(result));
}

}  // namespace vorbaxen::platform::win32
