// The document is built before every core start, including the relaxed retry, so it must
// stay far below a millisecond. Smart split is the largest document: it carries every
// built-in domain list.
#include <benchmark/benchmark.h>

#include "coreconfig/document.h"

namespace kv::coreconfig {
namespace {

nodeConfig realityNode() {
  return nlohmann::json::parse(R"({
    "server": "198.51.100.20", "port": 443, "uuid": "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d",
    "flow": "xtls-rprx-vision", "security": "reality", "sni": "www.example.com",
    "reality_public_key": "Z84J2IelR9ch3k8VtlVhhs5ycBUlXA7wHBWcBrjqnAw",
    "reality_short_id": "6ba85179e30d4fc2", "transport": "tcp"})");
}

xrayOptions smartSplitOptions() {
  xrayOptions options;
  options.metricsPort = 10085;
  options.probePort = 10086;
  options.iface = "eth0";
  options.selfNames = {"KelvoraVPN", "xray"};
  options.directIPs = {"198.51.100.1", "198.51.100.2"};
  options.RouteMode = kRouteModeSmartSplit;
  return options;
}

void buildDocument(benchmark::State& state, const xrayOptions& options) {
  const nodeConfig node = realityNode();
  for (auto _ : state) {
    Result<std::string> text = buildXrayConfig(node, options);
    benchmark::DoNotOptimize(text);
  }
}

void buildSmartSplitDocument(benchmark::State& state) { buildDocument(state, smartSplitOptions()); }
BENCHMARK(buildSmartSplitDocument)->Unit(benchmark::kMicrosecond);

// The default mode carries no domain lists: what every document costs at the least.
void buildGlobalDocument(benchmark::State& state) {
  xrayOptions options = smartSplitOptions();
  options.RouteMode = kRouteModeGlobal;
  buildDocument(state, options);
}
BENCHMARK(buildGlobalDocument)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kv::coreconfig
