/*
 * Four GET reads of the service, each decoded into its record. Bootstrap alone is sent without
 * auth; the others carry the stored token.
 */
#include "api/service_reads.h"

#include <optional>

namespace kv::api {

ApiResult<BootstrapResult> apiBootstrap(ApiClient& api) {
  return api.apiJSON<BootstrapResult>("GET", "/bootstrap", std::nullopt, false);
}

ApiResult<MeResult> apiMe(ApiClient& api) { return api.apiJSON<MeResult>("GET", "/me", std::nullopt, true); }

ApiResult<FreeForm> apiQuota(ApiClient& api) { return api.apiJSON<FreeForm>("GET", "/quota", std::nullopt, true); }

ApiResult<NodeListResult> apiNodes(ApiClient& api) {
  return api.apiJSON<NodeListResult>("GET", "/nodes", std::nullopt, true);
}

}  // namespace kv::api
