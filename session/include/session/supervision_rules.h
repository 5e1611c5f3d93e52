// The verdicts of the supervision loops, kept apart from the loops so they can be
// checked case by case without a core, a service or a clock.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace kv::session {

inline constexpr const char* kServiceEndedDefault = "服务端要求断开";
inline constexpr double kCpuHighLoadPercent = 88.0;
inline constexpr int kCpuHighReadingsToTrip = 4;

// Bytes moved since the previous counter reading; a counter below the previous one
// means the core started counting again, so all of it is new.
std::int64_t counterDelta(std::int64_t counter, std::int64_t previous);

// Bytes per second over `seconds`, cut to whole bytes; 0 without an interval.
std::int64_t bytesPerSecond(std::int64_t delta, double seconds);

// The reason the service gives for ending the session, or nothing while it lives.
std::optional<std::string> heartbeatVerdict(const nlohmann::json& answer);

// Whether the ending reason says the account signed in on another device.
bool reasonNamesOtherDevice(const std::string& reason);

// Watches the core's processor use: a run of high readings trips it.
class CpuGuard {
 public:
  struct Reading {
    bool ok = false;
    double cpuSeconds = 0;
    double atSeconds = 0;  // on any monotonic scale
  };
  struct Step {
    std::optional<double> load;  // percent of one processor, when it could be computed
    bool trip = false;
  };

  explicit CpuGuard(Reading first) : previous_(first) {}
  Step observe(Reading reading);

 private:
  Reading previous_;
  int highRun_ = 0;
};

}  // namespace kv::session
