// The record, the snapshot and the connect sequence.
#include "session/session.h"

#include "api/key_publication.h"
#include "api/service_reads.h"
#include "api/session_calls.h"
#include "coreconfig/document.h"
#include "coreconfig/self_names.h"
#include "coreconfig/xray_options.h"
#include "session/candidates.h"
#include "session/payload.h"
#include "store/bytes.h"
#include "store/log.h"

namespace kv::session {
namespace {

// Undoes the steps a start has made, newest first, unless the start is kept. A start is
// dropped only when a teardown overtook it; a start that merely failed keeps what the
// earlier start of the same connection had set up.
class StepUndo {
 public:
  // Collects undo actions while a start advances. Unless keep() is called, the destructor runs
  // them newest first, so the core is stopped before the token is given back.
  StepUndo() = default;
  StepUndo(const StepUndo&) = delete;
  StepUndo& operator=(const StepUndo&) = delete;
  ~StepUndo() {
    if (kept_) return;
    for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) (*step)();
  }
  void add(std::function<void()> undo) { steps_.push_back(std::move(undo)); }
  void keep() { kept_ = true; }

 private:
  std::vector<std::function<void()>> steps_;
  bool kept_ = false;
};

std::string joinNames(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) {
    if (!text.empty()) text += "、";
    text += name;
  }
  return text;
}

}  // namespace

Session::Session(SessionServices services) : services_(services) {}

// The life scope, the loops and the attempt scope are cancelled and the epoch raised before
// waiting, so sleeping loops and a start in progress can return instead of holding waitIdle.
Session::~Session() {
  life_.cancel();
  std::function<void()> cancel;
  std::shared_ptr<CancelScope> attempt;
  {
    std::lock_guard lock(mu_);
    cancel = std::exchange(record_.cancelLoops, nullptr);
    ++epoch_;
    attempt = attemptScope_;
  }
  if (cancel) cancel();
  attempt->cancel();
  // A retry or switch waiting for its core would otherwise hold the wait below for 45 s;
  // the start undoes its core anyway once it sees it is no longer wanted.
  if (starting_) services_.core.Stop();
  tasks_.waitIdle();
}

// The task is wrapped by tasks_ before it reaches the starter, so the destructor's waitIdle covers
// it.
void Session::spawn(std::string label, std::function<void()> task) {
  services_.go(std::move(label), tasks_.track(std::move(task)));
}

void Session::setState(const std::string& state, const std::string& reason) {
  std::lock_guard lock(mu_);
  record_.state = state;
  // An empty reason keeps the previous one, so a state change alone does not erase an explanation
  // shown on the page.
  if (!reason.empty()) record_.reason = reason;
}

std::string Session::state() const {
  std::lock_guard lock(mu_);
  return record_.state;
}

nlohmann::json Session::snapshot() const {
  // Duration counts whole seconds and stays 0 unless the state is connected.
  SteadyTime now = services_.clock.now();
  std::lock_guard lock(mu_);
  std::int64_t duration = 0;
  if (record_.state == kStateConnected && record_.connectedAt) {
    duration = std::chrono::duration_cast<std::chrono::seconds>(now - *record_.connectedAt).count();
  }
  return nlohmann::json{
      {"state", record_.state},
      {"reason", record_.reason},
      {"node_name", record_.nodeName},
      {"node_id", record_.nodeID},
      {"speed_up", record_.speedUp},
      {"speed_down", record_.speedDown},
      {"total_up", record_.totalUp},
      {"total_down", record_.totalDown},
      {"duration", duration},
      {"total_up_text", formatBytes(record_.totalUp)},
      {"total_down_text", formatBytes(record_.totalDown)},
  };
}

Session::Attempt Session::currentAttempt() const {
  std::lock_guard lock(mu_);
  return {epoch_, attemptScope_};
}

bool Session::stillWanted(const Attempt& attempt) const {
  std::lock_guard lock(mu_);
  return epoch_ == attempt.epoch;
}

