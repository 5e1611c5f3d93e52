#include "app/deployment.h"

#include "kv/profile.h"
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
  if (!profile::kCorePackSha256.empty()) return std::string(profile::kCorePackSha256);
#ifdef KV_BUILT_CORE_PACK_DIGEST
  return std::string(corepack::kBuiltCorePackSha256);
#else
  return {};
#endif
}

Deployment deploymentFor(const ClientOptions& options) {
  Deployment deployment;
  deployment.paths = options.dataHome.empty() ? initPaths() : makePathsUnder(options.dataHome);
  const std::string caPem = orProfile(options.privateCaPem, profile::kPrivateCaPem);
  deployment.service = api::ApiConfig{.primaryBase = orProfile(options.apiPrimaryBase, profile::kApiPrimaryBase),
                                      .fallbackBase = orProfile(options.apiFallbackBase, profile::kApiFallbackBase),
                                      .privateCaPem = caPem};
  deployment.corePack.coreDir = deployment.paths.coreDir;
  if (options.corePackUrls.empty()) {
    for (auto url : profile::kCorePackUrls) deployment.corePack.urls.emplace_back(url);
  } else {
    deployment.corePack.urls = options.corePackUrls;
  }
  deployment.corePack.pinnedSha256 = options.corePackSha256.empty() ? pinnedCorePackSha256() : options.corePackSha256;
  deployment.corePack.caPem = caPem;
  deployment.probeUrl = orProfile(options.probeUrl, profile::kProbeUrl);
  deployment.serviceHost = sysnet::hostOfUrl(deployment.service.primaryBase);
  return deployment;
}

}  // namespace kv::app
