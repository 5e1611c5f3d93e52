// The one connection of the process: its record and the snapshot the page polls,
// the connect sequence over candidate nodes, the supervision loops of a running
// connection and the ordered teardown.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/api_client.h"
#include "api/api_error.h"
#include "api/device_keys.h"
#include "core/core_manager.h"
#include "coreconfig/node_config.h"
#include "platform/result.h"
#include "platform/task_count.h"
#include "platform/timing.h"
#include "session/services.h"
#include "store/store.h"
#include "sysnet/change_record.h"
#include "sysnet/tun_routing.h"

namespace kv::session {

inline constexpr Milliseconds kTrafficPeriod{1'000};
inline constexpr Milliseconds kTrafficReportInterval{3'000};
inline constexpr Milliseconds kHeartbeatPeriod{10'000};
inline constexpr Milliseconds kWatchFirstWait{4'000};
inline constexpr Milliseconds kWatchProbeWait{4'000};
inline constexpr int kWatchProbes = 2;
// The watch never moves past the third candidate of one connect.
inline constexpr int kWatchLastIndex = 2;
inline constexpr Milliseconds kCpuGuardPeriod{5'000};
inline constexpr Milliseconds kAuthWatchPeriod{12'000};
inline constexpr Milliseconds kHealthCheckDelay{5'000};
inline constexpr Milliseconds kBindRetryDelay{1'500};

inline constexpr const char* kStateStopped = "stopped";
inline constexpr const char* kStateConnecting = "connecting";
inline constexpr const char* kStateConnected = "connected";
inline constexpr const char* kStateFailed = "failed";

inline constexpr const char* kAlreadyConnected = "已经处于连接状态";
inline constexpr const char* kNoNodes = "没有可用的节点";
inline constexpr const char* kCorePrepFailedPrefix = "内核准备失败：";
inline constexpr const char* kCandidatesExhausted = "候选节点已用尽";
inline constexpr const char* kCoreStopped = "内核已停止";
inline constexpr const char* kLoginLost = "登录状态已失效，请重新登录";
inline constexpr const char* kLoginLostReason = "登录状态已失效";
inline constexpr const char* kLoopGuardReason = "路由环路保护";
inline constexpr const char* kLoopGuardMessage =
    "连接异常，已自动断开：内核 CPU 持续满载。请重新连接；若反复出现请把软件目录里的 client.log 发给客服。";
inline constexpr const char* kNoNetworkMessage = "已连接，但没有网络：请换一个线路试试，或检查本机网络";
inline constexpr const char* kNodeUnreachableMessage = "当前线路连不上，建议换一个节点";
inline constexpr const char* kUnboundLabel = "不绑定网卡";
// What a start answers when a disconnect, sign-out or quit came while it ran.
inline constexpr const char* kConnectCancelled = "连接已取消";

// Starts a named background task whose crash is logged and ends only that task.
using TaskStarter = void(std::string label, std::function<void()> task);

// Everything the session drives; every member is wired when the session is built.
struct SessionServices {
  Store& store;
  api::ApiClient& api;
  api::DeviceKeys& keys;
  core::CoreManager& core;
  CoreServices& coreServices;
  SystemNetwork& network;
  sysnet::TunRouter& router;
  TaskStarter& go;
  const Clock& clock = realClock();
  // Where the changes to the system are written down before they are made; none: not kept.
  sysnet::ChangeRecord* changes = nullptr;
};

class Session {
 public:
  explicit Session(SessionServices services);
  // Ends the loops and any start in progress, and waits for every task the session
  // started; the system changes of a connection are undone by `shutdown`, not here.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // `nodeID` 0 or less lets the session choose. Service failures keep the service's text.
  api::ApiResult<void> Connect(std::int64_t nodeID);
  void Disconnect();
  // The teardown: safe with nothing to undo and when called twice at once. It also ends
  // any start in progress (connect, binding retry, backup switch): whatever that start
  // does afterwards is undone by the start itself, and the state stays "stopped".
  void shutdown(bool notify, const std::string& reason);

  void setState(const std::string& state, const std::string& reason);
  nlohmann::json snapshot() const;
  std::string state() const;

  // Starts the sign-in watch, which runs for the life of the session.
  void startAuthWatch();

  // Waits until the disconnect notices sent so far have been answered, for at most `limit`;
  // false when some were still under way.
  bool awaitDisconnectNotices(Milliseconds limit);
  // Waits until no start is under way (a start overtaken by a teardown undoes its own
  // steps first), for at most `limit`; false when one still was.
  bool awaitStarts(Milliseconds limit);

 private:
  struct Record {
    std::string state = kStateStopped;
    std::string reason;
    std::string nodeName;
    std::int64_t nodeID = 0;
    std::optional<SteadyTime> connectedAt;
    std::string sessionToken;
    std::vector<std::int64_t> candidates;
    int candidateIndex = 0;
    std::int64_t totalUp = 0;
    std::int64_t totalDown = 0;
    std::int64_t pendingUp = 0;
    std::int64_t pendingDown = 0;
    std::int64_t syncCounter = 0;
    SteadyTime lastSyncAt{};
    std::optional<SteadyTime> lastSampleAt;
    std::int64_t lastCounterUp = 0;
    std::int64_t lastCounterDown = 0;
    std::int64_t speedUp = 0;
    std::int64_t speedDown = 0;
    std::function<void()> cancelLoops;
  };

  // One connect's starts, from Connect until the next teardown.
  struct Attempt {
    std::uint64_t epoch = 0;
    std::shared_ptr<CancelScope> scope;
  };
  Attempt currentAttempt() const;
  // False once a teardown came after `attempt` began.
  bool stillWanted(const Attempt& attempt) const;

  api::ApiResult<void> startWith(int index, const Attempt& attempt);
  api::ApiResult<void> startCandidate(int index, const Attempt& attempt);
  void takeoverProxy();
  void restoreProxy();
  bool holdsToken(const std::string& token) const;
  // Writes down the core now running, or that none is.
  void noteCore(bool running);
  // Tells the service in the background that the session of `token` is over.
  void notifyDisconnect(const std::string& token);
  Result<void> startCore(const coreconfig::nodeConfig& node, const std::string& iface);
  // False (and nothing started) when the attempt is no longer wanted.
  bool startLoops(const Attempt& attempt);
  void trafficLoop(const std::shared_ptr<CancelScope>& scope);
  void trafficTick();
  void heartbeatLoop(const std::shared_ptr<CancelScope>& scope);
  void watchLoop(const std::shared_ptr<CancelScope>& scope, const Attempt& attempt);
  void cpuGuardLoop(const std::shared_ptr<CancelScope>& scope, const Attempt& attempt);
  void authWatchLoop();
  void initialHealthCheck(const Attempt& attempt);
  bool retrySwitchIface(const std::string& reason, const Attempt& attempt);
  std::string conflictMessage(const char* none, const char* suffix) const;

  // Every task goes through here so the destructor can wait for them.
  void spawn(std::string label, std::function<void()> task);

  SessionServices services_;

  mutable std::mutex mu_;
  Record record_;
  // Raised by every teardown; a start that began under an older value is abandoned.
  std::uint64_t epoch_ = 0;
  std::shared_ptr<CancelScope> attemptScope_ = std::make_shared<CancelScope>();

  // A takeover and a restore never interleave, so a restore cannot be overtaken by a
  // takeover that a cancelled start was still making.
  std::mutex proxyMu_;

  // The connect settings: reset by every Connect, used by the binding retry.
  std::mutex settingsMu_;
  int skipBind_ = 0;
  bool bindRetried_ = false;
  std::string lastBoundIface_;

  // The binding retry and the backup switch may both want to start a node; one at a time.
  std::timed_mutex startMu_;
  // Set while a start replaces the core, which is then briefly not running.
  std::atomic<bool> starting_{false};

  CancelScope life_;
  TaskCount tasks_;
  TaskCount notices_;  // the disconnect notices among them
};

}  // namespace kv::session
