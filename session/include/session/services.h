// What a connection asks of the world around it, one interface per system service, and
// the implementations a running client uses. Tests give their own where the machine
// would be touched.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/core_manager.h"
#include "core/provision.h"
#include "platform/result.h"
#include "store/store.h"
#include "sysnet/change_record.h"

namespace kv::session {

// The machine's network as one connection uses it.
class SystemNetwork {
 public:
  virtual ~SystemNetwork() = default;
  // The adapter the core binds to; empty: the core binds to none.
  virtual std::string physicalInterface() = 0;
  // The service's addresses, which stay outside the tunnel.
  virtual std::vector<std::string> directIPs() = 0;
  // Names of the programs whose virtual adapters compete for the routes.
  virtual std::vector<std::string> conflictNames() = 0;
  virtual void takeoverProxy() = 0;
  virtual void restoreProxy() = 0;
  // This program's own path; its traffic never enters the tunnel.
  virtual std::string executablePath() = 0;
};

// The proxy core beyond starting and stopping it.
class CoreServices {
 public:
  virtual ~CoreServices() = default;
  // Tells the core manager where the core is, provisioning it when needed.
  virtual Result<void> prepareCore() = 0;
  // Latency through the running core in milliseconds; -1 when the probe failed.
  virtual std::int64_t probe() = 0;
  // Processor seconds the running core has used; false when there is none or it cannot be read.
  virtual std::pair<bool, double> cpuSeconds() = 0;
};

// The running system's network: its adapters, routes and desktop proxy.
class HostNetwork final : public SystemNetwork {
 public:
  // `serviceHost` is the service's host name or address; every proxy change is written
  // down in `changes` (none: not kept) before it is made.
  HostNetwork(Store& store, sysnet::ChangeRecord* changes, std::string serviceHost);
  std::string physicalInterface() override;
  std::vector<std::string> directIPs() override;
  std::vector<std::string> conflictNames() override;
  void takeoverProxy() override;
  void restoreProxy() override;
  std::string executablePath() override;

 private:
  Store& store_;
  sysnet::ChangeRecord* changes_;
  std::string serviceHost_;
};

// The core as the client runs it: provisioned from its pack, probed at the probe page.
class ManagedCore final : public CoreServices {
 public:
  ManagedCore(core::CoreManager& manager, core::ProvisionSettings corePack, std::string probeUrl);
  Result<void> prepareCore() override;
  std::int64_t probe() override;
  std::pair<bool, double> cpuSeconds() override;

 private:
  core::CoreManager& manager_;
  core::ProvisionSettings corePack_;
  std::string probeUrl_;
};

}  // namespace kv::session
