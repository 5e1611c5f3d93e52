/*
 * Sends every service request. Headers are built from the store, the request goes out through the
 * HTTP client, and a transport failure gets one more try on a fallback base address. The current
 * base sits behind a shared mutex, so readers run together while the switch to the fallback is
 * exclusive. A 401 on an authenticated call clears the stored session. The first such 401 after a
 * token was held raises an auth-kicked flag and starts a thread that calls the shutdown callback
 * after a delay. The destructor cancels those waits and joins the threads.
 */
#include "api/api_client.h"

#include "platform/device_info.h"
#include "store/json_text.h"
#include "store/log.h"
#include "store/version.h"

namespace kv::api {
namespace {

constexpr int kUnauthorized = 401;

bool isSuccess(int status) { return status >= 200 && status <= 299; }

}  // namespace

ApiClient::ApiClient(Store& store, ApiConfig config)
    : store_(store),
      config_(std::move(config)),
      http_(HttpSettings{.extraCaPem = config_.privateCaPem, .timeout = config_.timeout}),
      base_(config_.primaryBase) {}

// Cancelling first wakes any teardown still sleeping, so it returns without calling shutdown. The
// threads are swapped out under the lock and joined outside it.
ApiClient::~ApiClient() {
  closing_.cancel();
  std::vector<std::thread> pending;
  {
    std::lock_guard lock(teardownMutex_);
    pending.swap(teardowns_);
  }
  for (auto& thread : pending) thread.join();
}

void ApiClient::setShutdown(ShutdownFn shutdown) {
  std::lock_guard lock(teardownMutex_);
  shutdown_ = std::move(shutdown);
}

std::string ApiClient::apiBaseCurrent() const {
  std::shared_lock lock(baseMutex_);
  return base_;
}

void ApiClient::apiBaseSwitch(std::string base) {
  std::unique_lock lock(baseMutex_);
  base_ = std::move(base);
}

// The token header is added only when auth is asked for and a token is stored. Device id, version
// and platform go on every request, and the user header goes on once a username is known.
HttpRequest ApiClient::buildRequest(const std::string& base, std::string_view method, std::string_view path,
                                    const std::optional<std::string>& body, bool auth) {
  HttpRequest request{.method = std::string(method), .url = base + std::string(path), .headers = {}, .body = body};
  auto& headers = request.headers;
  headers.emplace_back("Accept", "application/json");
  if (body) headers.emplace_back("Content-Type", "application/json; charset=utf-8");
  StoreData data = store_.read();
  if (auth && !data.AccessToken.empty()) headers.emplace_back("Authorization", "Bearer " + data.AccessToken);
  headers.emplace_back("X-Device-Id", store_.deviceKeyValue());
  headers.emplace_back("X-Client-Version", kVersionName);
  headers.emplace_back("X-Client-Platform", platform::clientPlatformName());
  if (!data.Username.empty()) headers.emplace_back("X-Client-User", data.Username);
  return request;
}

ApiResult<std::string> ApiClient::rawRequest(std::string_view method, std::string_view path,
                                             const std::optional<nlohmann::json>& body, bool auth) {
  std::optional<std::string> encoded;
  // The body is encoded once, so the fallback try sends the same bytes.
  if (body) encoded = toJsonText(*body);

  const std::string base = apiBaseCurrent();
  auto answer = http_.send(buildRequest(base, method, path, encoded, auth));
  if (!answer) {
    // One more try on the fallback, then never back to the primary in this run.
    if (base == config_.fallbackBase) return makeError(kNetworkFailedPrefix + answer.error().message);
    auto retried = http_.send(buildRequest(config_.fallbackBase, method, path, encoded, auth));
    // The error reported is the first try's, even when the fallback failed too.
    if (!retried) return makeError(kNetworkFailedPrefix + answer.error().message);
    apiBaseSwitch(config_.fallbackBase);
    answer = std::move(retried);
  }

  HttpAnswer& reply = answer.value();
  if (isSuccess(reply.status)) return std::move(reply.body);
  if (reply.status == kUnauthorized && auth) onUnauthorized();
  // Any status outside 200–299 becomes an ApiError built from the status and the body.
  return apiErrorFromAnswer(reply.status, reply.body);
}

void ApiClient::onUnauthorized() {
  // hadToken is read before clearing. A 401 with no stored session still clears and saves, but
  // raises no kick.
  bool hadToken = store_.isLoggedIn();
  store_.clearSession();
  store_.save();
  if (hadToken) markAuthKicked();
}

// Only the call that finds the flag clear logs and schedules a teardown; later 401s return at
// wasSet until the flag is taken or cleared. The thread holds a pointer to closing_, which stays
// valid because the destructor joins every thread before members are destroyed.
void ApiClient::markAuthKicked() {
  {
    std::lock_guard lock(kickedMutex_);
    bool wasSet = kicked_;
    kicked_ = true;
    if (wasSet) return;
  }
  logf("{}", kAuthLostLogLine);

  std::lock_guard lock(teardownMutex_);
  // shutdown_ is copied under teardownMutex_, so a later setShutdown does not change a teardown
  // already scheduled.
  ShutdownFn shutdown = shutdown_;
  const Clock* clock = config_.clock;
  const CancelScope* closing = &closing_;
  teardowns_.emplace_back([shutdown = std::move(shutdown), clock, closing] {
    if (!clock->sleepFor(kAuthLostTeardownDelay, closing)) return;
    if (shutdown) shutdown(true, "");
  });
}

bool ApiClient::takeAuthKicked() {
  // Reads and clears the flag in one locked step, so each kick is reported to one caller.
  std::lock_guard lock(kickedMutex_);
  bool was = kicked_;
  kicked_ = false;
  return was;
}

bool ApiClient::authKicked() const {
  std::lock_guard lock(kickedMutex_);
  return kicked_;
}

void ApiClient::clearAuthKicked() {
  std::lock_guard lock(kickedMutex_);
  kicked_ = false;
}

}  // namespace kv::api
