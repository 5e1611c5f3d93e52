// The process-wide objects of one client run, assembled in one place so the
// window, the unattended run and development hosts all serve the same App.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "api/api_client.h"
#include "api/device_keys.h"
#include "api/key_publication.h"
#include "api/update.h"
#include "bridge/app.h"
#include "core/provision.h"
#include "platform/secret_sealer.h"
#include "platform/task_count.h"
#include "session/session.h"
#include "store/paths.h"
#include "store/store.h"
#include "sysnet/change_record.h"
#include "sysnet/tun_routing.h"

namespace kv::app {

// Where a run finds its service, core pack and probe page. Empty members keep the
// deployment profile's values; the shipped client never sets them, development hosts do.
struct ClientOptions {
  std::string apiPrimaryBase;
  std::string apiFallbackBase;
  std::string privateCaPem;  // PEM trusted besides the system's roots (service and core pack)
  std::vector<std::string> corePackUrls;
  std::string corePackSha256;
  std::string probeUrl;
};

// The longest the exit waits for the service to hear of the disconnect (and for a start
// that a quit overtook to undo itself).
inline constexpr Milliseconds kExitWait{2'000};

class Client {
 public:
  // Computes the paths, loads the Store and builds the App with every command.
  static std::unique_ptr<Client> load(const ClientOptions& options = {});

  // Stops the start-up tasks and waits for them, so none of them sees the objects go.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const DataPaths& paths() const { return paths_; }
  Store& store() { return *store_; }
  bridge::App& app() { return *app_; }
  api::ApiClient& api() { return *api_; }
  session::Session& session() { return *session_; }
  api::DeviceKeys& deviceKeys() { return *deviceKeys_; }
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
  // Provisions the proxy core in the background (windowed runs only).
  void startCorePreparation();
  // Provisions the core from this run's pack addresses and points the core manager at it.
  Result<void> prepareCore();

 private:
  Client() = default;
  // A start-up task the destructor stops and waits for.
  void spawn(std::string label, std::function<void()> task);

  CancelScope life_;
  TaskCount tasks_;

  DataPaths paths_;
  core::ProvisionSettings corePack_;
  std::string probeUrl_;
  std::unique_ptr<platform::SecretSealer> sealer_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<sysnet::ChangeRecord> changes_;
  std::unique_ptr<api::ApiClient> api_;
  std::unique_ptr<api::StoreDeviceKeyStore> keyStore_;
  std::unique_ptr<api::DeviceKeys> deviceKeys_;
  std::unique_ptr<api::Updater> updater_;
  std::unique_ptr<sysnet::TunRouter> router_;
  // Declared after everything it drives, so it is gone before they are.
  std::unique_ptr<session::Session> session_;
  std::unique_ptr<bridge::App> app_;
};

}  // namespace kv::app
