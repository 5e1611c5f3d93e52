/*
 * Builds one run's objects in dependency order and ties them together with callbacks: the service
 * client, updater, App and account commands all send a shutdown back through Client::shutdown to
 * the session. The lambdas hold a raw pointer to the Client, which stays at a fixed heap address
 * inside the returned unique_ptr. Start-up tasks go through spawn, so the destructor can cancel
 * life_ and wait on tasks_ before any member is destroyed. Work started through safeGo or plain
 * threads is not waited for.
 */
#include "app/client.h"

#include "app/safe_go.h"
#include "bridge/account_commands.h"
#include "bridge/conflict_commands.h"
#include "bridge/core_commands.h"
#include "bridge/session_commands.h"
#include "bridge/update_commands.h"
#include "core/process_list.h"
#include "core/provision.h"
#include "store/log.h"
#include "sysnet/adapter_check.h"
#include "platform/shell.h"
#include "platform/system.h"
#ifdef KV_WITH_HELPER
#include "tunhelper/helper_client.h"
#include "tunhelper/tun_steps.h"
#endif

#include <algorithm>
#include <chrono>
#include <thread>

namespace kv::app {
namespace {

// The flag is written once, so later starts can tell this installation ran before.
void selfWhitelist(Store& store) {
  // Reading first means the store is written and saved only by the first run that finds the flag
  // unset.
  if (store.read().Whitelisted) return;
  store.update([](StoreData& data) { data.Whitelisted = true; });
  store.save();
}

// A program the system's package manager installed (under /usr) cannot be replaced in place:
// the system's package installer gets the verified package instead.
std::function<Result<void>(const std::filesystem::path&)> packageInstaller() {
#ifdef __linux__
  // Only Linux programs under /usr get an installer; everywhere else the updater is given an empty
  // function.
  if (platform::executablePath().string().starts_with("/usr/")) {
    return [](const std::filesystem::path& package) { return platform::openWithShell(package.string()); };
  }
#endif
  return {};
}

}  // namespace

std::unique_ptr<Client> Client::load(const ClientOptions& options, ClientParts parts) {
  std::unique_ptr<Client> client(new Client());
  Client* self = client.get();
  client->deployment_ = deploymentFor(options);
  // Points into this same Client, so provisioning progress lands in coreStatus_, which the page
  // reads through the coreStatus command.
  client->deployment_.corePack.status = &client->coreStatus_;
  const Deployment& deployment = client->deployment_;
  const DataPaths& paths = deployment.paths;
  // A test clock reaches only the session and the routing; the core manager and the updater are
  // given realClock below.
  const Clock& clock = parts.clock != nullptr ? *parts.clock : realClock();
  // Moved before the other objects are built, so entries written while building go to this run's
  // log path.
  processLog().moveTo(paths.logPath);

  // The sealer comes first because loadStore needs it for the sealed secrets.
  client->sealer_ = parts.sealer ? std::move(parts.sealer) : platform::makeSecretSealer(paths.dataDir);
  client->store_ = loadStore(paths, *client->sealer_);
  client->changes_ = std::make_unique<sysnet::ChangeRecord>(paths.dataDir / sysnet::kChangeRecordFileName);
  client->api_ = std::make_unique<api::ApiClient>(*client->store_, deployment.service);
  // A lost sign-in ends the connection the same way every other ending does.
  client->api_->setShutdown([self](bool notify, const std::string& reason) { self->shutdown(notify, reason); });
  client->keyStore_ = std::make_unique<api::StoreDeviceKeyStore>(*client->store_);
  client->deviceKeys_ = std::make_unique<api::DeviceKeys>(*client->keyStore_);
  client->updater_ = std::make_unique<api::Updater>(*client->api_, api::UpdaterConfig{
      .updateDir = paths.updateDir,
      .trustedCaPem = deployment.service.privateCaPem,
      .clock = &realClock(),
      .startTask = safeGo,
      .finishInstall = [self] {
        self->shutdown(true, "");
        self->app().runQuit();
      },
      .runningProgram = std::nullopt,
      .startScript = {},
      .installPackage = packageInstaller(),
  });

  // The local launcher is the default; when there is a helper socket, it is replaced by one that
  // asks the helper.
  std::shared_ptr<core::CoreLauncher> launcher = std::make_shared<core::LocalCoreLauncher>();
#ifdef KV_WITH_HELPER
  // Without the rights to run the core and change the network (a desktop user), the
  // privileged helper does both; it takes everything back when this process goes.
  if (!deployment.helperSocket.empty()) {
    client->helper_ = std::make_shared<tunhelper::HelperClient>(deployment.helperSocket);
    launcher = std::make_shared<tunhelper::HelperCoreLauncher>(client->helper_);
  }
#endif
  client->core_ = std::make_unique<core::CoreManager>(realClock(), paths.coreDir, paths.dataDir, std::move(launcher));
  // A test's coreServices factory takes the place of ManagedCore and receives the core manager
  // that was already built.
  client->coreServices_ =
      parts.coreServices ? parts.coreServices(*client->core_, deployment)
                         : std::make_unique<session::ManagedCore>(*client->core_, deployment.corePack, deployment.probeUrl);
  client->network_ =
      std::make_unique<session::HostNetwork>(*client->store_, client->changes_.get(), deployment.serviceHost);
  // The routing deps read the core's console tail through self, so core_ is built before the
  // router.
  auto routing = sysnet::systemTunRoutingDeps(
      deployment.serviceHost, [self](int lines) { return self->core_->ConsoleTail(lines); }, clock);
  routing.record = client->changes_.get();
#ifdef KV_WITH_HELPER
  // With a helper, tun commands go over its socket and the change record is dropped from routing
  // only; the session and the host network still get changes_.
  if (client->helper_) {
    routing.commands = &tunhelper::helperTunCommands();
    routing.run = [helper = client->helper_](const sysnet::CommandLine& command) {
      return helper->runTunCommand(command);
    };
    // The helper writes down and takes back its own changes; this process could not undo them.
    routing.record = nullptr;
  }
#endif
  client->router_ = std::make_unique<sysnet::TunRouter>(std::move(routing));
  // Takes references to every object built above, so it has to be constructed after them.
  client->session_ = std::make_unique<session::Session>(session::SessionServices{
      .store = *client->store_,
      .api = *client->api_,
      .keys = *client->deviceKeys_,
      .core = *client->core_,
      .coreServices = *client->coreServices_,
      .network = *client->network_,
      .router = *client->router_,
      .go = safeGo,
      .clock = clock,
      .changes = client->changes_.get(),
  });

  // The App comes before the command groups, which are added to it; every shutdown callback they
  // are given goes through Client::shutdown.
  client->app_ = std::make_unique<bridge::App>(bridge::BridgeServices{
      .store = *client->store_,
      .dataDir = paths.dataDir,
      .openUrl = [](const std::string& url) { return platform::openWithShell(url); },
      .openExternal = [](const std::string& url) { platform::openDetached(url); },
      .shutdown = [self](bool notify, const std::string& reason) { self->shutdown(notify, reason); },
  });
  // Account tasks run on plain detached threads, neither counted by tasks_ nor wrapped by safeGo.
  bridge::addAccountCommands(*client->app_, bridge::AccountServices{
      .store = *client->store_,
      .api = *client->api_,
      .keys = *client->deviceKeys_,
      .shutdown = [self](bool notify, const std::string& reason) { self->shutdown(notify, reason); },
      .runInBackground = [](std::function<void()> task) { std::thread(std::move(task)).detach(); },
  });
  bridge::addCoreCommands(*client->app_, bridge::CoreCommandServices{
      .logs = [self] { return self->core_->Logs(); },
      .listProcesses = [] { return core::ListProcesses(); },
  });
  bridge::addConflictCommands(*client->app_, bridge::ConflictServices{.store = *client->store_});
  bridge::addUpdateCommands(*client->app_, bridge::UpdateServices{
      .store = *client->store_, .api = *client->api_, .updater = *client->updater_});
  bridge::addSessionCommands(*client->app_, bridge::SessionCommandServices{
      .session = *client->session_,
      .store = *client->store_,
      .api = *client->api_,
      .probe = [self] { return self->coreServices_->probe(); },
      .coreStatus = [self] { return self->coreStatus_.snapshot(); },
  });
  return client;
}

Client::~Client() {
  // Cancelling before waiting signals the tasks that were handed &life_; waitIdle then returns
  // once every spawned task, crash entry included, has ended.
  life_.cancel();
  tasks_.waitIdle();
}

void Client::spawn(std::string label, std::function<void()> task) {
  safeGoCounted(std::move(label), std::move(task), tasks_);
}

// Every shutdown path of the run ends here and is passed straight on to the session.
void Client::shutdown(bool notifyService, const std::string& reason) { session_->shutdown(notifyService, reason); }

void Client::endForExit() {
  // One deadline covers both waits: if the starts take 1,500 ms of the 2,000, the disconnect
  // notices get the remaining 500, and once the deadline has passed, left() gives 0 instead of a
  // negative span.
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
  // Runs before startBackgroundTasks, so stale routes and DNS changes are undone before any task
  // or connect uses the network.
  sysnet::repairLeftChanges(*changes_, *store_);
  // A file-mode start that never reached its wipe left the node's description in clear.
  core::removeConfigCopies(deployment_.paths.coreDir);
}

void Client::startBackgroundTasks() {
  session_->startAuthWatch();
  // Each task is counted by tasks_; the publication task and the adapter check receive &life_, so
  // the destructor can stop them.
  spawn("kx公钥上报", [this] { api::runKxPublication(*api_, *deviceKeys_, realClock(), &life_); });
  spawn("白名单自查", [this] { selfWhitelist(*store_); });
  spawn("网卡检测", [this] { sysnet::runAdapterCheck(realClock(), sysnet::detectTunConflicts, &life_); });
}

void Client::startCorePreparation() {
  // The helper's core is prepared after the local one, in the same task, and either outcome is
  // only logged.
  spawn("内核释放", [this] {
    core::runCorePreparation(deployment_.corePack, *core_);
#ifdef KV_WITH_HELPER
    // The helper runs its own verified copy; fetched now, the first connect need not wait for it.
    if (helper_) {
      auto prepared = tunhelper::prepareHelperCore(*helper_);
      if (prepared) {
        logf("辅助服务的内核就绪: {}", prepared.value().string());
      } else {
        logf("辅助服务的内核未就绪: {}", prepared.error().message);
      }
    }
#endif
  });
}

// The self-test shares this run's objects; its version check is left empty, while updates start
// through this run's updater.
selftest::SelfTestServices Client::selfTestServices() {
  return selftest::SelfTestServices{
      .store = *store_,
      .api = *api_,
      .keys = *deviceKeys_,
      .session = *session_,
      .core = *core_,
      .dataDir = deployment_.paths.dataDir,
      // The probe the session and the page use, not a second one built from the same page.
      .probe = [this] { return coreServices_->probe(); },
      .update = {.checkVersion = {},
                 .startUpdate = [this](const api::VersionInfo& version) { updater_->startUpdate(version); }},
      .corePack = deployment_.corePack,
      .probeUrl = deployment_.probeUrl,
  };
}

}  // namespace kv::app
