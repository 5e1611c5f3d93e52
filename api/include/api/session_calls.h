// The calls that carry one connection's session on the service.
#pragma once

#include <cstdint>
#include <string>

#include "api/api_client.h"

namespace kv::api {

// 0 lets the service choose the node (an empty object is sent).
ApiResult<ConnectResult> apiConnect(ApiClient& api, std::int64_t nodeID);

// An empty token sends nothing.
ApiResult<void> apiDisconnect(ApiClient& api, const std::string& sessionToken);

ApiResult<void> apiSyncTraffic(ApiClient& api, const std::string& sessionToken, std::int64_t counter,
                               std::int64_t uploadDelta, std::int64_t downloadDelta);

// The free-form answer; its "state" and "reason" decide whether the session goes on.
ApiResult<FreeForm> apiHeartbeat(ApiClient& api, const std::string& sessionToken);

}  // namespace kv::api
