// Waiting for a background effect in a test: poll a condition until it holds.
#pragma once

#include <chrono>
#include <thread>

namespace kv::test {

// The default limit only catches a hang: every condition a test waits for is expected to
// hold long before.
inline constexpr std::chrono::milliseconds kHangLimit = std::chrono::seconds(30);

// Polls `done` until it holds; false when it still does not once `limit` has passed.
template <class Condition>
bool waitFor(Condition&& done, std::chrono::milliseconds limit = kHangLimit) {
  constexpr std::chrono::milliseconds kStep{10};
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(kStep);
  }
  return true;
}

}  // namespace kv::test
