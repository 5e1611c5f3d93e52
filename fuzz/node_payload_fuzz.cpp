// The node description in a connect answer: an object, a text holding JSON, a number or
// anything else, plain or sealed; what comes out goes on to the configuration builder.
#include <nlohmann/json.hpp>

#include "api/device_keys.h"
#include "coreconfig/document.h"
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
  auto document = kv::coreconfig::buildXrayConfig(node.value(), {});
  kv::fuzz::require(document.ok(), "the builder takes every description");
  kv::fuzz::require(nlohmann::json::accept(document.value()), "the builder writes JSON");
  return 0;
}
