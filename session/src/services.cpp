/*
 * Provides the live implementations behind the session's service interfaces. HostNetwork forwards
 * each call to the system network functions, handing the proxy takeover and restore the store and
 * the change record. ManagedCore forwards to the core functions with its manager, pack and probe
 * page.
 */
#include "session/services.h"

#include "platform/system.h"
#include "session/probe.h"
#include "sysnet/adapters.h"
#include "sysnet/addresses.h"
#include "sysnet/system_proxy.h"

namespace kv::session {

HostNetwork::HostNetwork(Store& store, sysnet::ChangeRecord* changes, std::string serviceHost)
    : store_(store), changes_(changes), serviceHost_(std::move(serviceHost)) {}

std::string HostNetwork::physicalInterface() { return sysnet::physicalInterfaceName(); }

std::vector<std::string> HostNetwork::directIPs() { return sysnet::directIPsOf(serviceHost_); }

std::vector<std::string> HostNetwork::conflictNames() {
  return sysnet::conflictAppNames(sysnet::detectTunConflicts());
}

void HostNetwork::takeoverProxy() { sysnet::takeoverSystemProxy(store_, changes_); }

void HostNetwork::restoreProxy() { sysnet::restoreSystemProxy(store_, changes_); }

std::string HostNetwork::executablePath() { return platform::executablePath().string(); }

ManagedCore::ManagedCore(core::CoreManager& manager, core::ProvisionSettings corePack, std::string probeUrl)
    : manager_(manager), corePack_(std::move(corePack)), probeUrl_(std::move(probeUrl)) {}

Result<void> ManagedCore::prepareCore() { return core::initCorePaths(corePack_, manager_); }

// Uses the probe's default limit and no cancel scope, so a probe from here runs until it ends or
// the limit passes.
std::int64_t ManagedCore::probe() { return session::probe(manager_, ProbeSettings{.url = probeUrl_}); }

std::pair<bool, double> ManagedCore::cpuSeconds() { return core::coreCPUSeconds(manager_); }

}  // namespace kv::session