// Without a change record nothing is written; stopped is written as pid 0 and an empty path.
void Session::noteCore(bool running) {
  if (!services_.changes) return;
  const int pid = running ? services_.core.Pid() : 0;
  const std::string path = running ? services_.core.exePath().string() : std::string();
  services_.changes->update([&](sysnet::SystemChanges& changes) {
    changes.corePid = pid;
    changes.corePath = path;
  });
}

void Session::takeoverProxy() {
  std::lock_guard lock(proxyMu_);
  services_.network.takeoverProxy();
}

void Session::restoreProxy() {
  std::lock_guard lock(proxyMu_);
  services_.network.restoreProxy();
}

api::ApiResult<void> Session::Connect(std::int64_t nodeID) {
  {
    std::lock_guard lock(settingsMu_);
    // Each Connect gives its connection one binding retry afresh: the first start binds the
    // adapter, and the retry may skip it once.
    skipBind_ = 0;
    bindRetried_ = false;
  }
  Attempt attempt;
  {
    std::lock_guard lock(mu_);
    if (record_.state == kStateConnecting || record_.state == kStateConnected) return makeError(kAlreadyConnected);
    // The epoch and scope are taken under the same lock that marks the state connecting, so any
    // teardown after this point is seen by stillWanted.
    attempt = {epoch_, attemptScope_};
    record_.state = kStateConnecting;
    record_.reason.clear();
    record_.candidateIndex = 0;
    record_.totalUp = record_.totalDown = 0;
    record_.pendingUp = record_.pendingDown = 0;
    record_.syncCounter = 0;
    record_.connectedAt.reset();
    record_.lastSampleAt.reset();
    record_.lastCounterUp = record_.lastCounterDown = 0;
    record_.speedUp = record_.speedDown = 0;
  }

  std::optional<std::vector<api::NodeItem>> nodes;
  auto list = api::apiNodes(services_.api);
  // A failed node list leaves nodes as nullopt, so only an explicitly picked node remains; with
  // nodeID 0 the candidates are empty and the connect fails with kNoNodes.
  if (list) nodes = list.value().Nodes.value_or(std::vector<api::NodeItem>{});
  if (!stillWanted(attempt)) return makeError(kConnectCancelled);
  auto candidates = connectCandidates(nodeID, nodes);
  if (candidates.empty()) {
    setState(kStateFailed, kNoNodes);
    return makeError(kNoNodes);
  }
  {
    std::lock_guard lock(mu_);
    record_.candidates = std::move(candidates);
  }

  if (services_.core.exePath().empty()) {
    auto prepared = services_.coreServices.prepareCore();
    if (!stillWanted(attempt)) return makeError(kConnectCancelled);
    if (!prepared) {
      std::string message = kCorePrepFailedPrefix + prepared.error().message;
      setState(kStateFailed, message);
      return makeError(message);
    }
  }

  auto started = startWith(0, attempt);
  if (!started) {
    // A teardown that overtook the start has already said "stopped".
    if (!stillWanted(attempt)) return makeError(kConnectCancelled);
    setState(kStateFailed, api::serverMessage(started.error()));
    return started;
  }
  return {};
}

// Holding startMu_ means no start is under way; the lock is released again as the function
// returns.
bool Session::awaitStarts(Milliseconds limit) {
  std::unique_lock start(startMu_, std::defer_lock);
  return start.try_lock_for(limit);
}

api::ApiResult<void> Session::startWith(int index, const Attempt& attempt) {
  // One start at a time; starting_ tells the destructor that a core may be mid-start and should be
  // stopped so the start can return.
  std::lock_guard start(startMu_);
  starting_ = true;
  auto started = startCandidate(index, attempt);
  starting_ = false;
  return started;
}

