// Ownership of a child's input end is the same on every system; only writing and
// closing it are the system's own.
#include "platform/child_process.h"

namespace kv::platform {

ChildInput::ChildInput(ChildInput&& other) noexcept : handle_(other.handle_) { other.handle_ = kNoHandle; }

ChildInput& ChildInput::operator=(ChildInput&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    other.handle_ = kNoHandle;
  }
  return *this;
}

ChildInput::~ChildInput() { close(); }

}  // namespace kv::platform
