// Adapter lists as the system reports them (any names, descriptions, types and addresses) with
// any default routes: choosing the physical adapter, finding the TUN adapter and the programs
// whose adapters compete.
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_support.h"
#include "sysnet/adapters.h"

// Feeds up to six fuzzed adapters and an optional list of up to four default routes to the adapter
// helpers. The only property checked is that a chosen name belongs to a listed adapter. The other
// calls must merely return without crashing.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::vector<kv::platform::AdapterInfo> adapters(input.ConsumeIntegralInRange<std::size_t>(0, 6));
  for (auto& adapter : adapters) {
    adapter.Index = input.ConsumeIntegral<std::uint32_t>();
    adapter.Name = input.ConsumeRandomLengthString(24);
    adapter.Desc = input.ConsumeRandomLengthString(48);
    // The last candidate is a fuzzed number, so types outside the named constants are covered too.
    // That number is consumed whether or not it is picked.
    adapter.IfType = input.PickValueInArray({kv::platform::kIfTypeOther, kv::platform::kIfTypeEthernet,
                                             kv::platform::kIfTypePpp, kv::platform::kIfTypeLoopback,
                                             kv::platform::kIfTypeWireless, kv::platform::kIfTypeTunnel,
                                             input.ConsumeIntegral<std::uint32_t>()});
    adapter.Up = input.ConsumeBool();
    adapter.IPs.resize(input.ConsumeIntegralInRange<std::size_t>(0, 3));
    for (auto& ip : adapter.IPs) ip = input.ConsumeRandomLengthString(40);
  }
  std::optional<std::vector<kv::platform::DefaultRoute>> routes;
  // Leaving routes unset and emplacing zero routes are both reachable, so an absent list and an
  // empty one are each exercised.
  if (input.ConsumeBool()) {
    routes.emplace(input.ConsumeIntegralInRange<std::size_t>(0, 4));
    for (auto& route : *routes) {
      route.gateway = input.ConsumeRandomLengthString(16);
      route.interfaceAddress = input.ConsumeRandomLengthString(16);
      route.metric = input.ConsumeRandomLengthString(12);
    }
  }
  auto chosen = kv::sysnet::chooseInterfaceName(adapters, routes);
  // An empty result is not checked against the list.
  if (!chosen.empty()) {
    bool listed = false;
    for (const auto& adapter : adapters) listed = listed || adapter.Name == chosen;
    kv::fuzz::require(listed, "the chosen adapter is one of the list");
  }
  (void)kv::sysnet::tunInterfaceIndexAmong(adapters, input.ConsumeRandomLengthString(16));
  auto conflicts = kv::sysnet::conflictsAmong(adapters);
  (void)kv::sysnet::conflictAppNames(conflicts);
  return 0;
}