api::ApiResult<void> Session::startCandidate(int index, const Attempt& attempt) {
  if (!stillWanted(attempt)) return makeError(kConnectCancelled);
  std::int64_t id = 0;
  {
    std::lock_guard lock(mu_);
    // An index outside the list ends the search with kCandidatesExhausted and leaves
    // candidateIndex unchanged.
    if (index < 0 || static_cast<std::size_t>(index) >= record_.candidates.size()) return makeError(kCandidatesExhausted);
    id = record_.candidates[static_cast<std::size_t>(index)];
    record_.candidateIndex = index;
  }

  // The service seals the node description to the key it heard of last, so it must be this run's.
  if (services_.keys.kxPublicFromStore()) (void)api::publishKxKey(services_.api, services_.keys);

  auto answer = api::apiConnect(services_.api, id);
  // The service may already have opened a session for this start; no record will hold its token,
  // so it is handed back here.
  if (!stillWanted(attempt)) {
    if (answer && !answer.value().SessionToken.empty()) notifyDisconnect(answer.value().SessionToken);
    return makeError(kConnectCancelled);
  }
  if (!answer) return answer.error();
  auto node = configFromPayload(answer.value().Payload, services_.keys);
  if (!node) return node.error();

  const auto [metricsPort, probePort] = core::twoFreePorts();
  services_.core.setPorts(metricsPort, probePort);

  std::string iface;
  int attemptNumber = 0;
  {
    std::lock_guard lock(settingsMu_);
    // With skipBind_ 1, set by the binding retry, the core binds to no adapter and the log says
    // attempt 2. A first start whose adapter lookup comes back empty logs attempt 1.
    if (skipBind_ != 1) iface = services_.network.physicalInterface();
    lastBoundIface_ = iface;
    attemptNumber = skipBind_ + 1;
  }
  if (!iface.empty()) {
    logf("内核出站绑定到物理网卡: {}", iface);
  } else {
    logf("未绑定出站网卡（走系统默认路由，第 {} 次尝试）", attemptNumber);
  }

  // Every step from here is undone by this start itself when a teardown overtakes it,
  // whichever step it has reached: the teardown may already have run.
  const std::string token = answer.value().SessionToken;
  bool tokenRecorded = false;  // from then on the teardown tells the service itself
  StepUndo undo;
  // Runs last on undo, and returns the token only if the record never held it. Capturing
  // tokenRecorded by reference is sound because undo is destroyed within this scope.
  undo.add([this, token, &tokenRecorded] {
    if (!tokenRecorded) notifyDisconnect(token);
  });
  auto coreStarted = startCore(node.value(), iface);
  // The stop is registered before the result is checked, so an overtaken start stops the core
  // whether or not it came up.
  undo.add([this] {
    services_.core.Stop();
    noteCore(false);
  });
  if (coreStarted) noteCore(true);
  if (!stillWanted(attempt)) return makeError(kConnectCancelled);
  // A plain core failure keeps what earlier starts left and does not return the token.
  if (!coreStarted) {
    undo.keep();
    setState(kStateFailed, coreStarted.error().message);
    return coreStarted.error();
  }

  const std::string nodeName = answer.value().NodeName;
  {
    std::lock_guard lock(mu_);
    // Checked again under the lock that writes the record. A teardown either runs later and finds
    // the token to report itself, or ran earlier and this start undoes everything.
    if (epoch_ != attempt.epoch) return makeError(kConnectCancelled);
    SteadyTime now = services_.clock.now();
    record_.sessionToken = token;
    tokenRecorded = true;
    record_.nodeName = nodeName;
    record_.nodeID = id;
    record_.connectedAt = now;
    record_.lastSyncAt = now;
    record_.lastSampleAt.reset();
    record_.totalUp = record_.totalDown = 0;
    record_.pendingUp = record_.pendingDown = 0;
    record_.state = kStateConnected;
    record_.reason.clear();
  }
  services_.store.update([&](StoreData& data) {
    data.NodeID = id;
    data.NodeName = nodeName;
  });
  services_.store.save();

  auto server = node.value().find("server");
  std::string serverText = server != node.value().end() && server->is_string() ? server->get<std::string>() : "";
  // The teardown is registered before the setup, so a setup interrupted midway is still torn down.
  undo.add([this] { services_.router.teardownTunRouting(); });
  auto routed = services_.router.setupTunRouting(serverText, attempt.scope.get());
  if (!stillWanted(attempt)) return makeError(kConnectCancelled);
  if (!routed) logf("TUN 路由补充旁路失败（内核已自行接管路由，不影响使用）：{}", routed.error().message);
  undo.add([this] { restoreProxy(); });
  takeoverProxy();
  if (!stillWanted(attempt)) return makeError(kConnectCancelled);
  logf("已连接节点 {} (id={})", nodeName, id);
  // From here the loops and the record own the connection, so the teardown undoes it and this
  // start keeps its steps.
  if (!startLoops(attempt)) return makeError(kConnectCancelled);
  undo.keep();
  spawn("健康检查", [this, attempt] { initialHealthCheck(attempt); });
  return {};
}

