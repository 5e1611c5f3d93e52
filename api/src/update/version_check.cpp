/*
 * Asks the service for the newest build for this platform and decides whether to offer it. Only a
 * version code above the running one is offered. A version the user chose to ignore is skipped
 * unless it is mandatory or the check was forced.
 */
#include <fmt/format.h>

#include "api/update.h"
#include "platform/device_info.h"

namespace kv::api {

ApiResult<std::optional<VersionInfo>> apiCheckVersion(ApiClient& api) {
  // The service offers builds per system, so a Linux client is never handed a Windows build.
  const std::string path =
      fmt::format("/app/version?version_code={}&platform={}", kVersionCode, platform::clientPlatformName());
  return api.apiJSON<std::optional<VersionInfo>>("GET", path, std::nullopt, false);
}

bool isOffered(const std::optional<VersionInfo>& version, bool force, std::int64_t ignoredVersion) {
  if (!version || version->VersionCode <= kVersionCode) return false;
  // For example, with running 10, offered 12 and ignored 12, the build is offered only if it is
  // mandatory or force is set.
  return version->Mandatory || force || version->VersionCode != ignoredVersion;
}

ApiResult<std::optional<VersionInfo>> checkUpdate(ApiClient& api, Store& store, bool force) {
  auto answer = apiCheckVersion(api);
  if (!answer) return answer.error();
  // An answer that is not offered becomes an empty optional, not an error.
  if (!isOffered(answer.value(), force, store.read().IgnoredVersion)) return std::optional<VersionInfo>();
  return std::move(answer).value();
}

}  // namespace kv::api
