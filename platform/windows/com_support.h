// COM as the window uses it: owned references, runtime-allocated text, the thread's
// apartment and callback objects whose exceptions never reach the runtime.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "webview2_api.h"

namespace kv::platform::win {

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() { reset(); }
  ComPtr(const ComPtr& other) : ptr_(other.ptr_) {
    if (ptr_ != nullptr) ptr_->AddRef();
  }
  ComPtr& operator=(const ComPtr& other) {
    if (this != &other) {
      if (other.ptr_ != nullptr) other.ptr_->AddRef();
      reset();
      ptr_ = other.ptr_;
    }
    return *this;
  }
  ComPtr(ComPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      reset();
      ptr_ = std::exchange(other.ptr_, nullptr);
    }
    return *this;
  }

  // Takes over a reference the caller already owns.
  static ComPtr adopt(T* ptr) {
    ComPtr result;
    result.ptr_ = ptr;
    return result;
  }
  // Adds a reference of its own to a borrowed pointer.
  static ComPtr share(T* ptr) {
    if (ptr != nullptr) ptr->AddRef();
    return adopt(ptr);
  }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  // Out-parameter slot for a call that hands back a new reference.
  T** put() {
    reset();
    return &ptr_;
  }
  void reset() {
    if (ptr_ != nullptr) std::exchange(ptr_, nullptr)->Release();
  }

 private:
  T* ptr_ = nullptr;
};

// Text the runtime allocated and the caller must free.
class CoTaskText {
 public:
  CoTaskText() = default;
  ~CoTaskText() { CoTaskMemFree(text_); }
  CoTaskText(const CoTaskText&) = delete;
  CoTaskText& operator=(const CoTaskText&) = delete;
  LPWSTR* put() { return &text_; }
  std::wstring_view view() const { return text_ != nullptr ? std::wstring_view(text_) : std::wstring_view(); }

 private:
  LPWSTR text_ = nullptr;
};

// The window's thread joins a single-threaded apartment, which the runtime needs.
class ComApartment {
 public:
  ComApartment() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~ComApartment() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  HRESULT result() const { return result_; }

 private:
  HRESULT result_;
};

// One COM object for each callback we hand to the runtime. Exceptions stop here:
// none may unwind into the runtime.
template <class Interface, class... Args>
class Callback final : public Interface {
 public:
  using Body = std::function<HRESULT(Args...)>;

  static ComPtr<Interface> make(Body body) { return ComPtr<Interface>::adopt(new Callback(std::move(body))); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(iid, wv2::kIidUnknown) || IsEqualIID(iid, wv2::InterfaceId<Interface>::value)) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    try {
      return body_(args...);
    } catch (...) {
      return E_FAIL;
    }
  }

 private:
  explicit Callback(Body body) : body_(std::move(body)) {}
  ~Callback() = default;

  std::atomic<ULONG> references_{1};
  Body body_;
};

// "0x80070002": how a failed call is named in the window's error messages.
inline std::string hresultText(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(result));
  return text;
}

}  // namespace kv::platform::win
