// The node description in a connect answer: an object, a text holding JSON, a number or
// anything else, plain or sealed. (What comes out is the builder's input, fuzzed on its own in
// xray_config_fuzz: building a whole document here would slow this target a hundredfold.)
#include <nlohmann/json.hpp>

#include "api/device_keys.h"
#include "fuzz_support.h"
#include "session/payload.h"
#include "unit/api/crypto_test_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static kv::api::testing::FakeStore store;
  static kv::api::DeviceKeys keys(store);
  auto text = kv::fuzz::textOf(data, size);
  auto payload = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  // Text that is no JSON at all arrives as the plain form's "config" text.
  if (payload.is_discarded()) payload = {{"mode", "plain"}, {"config", std::string(text)}};
  auto node = kv::session::configFromPayload(payload, keys);
  if (!node.ok()) return 0;
  kv::fuzz::require(node.value().is_object(), "a decoded description is an object");
  return 0;
}
