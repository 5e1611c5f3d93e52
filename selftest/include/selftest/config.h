// The instructions of one self-test run, read from "selftest.json" in the data folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace kv::selftest {

inline constexpr const char* kConfigFileName = "selftest.json";

// The longest "tun_seconds" and "kick_after" a run waits: a day. Larger values are taken as
// this, so a huge number can never overflow into a wait that ends at once.
inline constexpr std::int64_t kLongestWaitSeconds = 86'400;

// Missing keys (and null values) keep these zero values.
struct SelfTestConfig {
  std::string Username;          // "username"; empty: reuse the stored login when there is one
  std::string Password;          // "password"
  std::int64_t NodeID = 0;       // "node_id"; below 1: the first usable node
  bool Probe = false;            // "probe"; quick run only
  std::int64_t TunSeconds = 0;   // "tun_seconds"; above 0: the real-connection run
  bool AutoUpdate = false;       // "auto_update"; quick run only
  std::int64_t KickAfter = 0;    // "kick_after"; real-connection run only

  bool operator==(const SelfTestConfig&) const = default;
};

// A value of the wrong type, a fraction or an out-of-range number for an integer, or text
// that is not a JSON object fails with a message naming what was wrong.
Result<SelfTestConfig> decodeSelfTestConfig(std::string_view text);

}  // namespace kv::selftest