// Builds the configuration in strict mode first and, when the core refuses it, once more relaxed.
// If the relaxed configuration cannot be built, the strict start's error is returned.
Result<void> Session::startCore(const coreconfig::nodeConfig& node, const std::string& iface) {
  StoreData stored = services_.store.read();
  coreconfig::xrayOptions options;
  options.metricsPort = services_.core.metricsPort();
  options.probePort = services_.core.probePort();
  options.strict = true;
  options.iface = iface;
  options.selfNames = coreconfig::selfProcessNames(services_.network.executablePath());
  options.directIPs = services_.network.directIPs();
  options.RouteMode = static_cast<int>(stored.RouteMode);
  options.RouteProcesses = stored.RouteProcesses.value_or(std::vector<std::string>{});

  auto strictConfig = coreconfig::buildXrayConfig(node, options);
  if (!strictConfig) return strictConfig.error();
  auto started = services_.core.Start(strictConfig.value());
  if (started) return {};
  logf("严格模式启动失败，降级重试: {}", started.error().message);
  options.strict = false;
  auto relaxedConfig = coreconfig::buildXrayConfig(node, options);
  if (!relaxedConfig) return started;
  return services_.core.Start(relaxedConfig.value());
}

void Session::initialHealthCheck(const Attempt& attempt) {
  // Waits kHealthCheckDelay on the attempt's scope; a teardown or the session's end stops the
  // check, and a core that is no longer running is not probed.
  if (!services_.clock.sleepFor(kHealthCheckDelay, attempt.scope.get()) || life_.cancelled()) return;
  if (!services_.core.Running()) return;
  std::int64_t latency = services_.coreServices.probe();
  if (latency > 0) {
    logf("连通性正常，延迟 {}ms", latency);
    return;
  }
  // A first failure restarts the current candidate once without adapter binding; the user sees a
  // message only when that retry was already used.
  if (retrySwitchIface("连通性失败", attempt)) return;
  std::string message = conflictMessage(
      kNoNetworkMessage, " 的虚拟网卡正在运行，它和本客户端会抢占系统路由，请完全退出该软件（含右下角托盘与服务）后重新连接");
  logf("健康检查失败：{}", message);
  std::lock_guard lock(mu_);
  // The message replaces the reason only while still connected, so a teardown's or failure's text
  // is not overwritten.
  if (record_.state == kStateConnected) record_.reason = message;
}

std::string Session::conflictMessage(const char* none, const char* suffix) const {
  auto names = services_.network.conflictNames();
  // Example: names A and B give "检测到 A、B" followed by the suffix; with no names the fallback text
  // is returned unchanged.
  if (names.empty()) return none;
  return "检测到 " + joinNames(names) + suffix;
}

bool Session::retrySwitchIface(const std::string& reason, const Attempt& attempt) {
  std::string bound;
  {
    std::lock_guard lock(settingsMu_);
    // Only one unbound retry per Connect: bindRetried_ stays set until the next Connect resets it.
    if (bindRetried_) return false;
    bindRetried_ = true;
    skipBind_ = 1;
    bound = lastBoundIface_;
  }
  logf("{}，改用「{}」重连一次（链路：{}）", reason, kUnboundLabel, bound);
  spawn("切换网卡重连", [this, attempt] {
    // After kBindRetryDelay the retry restarts whichever candidate is current, through startWith
    // so it waits for any other start; a cancelled attempt ends it quietly.
    if (!services_.clock.sleepFor(kBindRetryDelay, attempt.scope.get()) || life_.cancelled()) return;
    int index = 0;
    {
      std::lock_guard lock(mu_);
      index = record_.candidateIndex;
    }
    auto restarted = startWith(index, attempt);
    if (!restarted && stillWanted(attempt)) logf("切换网卡绑定重连失败：{}", restarted.error().message);
  });
  return true;
}

}  // namespace kv::session
