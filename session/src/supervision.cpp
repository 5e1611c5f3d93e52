// The loops that watch a running connection, the sign-in watch and the teardown.
#include "api/service_reads.h"
#include "api/session_calls.h"
#include "session/session.h"
#include "session/supervision_rules.h"
#include "store/log.h"

#include <fmt/format.h>

namespace kv::session {
namespace {

double secondsBetween(SteadyTime from, SteadyTime to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

bool Session::startLoops(const Attempt& attempt) {
  auto scope = std::make_shared<CancelScope>();
  std::function<void()> previous;
  {
    std::lock_guard lock(mu_);
    // Checked under the same lock the teardown takes the loops' cancel function under, so
    // loops either start before a teardown (which then ends them) or not at all.
    if (epoch_ != attempt.epoch) return false;
    previous = std::exchange(record_.cancelLoops, [scope] { scope->cancel(); });
  }
  if (previous) previous();
  spawn("流量统计", [this, scope] { trafficLoop(scope); });
  spawn("心跳", [this, scope] { heartbeatLoop(scope); });
  spawn("连通性探测", [this, scope, attempt] { watchLoop(scope, attempt); });
  spawn("CPU保护", [this, scope, attempt] { cpuGuardLoop(scope, attempt); });
  return true;
}

void Session::trafficLoop(const std::shared_ptr<CancelScope>& scope) {
  while (services_.clock.sleepFor(kTrafficPeriod, scope.get())) {
    if (!services_.core.Running()) {
      // A retry or a backup switch is replacing the core; its outcome decides the state.
      if (starting_) continue;
      setState(kStateFailed, kCoreStopped);
      return;
    }
    trafficTick();
  }
}

void Session::trafficTick() {
  auto counters = services_.core.readCounters();
  if (!counters) return;
  SteadyTime now = services_.clock.now();

  struct Report {
    std::string token;
    std::int64_t counter = 0;
    std::int64_t up = 0;
    std::int64_t down = 0;
  };
  std::optional<Report> report;
  std::int64_t addUp = 0;
  std::int64_t addDown = 0;
  {
    std::lock_guard lock(mu_);
    std::int64_t up = counterDelta(counters.value().uplink, record_.lastCounterUp);
    std::int64_t down = counterDelta(counters.value().downlink, record_.lastCounterDown);
    record_.lastCounterUp = counters.value().uplink;
    record_.lastCounterDown = counters.value().downlink;
    double interval = record_.lastSampleAt ? secondsBetween(*record_.lastSampleAt, now) : 0;
    record_.lastSampleAt = now;
    // A teardown takes the loops away and zeroes the speed under this lock; a reading
    // that was already under way must not bring a speed back after it.
    if (interval > 0 && record_.cancelLoops) {
      record_.speedUp = bytesPerSecond(up, interval);
      record_.speedDown = bytesPerSecond(down, interval);
    }
    if (up > 0 || down > 0) {
      record_.totalUp += up;
      record_.totalDown += down;
      record_.pendingUp += up;
      record_.pendingDown += down;
      addUp = up;
      addDown = down;
    }
    if (now - record_.lastSyncAt >= kTrafficReportInterval && !record_.sessionToken.empty() &&
        (record_.pendingUp > 0 || record_.pendingDown > 0)) {
      ++record_.syncCounter;
      record_.lastSyncAt = now;
      report = Report{record_.sessionToken, record_.syncCounter, record_.pendingUp, record_.pendingDown};
    }
  }
  if (addUp > 0 || addDown > 0) {
    services_.store.update([&](StoreData& data) {
      data.UploadBytes += addUp;
      data.DownloadBytes += addDown;
    });
  }
  if (!report) return;
  auto sent = api::apiSyncTraffic(services_.api, report->token, report->counter, report->up, report->down);
  if (!sent) return;  // carried into the next report, under the next counter
  {
    std::lock_guard lock(mu_);
    record_.pendingUp -= report->up;
    record_.pendingDown -= report->down;
  }
  services_.store.save();
}

void Session::heartbeatLoop(const std::shared_ptr<CancelScope>& scope) {
  while (services_.clock.sleepFor(kHeartbeatPeriod, scope.get())) {
    std::string token;
    {
      std::lock_guard lock(mu_);
      token = record_.sessionToken;
    }
    if (token.empty()) continue;
    auto answer = api::apiHeartbeat(services_.api, token);
    if (!answer) {
      logf("心跳请求失败: {}", answer.error().message);
      if (answer.error().httpCode() == 401) {
        setState(kStateFailed, kLoginLost);
        shutdown(false, kLoginLostReason);
        return;
      }
      continue;
    }
    auto ended = heartbeatVerdict(answer.value());
    if (!ended) continue;
    // A retry or backup switch opens a new session, which ends this one at the service; that
    // ending is the client's own doing and not a reason to tear the connection down.
    if (starting_ || !holdsToken(token)) continue;
    setState(kStateFailed, *ended);
    logf("服务端要求断开：{}", *ended);
    shutdown(false, *ended);
    if (reasonNamesOtherDevice(*ended)) services_.api.markAuthKicked();
    return;
  }
}

void Session::watchLoop(const std::shared_ptr<CancelScope>& scope, const Attempt& attempt) {
  if (!services_.clock.sleepFor(kWatchFirstWait, scope.get())) return;
  for (int failures = 0; failures < kWatchProbes;) {
    if (!services_.clock.sleepFor(kWatchProbeWait, scope.get())) return;
    if (!services_.core.Running()) return;
    std::int64_t latency = services_.coreServices.probe();
    if (latency > 0) {
      logf("连通性正常，延迟 {}ms", latency);
      return;
    }
    ++failures;
    logf("连通性探测失败（第 {} 次）", failures);
  }
  int next = 0;
  std::size_t count = 0;
  {
    std::lock_guard lock(mu_);
    next = record_.candidateIndex + 1;
    count = record_.candidates.size();
  }
  if (static_cast<std::size_t>(next) >= count || next > kWatchLastIndex) {
    logf("没有更多备用节点，保持当前连接");
    std::string message = conflictMessage(kNodeUnreachableMessage, " 的虚拟网卡正在运行，请完全退出该软件后重试");
    std::lock_guard lock(mu_);
    if (record_.state == kStateConnected) record_.reason = message;
    return;
  }
  logf("切换到备用节点 index={}", next);
  auto switched = startWith(next, attempt);
  if (!switched && stillWanted(attempt)) logf("备用节点切换失败：{}", switched.error().message);
}

void Session::cpuGuardLoop(const std::shared_ptr<CancelScope>& scope, const Attempt& attempt) {
  auto read = [this] {
    auto [ok, seconds] = services_.coreServices.cpuSeconds();
    return CpuGuard::Reading{ok, seconds, secondsBetween(SteadyTime{}, services_.clock.now())};
  };
  CpuGuard guard(read());
  while (services_.clock.sleepFor(kCpuGuardPeriod, scope.get())) {
    auto step = guard.observe(read());
    if (!step.load) continue;
    logf("内核 CPU 采样: {:.0f}%", *step.load);
    if (!step.trip) continue;
    if (retrySwitchIface(fmt::format("内核 CPU 持续 {:.0f}%", *step.load), attempt)) return;
    logf("内核 CPU 持续 {:.0f}%，判定为异常，自动断开保护", *step.load);
    shutdown(false, kLoopGuardReason);
    setState(kStateFailed, kLoopGuardMessage);
    return;
  }
}

void Session::startAuthWatch() {
  spawn("登录态巡检", [this] { authWatchLoop(); });
}

void Session::authWatchLoop() {
  while (services_.clock.sleepFor(kAuthWatchPeriod, &life_)) {
    if (!services_.store.isLoggedIn() || state() == kStateConnecting) continue;
    // A refused sign-in is acted on by the transport itself; the answer is not needed.
    (void)api::apiMe(services_.api);
  }
}

void Session::Disconnect() { shutdown(true, ""); }

bool Session::holdsToken(const std::string& token) const {
  std::lock_guard lock(mu_);
  return record_.sessionToken == token;
}

void Session::notifyDisconnect(const std::string& token) {
  if (token.empty()) return;
  spawn("断开通知", notices_.track([this, token] { (void)api::apiDisconnect(services_.api, token); }));
}

bool Session::awaitDisconnectNotices(Milliseconds limit) {
  return notices_.waitIdleFor(limit);
}

void Session::shutdown(bool notify, const std::string& reason) {
  std::function<void()> cancel;
  std::string token;
  std::shared_ptr<CancelScope> attempt;
  {
    std::lock_guard lock(mu_);
    cancel = std::exchange(record_.cancelLoops, nullptr);
    token = std::exchange(record_.sessionToken, std::string());
    record_.speedUp = record_.speedDown = 0;
    // Any start still under way belongs to what is being torn down.
    ++epoch_;
    attempt = std::exchange(attemptScope_, std::make_shared<CancelScope>());
  }
  attempt->cancel();
  if (cancel) cancel();
  services_.router.teardownTunRouting();
  services_.core.Stop();
  noteCore(false);
  restoreProxy();
  logf("连接已断开，隧道与路由均已清理");
  if (notify) notifyDisconnect(token);
  setState(kStateStopped, reason);
}

}  // namespace kv::session
