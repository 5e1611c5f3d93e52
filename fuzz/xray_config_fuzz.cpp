// The configuration builder with any node description and any local options: it never throws
// and always writes a JSON document. The input is the description's text, then a NUL byte and the
// bytes the options are drawn from.
#include <fuzzer/FuzzedDataProvider.h>

#include <nlohmann/json.hpp>

#include "coreconfig/document.h"
#include "fuzz_support.h"

namespace {

std::vector<std::string> someTexts(FuzzedDataProvider& input) {
  std::vector<std::string> texts(input.ConsumeIntegralInRange<std::size_t>(0, 4));
  for (auto& text : texts) text = input.ConsumeRandomLengthString(64);
  return texts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto [nodeText, optionBytes] = kv::fuzz::splitAt(kv::fuzz::textOf(data, size), '\0');
  FuzzedDataProvider input(reinterpret_cast<const std::uint8_t*>(optionBytes.data()), optionBytes.size());
  kv::coreconfig::xrayOptions options;
  options.metricsPort = input.ConsumeIntegral<int>();
  options.probePort = input.ConsumeIntegral<int>();
  options.strict = input.ConsumeBool();
  options.iface = input.ConsumeRandomLengthString(32);
  options.selfNames = someTexts(input);
  options.directIPs = someTexts(input);
  options.RouteMode = input.ConsumeIntegralInRange<int>(-1, 4);
  options.RouteProcesses = someTexts(input);
  auto node = nlohmann::json::parse(nodeText, nullptr, /*allow_exceptions=*/false);
  if (node.is_discarded()) return 0;
  auto document = kv::coreconfig::buildXrayConfig(node, options);
  kv::fuzz::require(document.ok(), "the builder takes every description");
  kv::fuzz::require(nlohmann::json::accept(document.value()), "the builder writes JSON");
  return 0;
}
