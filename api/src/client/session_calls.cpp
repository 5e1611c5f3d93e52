/*
 * Session calls for the tunnel: connect, disconnect, traffic sync and heartbeat. Each is a POST
 * sent with auth, and the last three carry a session token.
 */
#include "api/session_calls.h"

namespace kv::api {

ApiResult<ConnectResult> apiConnect(ApiClient& api, std::int64_t nodeID) {
  nlohmann::json body = nlohmann::json::object();
  // A node id of zero or less sends an empty object with no node_id member.
  if (nodeID > 0) body["node_id"] = nodeID;
  return api.apiJSON<ConnectResult>("POST", "/session/connect", body, true);
}

ApiResult<void> apiDisconnect(ApiClient& api, const std::string& sessionToken) {
  // With an empty token nothing is sent, and success is returned.
  if (sessionToken.empty()) return {};
  auto answer = api.apiJSON<FreeForm>("POST", "/session/disconnect", nlohmann::json{{"session_token", sessionToken}},
                                      true);
  if (!answer) return answer.error();
  return {};
}

ApiResult<void> apiSyncTraffic(ApiClient& api, const std::string& sessionToken, std::int64_t counter,
                               std::int64_t uploadDelta, std::int64_t downloadDelta) {
  nlohmann::json body = {{"session_token", sessionToken},
                         {"counter", counter},
                         {"upload_delta", uploadDelta},
                         {"download_delta", downloadDelta}};
  // Only whether the call succeeded matters; the answer is discarded.
  auto answer = api.apiJSON<FreeForm>("POST", "/traffic/sync", body, true);
  if (!answer) return answer.error();
  return {};
}

// Unlike disconnect and sync, the heartbeat returns its decoded answer to the caller.
ApiResult<FreeForm> apiHeartbeat(ApiClient& api, const std::string& sessionToken) {
  return api.apiJSON<FreeForm>("POST", "/session/heartbeat", nlohmann::json{{"session_token", sessionToken}}, true);
}

}  // namespace kv::api
