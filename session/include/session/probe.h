// Latency of the tunnel: one small HTTPS exchange through the core's SOCKS5
// probe inbound, timed from the first connection to the end of the answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "core/core_manager.h"
#include "platform/timing.h"

namespace kv::session {

// The whole probe: dialing, the proxy's connection to the far side, TLS, the answer.
inline constexpr std::chrono::seconds kProbeLimit{8};
inline constexpr std::int64_t kProbeFailed = -1;

struct ProbeSettings {
  std::string url;  // the probe page
  std::chrono::milliseconds limit = kProbeLimit;
  // The caller's scope, if any: its cancellation ends a running probe early (a
  // dial at once, a transfer under way within about a second) with kProbeFailed.
  const CancelScope* cancel = nullptr;
};

// Milliseconds of one GET of the probe page through the core's probe port, or
// kProbeFailed when there is no probe port, the request fails or the status is not 200.
// Any number of probes may run at once; each has its own client and connection.
std::int64_t probe(const core::CoreManager& core, const ProbeSettings& settings);

}  // namespace kv::session
