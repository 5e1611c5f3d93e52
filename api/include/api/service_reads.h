// The service's plain reads: what the page shows before and after sign-in.
#pragma once

#include "api/api_client.h"

namespace kv::api {

// Needs no sign-in: the notice, contact and other texts of the start page.
ApiResult<BootstrapResult> apiBootstrap(ApiClient& api);

// The signed-in account. A refused sign-in is acted on by the client itself.
ApiResult<MeResult> apiMe(ApiClient& api);

// The signed-in account's traffic allowance, as the service words it.
ApiResult<FreeForm> apiQuota(ApiClient& api);

ApiResult<NodeListResult> apiNodes(ApiClient& api);

}  // namespace kv::api
