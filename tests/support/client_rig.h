// One client's objects wired together as the program wires them, but against a reference
// panel of the test's and with the stand-in core: the Store in a folder of the test's, the
// service client, the device keys, a core manager, TUN routing and the session.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "api/api_client.h"
#include "api/device_keys.h"
#include "api/key_publication.h"
#include "core/core_manager.h"
#include "integration/api/panel_process.h"
#include "platform/timing.h"
#include "session/probe.h"
#include "session/session.h"
#include "store/paths.h"
#include "store/store.h"
#include "support/fake_sealer.h"
#include "sysnet/tun_routing.h"

namespace kv::test {

// "https://127.0.0.1:<port>/cdn-cgi/trace" of the panel whose base is `base`.
inline std::string panelTraceUrl(const std::string& base) {
  auto colon = base.rfind(':');
  return "https://127.0.0.1:" + base.substr(colon + 1, base.find('/', colon) - colon - 1) + "/cdn-cgi/trace";
}

class ClientRig {
 public:
  // `home` is the roaming folder the data folder goes below; `coreExecutable` the core the
  // manager starts. Waits of the session run on `clock`.
  ClientRig(PanelProcess& panel, const std::filesystem::path& home, const std::filesystem::path& coreExecutable,
            const Clock& clock)
      : paths(pathsUnder(home)), traceUrl(panelTraceUrl(panel.primary())) {
    std::filesystem::create_directories(paths.dataDir);
    std::filesystem::create_directories(paths.coreDir);
    store = loadStore(paths, sealer);
    api = std::make_unique<api::ApiClient>(*store, api::ApiConfig{.primaryBase = panel.primary(),
                                                                  .fallbackBase = panel.fallback(),
                                                                  .privateCaPem = panel.caPem(),
                                                                  .timeout = std::chrono::seconds(30),
                                                                  .clock = &realClock()});
    keyStore = std::make_unique<api::StoreDeviceKeyStore>(*store);
    keys = std::make_unique<api::DeviceKeys>(*keyStore);
    core = std::make_unique<core::CoreManager>(realClock(), paths.coreDir, paths.dataDir);
    core->setPaths(coreExecutable, paths.coreDir / "config.json");
    router = std::make_unique<sysnet::TunRouter>(
        sysnet::systemTunRoutingDeps([this](int lines) { return core->ConsoleTail(lines); }, clock));
    session = std::make_unique<session::Session>(session::SessionServices{
        .store = *store,
        .api = *api,
        .keys = *keys,
        .core = *core,
        .router = *router,
        .clock = clock,
        .go = {},
        .prepareCore = {},
        .probe = [this] { return session::probe(*core, session::ProbeSettings{.url = traceUrl}); },
        .physicalInterface = {},
        .directIPs = {},
        .conflictNames = {},
        .takeoverProxy = {},
        .restoreProxy = {},
        .cpuSeconds = [this] {
          auto [ok, seconds] = core::coreCPUSeconds(*core);
          return std::pair{ok, seconds * cpuScale.load()};
        },
        .executablePath = {},
    });
    api->setShutdown([this](bool notify, const std::string& reason) { session->shutdown(notify, reason); });
  }

  ~ClientRig() {
    if (session) session->shutdown(false, "");
    session.reset();
    api.reset();
  }

  ClientRig(const ClientRig&) = delete;
  ClientRig& operator=(const ClientRig&) = delete;

  DataPaths paths;
  std::string traceUrl;
  // Processor seconds are multiplied by this, so that a session on a fast clock reads loads
  // as on a real one.
  std::atomic<double> cpuScale{1.0};
  FakeSealer sealer;
  std::unique_ptr<Store> store;
  std::unique_ptr<api::ApiClient> api;
  std::unique_ptr<api::StoreDeviceKeyStore> keyStore;
  std::unique_ptr<api::DeviceKeys> keys;
  std::unique_ptr<core::CoreManager> core;
  std::unique_ptr<sysnet::TunRouter> router;
  std::unique_ptr<session::Session> session;
};

}  // namespace kv::test
