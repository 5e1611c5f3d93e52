/*
 * Resolves a run's deployment: each option that is set replaces the matching profile value, and
 * each empty one falls back to the profile. The core pack starts from the profile and takes
 * overrides field by field. A helper socket is chosen only for runs that cannot change the network
 * themselves.
 */
#include "app/deployment.h"

#include "kv/profile.h"
#include "platform/system.h"
#include "sysnet/addresses.h"
#ifdef KV_BUILT_CORE_PACK_DIGEST
#include "kv/core_pack_digest.h"
#endif

namespace kv::app {
namespace {

std::string orProfile(const std::string& option, std::string_view profileValue) {
  return option.empty() ? std::string(profileValue) : option;
}

}  // namespace

std::string pinnedCorePackSha256() {
  // A digest in the profile wins over the one the build produced; with neither, the result is
  // empty.
  if (!profile::kCorePackSha256.empty()) return std::string(profile::kCorePackSha256);
#ifdef KV_BUILT_CORE_PACK_DIGEST
  return std::string(corepack::kBuiltCorePackSha256);
#else
  return {};
#endif
}

core::ProvisionSettings profileCorePack(std::filesystem::path coreDir) {
  core::ProvisionSettings pack;
  pack.coreDir = std::move(coreDir);
  for (auto url : profile::kCorePackUrls) pack.urls.emplace_back(url);
  pack.pinnedSha256 = pinnedCorePackSha256();
  pack.caPem = std::string(profile::kPrivateCaPem);
  return pack;
}

Deployment deploymentFor(const ClientOptions& options) {
  Deployment deployment;
  deployment.paths = options.dataHome.empty() ? initPaths() : makePathsUnder(options.dataHome);
  const std::string caPem = orProfile(options.privateCaPem, profile::kPrivateCaPem);
  deployment.service = api::ApiConfig{.primaryBase = orProfile(options.apiPrimaryBase, profile::kApiPrimaryBase),
                                      .fallbackBase = orProfile(options.apiFallbackBase, profile::kApiFallbackBase),
                                      .privateCaPem = caPem};
  deployment.corePack = profileCorePack(deployment.paths.coreDir);
  if (!options.corePackUrls.empty()) deployment.corePack.urls = options.corePackUrls;
  if (!options.corePackSha256.empty()) deployment.corePack.pinnedSha256 = options.corePackSha256;
  // One CA, the option's or else the profile's, is trusted for both the service and the core pack,
  // replacing the CA that profileCorePack set.
  deployment.corePack.caPem = caPem;
  deployment.probeUrl = orProfile(options.probeUrl, profile::kProbeUrl);
  // Taken from the primary base only, even when the fallback base names another host.
  deployment.serviceHost = sysnet::hostOfUrl(deployment.service.primaryBase);
  if (!platform::mayChangeNetwork()) {
    deployment.helperSocket = options.helperSocket;
    // Order of choice: the option, then the environment variable, then the installed helper's
    // socket.
    if (deployment.helperSocket.empty()) {
      deployment.helperSocket = platform::environmentValue(kHelperSocketVariable).value_or(kInstalledHelperSocket);
    }
  }
  return deployment;
}

}  // namespace kv::app
