// The objects of one client run, built in one place from one deployment, so the window,
// the unattended run, development hosts and tests all drive the same graph.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "api/api_client.h"
#include "api/device_keys.h"
#include "api/key_publication.h"
#include "api/update.h"
#include "app/deployment.h"
#include "bridge/app.h"
#include "core/core_manager.h"
#include "core/core_status.h"
#include "core/provision.h"
#include "platform/secret_sealer.h"
#include "platform/task_count.h"
#include "selftest/selftest.h"
#include "session/services.h"
#include "session/session.h"
#include "store/paths.h"
#include "store/store.h"
#include "sysnet/change_record.h"
#include "sysnet/tun_routing.h"

#ifdef KV_WITH_HELPER
namespace kv::tunhelper {
class HelperClient;
}  // namespace kv::tunhelper
#endif

namespace kv::app {

// Parts of the machine a test puts in place of the real ones; each empty member is the real one.
struct ClientParts {
  // Seals the secrets kept in config.json.
  std::unique_ptr<platform::SecretSealer> sealer;
  // The clock the session and the routing wait on.
  const Clock* clock = nullptr;
  // How the session reaches the core, given the run's core manager and deployment.
  std::function<std::unique_ptr<session::CoreServices>(core::CoreManager&, const Deployment&)> coreServices;
};

// The longest the exit waits for the service to hear of the disconnect (and for a start
// that a quit overtook to undo itself).
inline constexpr Milliseconds kExitWait{2'000};

class Client {
 public:
  // Builds every object of a run from the profile with `options` laid over it: the paths,
  // the log's place, the Store, the service client, the core, the session and the App.
  static std::unique_ptr<Client> load(const ClientOptions& options = {}, ClientParts parts = {});

  // Stops the start-up tasks and waits for them, so none of them sees the objects go.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const Deployment& deployment() const { return deployment_; }
  const DataPaths& paths() const { return deployment_.paths; }
  Store& store() { return *store_; }
  bridge::App& app() { return *app_; }
  api::ApiClient& api() { return *api_; }
  session::Session& session() { return *session_; }
  api::DeviceKeys& deviceKeys() { return *deviceKeys_; }
  core::CoreManager& core() { return *core_; }
  const core::CoreStatus& coreStatus() const { return coreStatus_; }
  // Installing an update ends the connection and closes the window.
  api::Updater& updater() { return *updater_; }

  // Ends any connection and undoes its system changes.
  void shutdown(bool notifyService, const std::string& reason);
  // The teardown before the process ends: a start under way is ended too, and the
  // service's disconnect notice gets at most kExitWait.
  void endForExit();

  // Undoes what an earlier run that ended without its teardown left in the system, and
  // removes the secrets it left on disk. Runs before anything touches the network.
  void repairLeftChanges();
  // The long-lived background tasks of every run, started once.
  void startBackgroundTasks();
  // Provisions the proxy core in the background (windowed runs only); the page follows its
  // progress through the core status.
  void startCorePreparation();
  // What the unattended run needs, wired to this run's objects and deployment.
  selftest::SelfTestServices selfTestServices();

 private:
  Client() = default;
  // A start-up task the destructor stops and waits for.
  void spawn(std::string label, std::function<void()> task);

  CancelScope life_;
  TaskCount tasks_;

  Deployment deployment_;
  core::CoreStatus coreStatus_;
  std::unique_ptr<platform::SecretSealer> sealer_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<sysnet::ChangeRecord> changes_;
  std::unique_ptr<api::ApiClient> api_;
  std::unique_ptr<api::StoreDeviceKeyStore> keyStore_;
  std::unique_ptr<api::DeviceKeys> deviceKeys_;
  std::unique_ptr<api::Updater> updater_;
#ifdef KV_WITH_HELPER
  // The privileged helper's connection, when this run uses one.
  std::shared_ptr<tunhelper::HelperClient> helper_;
#endif
  std::unique_ptr<core::CoreManager> core_;
  std::unique_ptr<session::CoreServices> coreServices_;
  std::unique_ptr<session::HostNetwork> network_;
  std::unique_ptr<sysnet::TunRouter> router_;
  // Declared after everything it drives, so it is gone before they are.
  std::unique_ptr<session::Session> session_;
  std::unique_ptr<bridge::App> app_;
};

}  // namespace kv::app
