// selftest.json: any text gives either the instructions or a message, and the waits it asks for
// stay within a day.
#include "fuzz_support.h"
#include "selftest/config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto config = kv::selftest::decodeSelfTestConfig(kv::fuzz::textOf(data, size));
  if (!config.ok()) {
    kv::fuzz::require(!config.error().message.empty(), "a refusal says why");
    return 0;
  }
  kv::fuzz::require(config.value().TunSeconds <= kv::selftest::kLongestWaitSeconds &&
                        config.value().KickAfter <= kv::selftest::kLongestWaitSeconds,
                    "waits are capped at a day");
  return 0;
}
