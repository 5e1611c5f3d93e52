// What one run is built from: where its files live and whom it talks to. The build's
// deployment profile supplies every value; a run's options may replace some of them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "api/api_client.h"
#include "core/provision.h"
#include "store/paths.h"

namespace kv::app {

// Where the installed privileged helper listens (its systemd socket unit says the same).
inline constexpr const char* kInstalledHelperSocket = "/run/kelvoravpn/helper.sock";
// Names another helper socket for development hosts and tests.
inline constexpr const char* kHelperSocketVariable = "KELVORAVPN_HELPER_SOCKET";

// Where a run finds its service, core pack and probe page, and keeps its files. Empty
// members keep the profile's values; the shipped client never sets them, development
// hosts and tests do.
struct ClientOptions {
  std::string apiPrimaryBase;
  std::string apiFallbackBase;
  std::string privateCaPem;  // PEM trusted besides the system's roots (service and core pack)
  std::vector<std::string> corePackUrls;
  std::string corePackSha256;
  std::string probeUrl;
  // The folder the data folder goes below; empty: this user's roaming application data.
  std::filesystem::path dataHome;
  // Where the privileged helper listens, for a run without the rights to change the network
  // itself; empty: the installed helper's place.
  std::filesystem::path helperSocket;
};

struct Deployment {
  DataPaths paths;
  api::ApiConfig service;
  // The core folder, addresses, pinned digest and trusted CA of the core pack.
  core::ProvisionSettings corePack;
  std::string probeUrl;
  // The service's host, reached outside the tunnel.
  std::string serviceHost;
  // Where the privileged helper that runs the core and changes the network listens; empty
  // when this run has the rights to do that itself (Windows, or root on Linux).
  std::filesystem::path helperSocket;
};

// The profile's values with `options` laid over them; creates the data folders.
Deployment deploymentFor(const ClientOptions& options);

// The core-pack digest this build pins: the profile's, else that of the pack the build made.
std::string pinnedCorePackSha256();

// The profile's core pack (addresses, pinned digest, trusted CA) unpacked below `coreDir`.
core::ProvisionSettings profileCorePack(std::filesystem::path coreDir);

}  // namespace kv::app
