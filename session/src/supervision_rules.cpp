/*
 * Pure rules the supervision loops apply to raw counters and service answers: byte deltas and
 * speeds, whether and why a heartbeat ends the session, and a CPU guard. Only CpuGuard keeps state
 * between calls, namely its last reading and the length of its high-load run.
 */
#include "session/supervision_rules.h"

#include <cmath>

#include "text/trim.h"

namespace kv::session {
namespace {

bool blank(const std::string& reason) { return text::trimAsciiSpace(reason).empty(); }

}  // namespace

// A counter lower than before counts as restarted from zero, so its whole value is the delta:
// previous 500 and now 120 gives 120.
std::int64_t counterDelta(std::int64_t counter, std::int64_t previous) {
  std::int64_t delta = counter - previous;
  return delta < 0 ? counter : delta;
}

std::int64_t bytesPerSecond(std::int64_t delta, double seconds) {
  if (!(seconds > 0)) return 0;
  return static_cast<std::int64_t>(std::trunc(static_cast<double>(delta) / seconds));
}

// Only a string state other than empty or "ok" ends the session. A missing, blank or non-string
// reason falls back to kServiceEndedDefault.
std::optional<std::string> heartbeatVerdict(const nlohmann::json& answer) {
  if (!answer.is_object()) return std::nullopt;
  auto state = answer.find("state");
  if (state == answer.end() || !state->is_string()) return std::nullopt;
  const auto& text = state->get_ref<const std::string&>();
  if (text.empty() || text == "ok") return std::nullopt;
  auto reason = answer.find("reason");
  if (reason != answer.end() && reason->is_string() && !blank(reason->get_ref<const std::string&>())) {
    return reason->get<std::string>();
  }
  return std::string(kServiceEndedDefault);
}

bool reasonNamesOtherDevice(const std::string& reason) {
  return reason.find("另一台设备") != std::string::npos || reason.find("其它设备") != std::string::npos;
}

// Load is CPU seconds per wall second as a percent, so 1.5 s over 2 s gives 75. A failed reading
// yields no load and leaves the run count as it was.
CpuGuard::Step CpuGuard::observe(Reading reading) {
  Step step;
  double elapsed = reading.atSeconds - previous_.atSeconds;
  if (previous_.ok && reading.ok && elapsed > 0) {
    double load = std::max(0.0, (reading.cpuSeconds - previous_.cpuSeconds) / elapsed * 100.0);
    step.load = load;
    highRun_ = load >= kCpuHighLoadPercent ? highRun_ + 1 : 0;
    step.trip = highRun_ >= kCpuHighReadingsToTrip;
  }
  previous_ = reading;
  return step;
}

}  // namespace kv::session
