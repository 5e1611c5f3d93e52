// One client built as the program builds it (app::Client), but against a reference panel of
// the test's, with the data folder below a folder of the test's, a sealer that is easy to see
// through, the test's clock for the session's waits, and the stand-in core.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "app/client.h"
#include "integration/api/panel_process.h"
#include "platform/timing.h"
#include "session/services.h"
#include "support/fake_sealer.h"

namespace kv::test {

// "https://127.0.0.1:<port>/cdn-cgi/trace" of the panel whose base is `base`.
inline std::string panelTraceUrl(const std::string& base) {
  auto colon = base.rfind(':');
  return "https://127.0.0.1:" + base.substr(colon + 1, base.find('/', colon) - colon - 1) + "/cdn-cgi/trace";
}

// The client's own core services, with the processor seconds multiplied by `scale`, so that
// a session on a fast clock reads loads as on a real one.
class ScaledCpuCore final : public session::CoreServices {
 public:
  ScaledCpuCore(core::CoreManager& manager, const app::Deployment& deployment, const std::atomic<double>& scale)
      : inner_(manager, deployment.corePack, deployment.probeUrl), scale_(scale) {}
  Result<void> prepareCore() override { return inner_.prepareCore(); }
  std::int64_t probe() override { return inner_.probe(); }
  std::pair<bool, double> cpuSeconds() override {
    auto [ok, seconds] = inner_.cpuSeconds();
    return {ok, seconds * scale_.load()};
  }

 private:
  session::ManagedCore inner_;
  const std::atomic<double>& scale_;
};

class ClientRig {
 public:
  // `home` is the folder the data folder goes below; `coreExecutable` the core the manager
  // starts. Waits of the session run on `clock`.
  ClientRig(PanelProcess& panel, const std::filesystem::path& home, const std::filesystem::path& coreExecutable,
            const Clock& clock)
      : traceUrl(panelTraceUrl(panel.primary())),
        client(app::Client::load(
            app::ClientOptions{.apiPrimaryBase = panel.primary(),
                               .apiFallbackBase = panel.fallback(),
                               .privateCaPem = panel.caPem(),
                               .corePackUrls = {},
                               .corePackSha256 = {},
                               .probeUrl = traceUrl,
                               .dataHome = home,
                               .helperSocket = {}},
            app::ClientParts{.sealer = std::make_unique<FakeSealer>(),
                             .clock = &clock,
                             .coreServices =
                                 [this](core::CoreManager& manager, const app::Deployment& deployment) {
                                   return std::make_unique<ScaledCpuCore>(manager, deployment, cpuScale);
                                 }})),
        paths(client->paths()),
        store(&client->store()),
        api(&client->api()),
        keys(&client->deviceKeys()),
        core(&client->core()),
        session(&client->session()) {
    core->setPaths(coreExecutable, paths.coreDir / "config.json");
  }

  ~ClientRig() { client->shutdown(false, ""); }

  ClientRig(const ClientRig&) = delete;
  ClientRig& operator=(const ClientRig&) = delete;

  // Processor seconds are multiplied by this (declared before the client, which reads it).
  std::atomic<double> cpuScale{1.0};
  std::string traceUrl;
  std::unique_ptr<app::Client> client;
  DataPaths paths;
  // A second sealer like the client's, for stores of other devices.
  FakeSealer sealer;
  Store* store;
  api::ApiClient* api;
  api::DeviceKeys* keys;
  core::CoreManager* core;
  session::Session* session;
};

}  // namespace kv::test
