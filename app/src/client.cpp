#include "app/client.h"

#include "app/safe_go.h"
#include "bridge/account_commands.h"
#include "bridge/conflict_commands.h"
#include "bridge/core_commands.h"
#include "bridge/session_commands.h"
#include "bridge/update_commands.h"
#include "core/core_manager.h"
#include "session/probe.h"
#include "core/provision.h"
#include "sysnet/adapter_check.h"
#include "platform/shell.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace kv::app {
namespace {

// The flag is written once, so later starts can tell this installation ran before.
void selfWhitelist(Store& store) {
  if (store.read().Whitelisted) return;
  store.update([](StoreData& data) { data.Whitelisted = true; });
  store.save();
}

api::ApiConfig apiConfigFor(const ClientOptions& options) {
  api::ApiConfig config = api::defaultApiConfig();
  if (!options.apiPrimaryBase.empty()) config.primaryBase = options.apiPrimaryBase;
  if (!options.apiFallbackBase.empty()) config.fallbackBase = options.apiFallbackBase;
  if (!options.privateCaPem.empty()) config.privateCaPem = options.privateCaPem;
  return config;
}

core::ProvisionSettings corePackFor(const ClientOptions& options) {
  core::ProvisionSettings settings = core::defaultProvisionSettings();
  if (!options.corePackUrls.empty()) settings.urls = options.corePackUrls;
  if (!options.corePackSha256.empty()) settings.pinnedSha256 = options.corePackSha256;
  if (!options.privateCaPem.empty()) settings.caPem = options.privateCaPem;
  return settings;
}

}  // namespace

std::unique_ptr<Client> Client::load(const ClientOptions& options) {
  std::unique_ptr<Client> client(new Client());
  client->paths_ = initPaths();
  client->corePack_ = corePackFor(options);
  client->probeUrl_ = options.probeUrl.empty() ? session::defaultProbeUrl() : options.probeUrl;
  client->sealer_ = platform::makeSecretSealer(client->paths_.dataDir);
  client->store_ = loadStore(client->paths_, *client->sealer_);
  client->changes_ = std::make_unique<sysnet::ChangeRecord>(client->paths_.dataDir / sysnet::kChangeRecordFileName);
  Client* self = client.get();
  client->api_ = std::make_unique<api::ApiClient>(*client->store_, apiConfigFor(options));
  // A lost sign-in ends the connection the same way every other ending does.
  client->api_->setShutdown([self](bool notify, const std::string& reason) { self->shutdown(notify, reason); });
  client->keyStore_ = std::make_unique<api::StoreDeviceKeyStore>(*client->store_);
  client->deviceKeys_ = std::make_unique<api::DeviceKeys>(*client->keyStore_);
  client->updater_ = std::make_unique<api::Updater>(*client->api_, api::UpdaterConfig{
      .updateDir = client->paths_.updateDir,
      .trustedCaPem = apiConfigFor(options).privateCaPem,
      .clock = &realClock(),
      .startTask = safeGo,
      .finishInstall = [self] {
        self->shutdown(true, "");
        self->app().runQuit();
      },
      .runningProgram = std::nullopt,
      .startScript = {},
  });
  auto routing = sysnet::systemTunRoutingDeps([](int lines) { return core::coreManager().ConsoleTail(lines); });
  routing.record = client->changes_.get();
  client->router_ = std::make_unique<sysnet::TunRouter>(std::move(routing));
  client->session_ = std::make_unique<session::Session>(session::SessionServices{
      .store = *client->store_,
      .api = *client->api_,
      .keys = *client->deviceKeys_,
      .core = core::coreManager(),
      .router = *client->router_,
      .go = safeGo,
      .prepareCore = [self] { return self->prepareCore(); },
      .probe = [self] { return session::probe(core::coreManager(), session::ProbeSettings{.url = self->probeUrl_}); },
      .changes = client->changes_.get(),
  });
  client->app_ = std::make_unique<bridge::App>(bridge::BridgeServices{
      .store = *client->store_,
      .dataDir = client->paths_.dataDir,
      .openUrl = [](const std::string& url) { return platform::openWithShell(url); },
      .openExternal = [](const std::string& url) { platform::openDetached(url); },
      .shutdown = [self](bool notify, const std::string& reason) { self->shutdown(notify, reason); },
  });
  bridge::addAccountCommands(*client->app_, bridge::AccountServices{
      .store = *client->store_,
      .api = *client->api_,
      .keys = *client->deviceKeys_,
      .shutdown = [self](bool notify, const std::string& reason) { self->shutdown(notify, reason); },
      .runInBackground = [](std::function<void()> task) { std::thread(std::move(task)).detach(); },
  });
  bridge::addCoreCommands(*client->app_, bridge::defaultCoreCommandServices());
  bridge::addConflictCommands(*client->app_, bridge::ConflictServices{.store = *client->store_});
  bridge::addUpdateCommands(*client->app_, bridge::UpdateServices{
      .store = *client->store_, .api = *client->api_, .updater = *client->updater_});
  bridge::addSessionCommands(*client->app_, bridge::SessionCommandServices{
      .session = *client->session_,
      .store = *client->store_,
      .api = *client->api_,
      .probe = [self] { return session::probe(core::coreManager(), session::ProbeSettings{.url = self->probeUrl_}); },
  });
  return client;
}

Client::~Client() {
  life_.cancel();
  tasks_.waitIdle();
}

void Client::spawn(std::string label, std::function<void()> task) {
  safeGoCounted(std::move(label), std::move(task), tasks_);
}

void Client::shutdown(bool notifyService, const std::string& reason) { session_->shutdown(notifyService, reason); }

void Client::endForExit() {
  const auto until = std::chrono::steady_clock::now() + kExitWait;
  session_->shutdown(true, "");
  auto left = [&until] {
    return std::max(Milliseconds{0},
                    std::chrono::duration_cast<Milliseconds>(until - std::chrono::steady_clock::now()));
  };
  (void)session_->awaitStarts(left());
  (void)session_->awaitDisconnectNotices(left());
}

void Client::repairLeftChanges() {
  sysnet::repairLeftChanges(*changes_, *store_);
  // A file-mode start that never reached its wipe left the node's description in clear.
  core::removeConfigCopies(paths_.coreDir);
}

void Client::startBackgroundTasks() {
  session_->startAuthWatch();
  spawn("kx公钥上报", [this] { api::runKxPublication(*api_, *deviceKeys_, realClock(), &life_); });
  spawn("白名单自查", [this] { selfWhitelist(*store_); });
  spawn("网卡检测", [this] { sysnet::runAdapterCheck(realClock(), sysnet::detectTunConflicts, &life_); });
}

Result<void> Client::prepareCore() { return core::initCorePaths(corePack_, core::coreManager()); }

void Client::startCorePreparation() {
  safeGo("内核释放", [] { core::runCorePreparation(); });
}

}  // namespace kv::app
