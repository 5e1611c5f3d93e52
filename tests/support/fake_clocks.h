// Clocks for tests, behind the production Clock seam: periods of the product pass in
// milliseconds, stand still, or move only when someone sleeps.
#pragma once

#include <atomic>
#include <chrono>

#include "platform/timing.h"

namespace kv::test {

// Durations pass `factor` times faster than real time: what takes 45 s in the product takes
// 45 ms with factor 1000.
class FastClock final : public Clock {
 public:
  explicit FastClock(int factor) : factor_(factor), start_(std::chrono::steady_clock::now()) {}
  SteadyTime now() const override { return start_ + (std::chrono::steady_clock::now() - start_) * factor_; }
  bool sleepFor(Milliseconds duration, const CancelScope* scope = nullptr) const override {
    const auto realDeadline = std::chrono::steady_clock::now() + duration / factor_;
    if (scope != nullptr) return scope->waitUntil(realDeadline);
    CancelScope never;
    return never.waitUntil(realDeadline);
  }

 private:
  int factor_;
  SteadyTime start_;
};

// Time stands still, so only cancellation can end a wait.
class FrozenClock final : public Clock {
 public:
  SteadyTime now() const override { return start_; }
  bool sleepFor(Milliseconds /*duration*/, const CancelScope* scope) const override {
    return scope == nullptr || !scope->cancelled();
  }

 private:
  SteadyTime start_ = std::chrono::steady_clock::now();
};

// Time that moves only when someone sleeps, so a minute of waiting is counted exactly.
class ManualClock final : public Clock {
 public:
  SteadyTime now() const override { return now_; }
  bool sleepFor(Milliseconds duration, const CancelScope* /*scope*/) const override {
    now_ += duration;
    return true;
  }

 private:
  mutable SteadyTime now_{};
};

// Sleeps of exactly `skipped` pass at once (a step of real time, the rest added to the
// clock), so a deadline counted in such steps comes in a fraction of a second, while every
// other wait takes its real time.
class SkippingClock final : public Clock {
 public:
  explicit SkippingClock(Milliseconds skipped) : skipped_(skipped) {}
  SteadyTime now() const override {
    return std::chrono::steady_clock::now() + std::chrono::nanoseconds(ahead_.load());
  }
  bool sleepFor(Milliseconds duration, const CancelScope* scope = nullptr) const override {
    if (duration != skipped_) return realClock().sleepFor(duration, scope);
    constexpr Milliseconds kRealStep{1};
    ahead_ += std::chrono::duration_cast<std::chrono::nanoseconds>(duration - kRealStep).count();
    return realClock().sleepFor(kRealStep, scope);
  }

 private:
  Milliseconds skipped_;
  mutable std::atomic<long long> ahead_{0};
};

}  // namespace kv::test
