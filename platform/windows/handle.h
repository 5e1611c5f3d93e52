// Owns one kernel handle and closes it exactly once. Both null and
// INVALID_HANDLE_VALUE mean "nothing held", since Windows APIs use either.
#pragma once

#include <windows.h>

#include <utility>

namespace kv::platform::win {

class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  ~UniqueHandle() { reset(); }

  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  explicit operator bool() const { return valid(); }

  HANDLE release() {
    HANDLE held = handle_;
    handle_ = nullptr;
    return held;
  }

  void reset(HANDLE handle = nullptr) {
    if (handle == handle_) return;
    if (valid()) CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace kv::platform::win
