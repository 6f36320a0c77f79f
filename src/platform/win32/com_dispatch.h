#pragma once

// Late-bound automation: objects reached through IDispatch, their members
// looked up by name at each use, as a script reaches them. Only code built for
// Windows includes this header.

#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/win32/windows_support.h"

#include <ole2.h>
#include <oleauto.h>

namespace vorbaxen::platform::win32 {

// Owns one VARIANT and clears it at the end.
class ScopedVariant {
 public:
  ScopedVariant() { VariantInit(&value_); }
  ScopedVariant(const ScopedVariant&) = delete;
  ScopedVariant& operator=(const ScopedVariant&) = delete;
  ScopedVariant(ScopedVariant&& other) noexcept;
  ScopedVariant& operator=(ScopedVariant&& other) noexcept;
  ~ScopedVariant() { VariantClear(&value_); }

  static ScopedVariant Text(std::string_view utf8);
  static ScopedVariant Long(LONG number);
  // An optional argument left out.
  static ScopedVariant Missing();

  VARIANT& get() { return value_; }
  const VARIANT& get() const { return value_; }

 private:
  VARIANT value_;
};

// One automation object, released at the end unless abandoned.
class DispatchObject {
 public:
  DispatchObject() = default;
  // Takes over the reference.
  explicit DispatchObject(IDispatch* object) : object_(object) {}
  DispatchObject(const DispatchObject&) = delete;
  DispatchObject& operator=(const DispatchObject&) = delete;
  DispatchObject(DispatchObject&& other) noexcept;
  DispatchObject& operator=(DispatchObject&& other) noexcept;
  ~DispatchObject();

  // Creates the object that the ProgID names, starting COM on the thread
  // first. Raises RunFailure when it cannot be created.
  static DispatchObject Create(const wchar_t* prog_id);
  // The object that a member gave back. Raises RunFailure, naming the member,
  // when the value holds none.
  static DispatchObject FromResult(ScopedVariant result, const wchar_t* member);

  // Each raises RunFailure with the object's own description of the failure
  // where it gives one, else the member's name and the system's words.
  // Arguments are given in their written order.
  ScopedVariant Get(const wchar_t* member);
  void Put(const wchar_t* member, ScopedVariant value);
  ScopedVariant Call(const wchar_t* member, std::initializer_list<ScopedVariant*> arguments = {});
  // A member that is a method and a property at once, such as a collection's Item.
  ScopedVariant CallOrGet(const wchar_t* member, std::initializer_list<ScopedVariant*> arguments);

  bool IsSet() const { return object_ != nullptr; }
  void Release();
  // Keeps the reference until the end of the process.
  void Abandon() { object_ = nullptr; }

 private:
  ScopedVariant Invoke(const wchar_t* member, WORD flags, std::initializer_list<ScopedVariant*> arguments,
                       bool is_put);
  IDispatch* object_ = nullptr;
};

// The text of a failed call: the object's description from EXCEPINFO when it
// gave one, else the member's name and the system's words for the result.
std::string DescribeInvokeFailure(std::wstring_view member, HRESULT result, EXCEPINFO& exception);

}  // namespace vorbaxen::platform::win32
