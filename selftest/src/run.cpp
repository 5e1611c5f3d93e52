/*
 * Drives one self-test run and collects its report lines. runSelfTest builds a Run, and the Run's
 * constructor fills every unset callback. go() reads the config, then mainSequence runs sign-in,
 * node choice, session opening, node description, configuration build and core check. After that,
 * go() takes connectionRun when tun_seconds is above 0 and quickRun otherwise. Each step appends
 * to lines_, and every path out of the run writes the report, so an early failure still leaves
 * one. The steps share the chosen nodeID_ and the connect answer in connect_.
 */
#include <fmt/format.h>

#include <system_error>
#include <utility>

#include "api/accounts.h"
#include "api/key_publication.h"
#include "api/service_reads.h"
#include "api/session_calls.h"
#include "api/update.h"
#include "core/provision.h"
#include "coreconfig/document.h"
#include "coreconfig/node_keys.h"
#include "coreconfig/self_names.h"
#include "platform/system.h"
#include "selftest/config.h"
#include "selftest/report_text.h"
#include "selftest/selftest.h"
#include "session/payload.h"
#include "session/probe.h"
#include "sysnet/route_print.h"
#include "store/files.h"
#include "store/version.h"

namespace kv::selftest {
namespace {

namespace fs = std::filesystem;
namespace keys = coreconfig::node_keys;

// Fills every callback the caller left empty with the running system's own.
void fillDefaults(SelfTestServices& services) {
  if (!services.ensureCore) {
    // corePack is copied into the lambda now, so later changes to services.corePack do not reach
    // it.
    services.ensureCore = [corePack = services.corePack] { return core::ensureCore(corePack); };
  }
  if (!services.coreTest) services.coreTest = runCoreTest;
  if (!services.probe) {
    // core and api are reference members, so these captures bind the referenced objects themselves
    // and stay valid after the struct is moved. The url is copied.
    services.probe = [&core = services.core, url = services.probeUrl] {
      return session::probe(core, session::ProbeSettings{.url = url});
    };
  }
  if (!services.exitTest) {
    services.exitTest = [url = services.probeUrl] {
      // Runs curl silently against probeUrl and gives up after kExitTestMaxTime, 15 seconds.
      return platform::runCapture(kCurlProgram, {"-s", "--max-time", std::to_string(kExitTestMaxTime.count()), url});
    };
  }
  // On Windows the routing table as "route print -4" shows it; elsewhere the system's own table.
  if (!services.defaultRoutes) services.defaultRoutes = sysnet::readDefaultRoutes;
  if (!services.executablePath) services.executablePath = platform::executablePath;
  if (!services.update.checkVersion) {
    services.update.checkVersion = [&api = services.api] { return api::apiCheckVersion(api); };
  }
}

std::optional<Error> failureOf(const platform::CommandOutcome& outcome) { return outcome.error; }

class Run {
 public:
  // fillDefaults runs on s_ after the move, so every callback it sets captures from the Run's own
  // copy.
  explicit Run(SelfTestServices services) : s_(std::move(services)) { fillDefaults(s_); }

  void go() {
    auto config = readConfig();
    // A missing or unparsable selftest.json leaves a report holding only that one error line.
    if (!config) return write();
    config_ = std::move(config).value();
    if (!mainSequence()) return write();
    if (config_.TunSeconds > 0) {
      connectionRun();
    } else {
      quickRun();
    }
  }

 private:
  void add(std::string line) { lines_.push_back(std::move(line)); }
  void write() { writeSelfTest(s_.dataDir, lines_); }
  void wait(Milliseconds duration) { s_.clock.sleepFor(duration); }

  std::optional<SelfTestConfig> readConfig() {
    fs::path path = s_.dataDir / kConfigFileName;
    FileRead file = readWholeFile(path);
    if (file.failure != ReadFailure::None) {
      add(fmt::format("读取 selftest.json 失败: open {}: {}", path.string(), file.reason));
      return std::nullopt;
    }
    auto decoded = decodeSelfTestConfig(file.bytes);
    if (!decoded) {
      add("解析 selftest.json 失败: " + decoded.error().message);
      return std::nullopt;
    }
    return std::move(decoded).value();
  }

  // Steps up to the core check; false when a step the rest depends on failed.
  bool mainSequence() {
    // bootstrap, me and checkCore only add report lines. Only sign-in, the node list, the session,
    // the node description and the build can stop the sequence.
    bootstrap();
    if (!signIn()) return false;
    me();
    auto nodes = nodeList();
    if (!nodes) return false;
    chooseNode(*nodes);
    if (!openSession()) return false;
    auto node = nodeDescription();
    if (!node) return false;
    auto built = buildConfig(*node);
    if (!built) return false;
    checkCore(*built);
    return true;
  }

  void bootstrap() {
    auto answer = api::apiBootstrap(s_.api);
    if (!answer) {
      add("bootstrap: 失败 " + answer.error().message);
      return;
    }
    const auto& result = answer.value();
    std::size_t count = result.Announcements ? result.Announcements->size() : 0;
    add(fmt::format("bootstrap: 成功，公告 {} 条，客服={}", count, quoteText(result.Contact)));
  }

  bool signIn() {
    StoreData stored = s_.store.read();
    // With an empty "username" and a stored access token, no login request is sent. With a
    // username set, or with no stored token, apiLogin runs with the configured credentials.
    if (config_.Username.empty() && !stored.AccessToken.empty()) {
      add("login: 复用已保存的登录态 username=" + stored.Username);
      return true;
    }
    auto login = api::apiLogin(s_.api, s_.keys, config_.Username, config_.Password);
    if (!login) {
      add("login: 失败 " + login.error().message);
      return false;
    }
    add(fmt::format("login: 成功 username={} kicked_previous={}", login.value().User.Username,
                    login.value().KickedPrevious));
    return true;
  }

  void me() {
    auto answer = api::apiMe(s_.api);
    if (!answer) {
      add("me: 失败 " + answer.error().message);
      return;
    }
    const auto& me = answer.value();
    add(fmt::format("me: username={} tier={} expired={} expire_at={}", me.Username, me.Tier, me.Expired, me.ExpireAt));
  }

  std::optional<std::vector<api::NodeItem>> nodeList() {
    auto answer = api::apiNodes(s_.api);
    if (!answer) {
      add("nodes: 失败 " + answer.error().message);
      return std::nullopt;
    }
    const auto& list = answer.value();
    // Absent lists count as empty, so the line reports 0 nodes rather than a failure.
    std::vector<api::NodeItem> nodes = list.Nodes.value_or(std::vector<api::NodeItem>{});
    std::vector<api::NodeGroupEntry> groups = list.Groups.value_or(std::vector<api::NodeGroupEntry>{});
    add(fmt::format("nodes: 共 {} 个节点，{} 个分组", nodes.size(), groups.size()));
    for (const auto& group : groups) {
      add(fmt::format("  分组 {} {} tier={} locked={} 节点数={} 在线={}", group.ID, group.Name, group.Tier, group.Locked,
                      group.NodeNum, group.Online));
    }
    return nodes;
  }

  void chooseNode(const std::vector<api::NodeItem>& nodes) {
    nodeID_ = config_.NodeID;
    // Only when node_id is below 1: the first enabled, unlocked node in list order is taken. When
    // none qualifies, nodeID_ keeps the configured value and connect goes ahead with it.
    if (nodeID_ < 1) {
      for (const auto& node : nodes) {
        if (node.Enabled && !node.Locked) {
          nodeID_ = node.ID;
          break;
        }
      }
    }
    add(fmt::format("使用节点 id={}", nodeID_));
  }

  bool openSession() {
    // The service seals the node description to the key it heard of last, which must be this
    // run's; a reused sign-in has not published it yet.
    if (s_.keys.kxPublicFromStore()) (void)api::publishKxKey(s_.api, s_.keys);
    auto answer = api::apiConnect(s_.api, nodeID_);
    if (!answer) {
      add("connect: 失败 " + answer.error().message);
      return false;
    }
    // connect_ keeps the payload for nodeDescription and the session token that quickRun later
    // releases.
    connect_ = std::move(answer).value();
    add(fmt::format("connect: 成功 session={} node={} token长度={}", connect_.SessionID, connect_.NodeName,
                    connect_.SessionToken.size()));
    return true;
  }

  std::optional<coreconfig::nodeConfig> nodeDescription() {
    auto node = session::configFromPayload(connect_.Payload, s_.keys);
    if (!node) {
      add("解析节点配置: 失败 " + node.error().message);
      return std::nullopt;
    }
    const auto& description = node.value();
    // The uuid is masked, so at most its first and last four bytes reach the report. Missing
    // security and transport keys show their defaults.
    add(fmt::format("节点配置: server={} port={} uuid={} security={} transport={}",
                    coreconfig::nodeStr(description, keys::kServer, ""), coreconfig::nodeInt(description, keys::kPort, 0),
                    mask(coreconfig::nodeStr(description, keys::kUuid, "")),
                    coreconfig::nodeStr(description, keys::kSecurity, keys::kDefaultSecurity),
                    coreconfig::nodeStr(description, keys::kTransport, keys::kDefaultTransport)));
    return std::move(node).value();
  }

  std::optional<std::string> buildConfig(const coreconfig::nodeConfig& node) {
    coreconfig::xrayOptions options;
    options.metricsPort = kMetricsPort;
    options.probePort = kProbePort;
    options.strict = true;
    options.selfNames = coreconfig::selfProcessNames(s_.executablePath().string());
    options.RouteMode = coreconfig::kRouteModeGlobal;
    auto built = coreconfig::buildXrayConfig(node, options);
    if (!built) {
      add("生成内核配置: 失败 " + built.error().message);
      return std::nullopt;
    }
    add(fmt::format("生成内核配置: 成功 {} 字节", built.value().size()));
    return std::move(built).value();
  }

  void checkCore(const std::string& config) {
    auto coreExe = s_.ensureCore();
    if (!coreExe) {
      add("释放内核: 失败 " + coreExe.error().message);
      return;
    }
    add("释放内核: " + coreExe.value().string());
    auto checked = s_.coreTest(coreExe.value(), config);
    // failureOf passes only the command's error. A non-zero exit arrives as an error, so
    // coreCheckLine keeps the full output instead of the tail.
    add(coreCheckLine(failureOf(checked), checked.output));
  }

  void addDefaultRoutes(const char* label) {
    auto routes = s_.defaultRoutes();
    // An unreadable routing table adds no lines.
    if (!routes) return;
    for (const auto& route : *routes) add(defaultRouteLine(label, route));
  }

  void connectionRun() {
    auto connected = s_.session.Connect(nodeID_);
    if (!connected) {
      add("真实连接: 失败 " + connected.error().message);
      return write();
    }
    add("真实连接: 成功 state=" + s_.session.state());
    wait(kSettleWait);

    auto exitCheck = s_.exitTest();
    add(fmt::format("出口测试 -> rc={} {}", errorText(exitCheck.error), exitTestText(exitCheck.output)));
    addDefaultRoutes(kDefaultRouteLabel);
    StoreData stored = s_.store.read();
    // Reads the store after the connection is up and reports the saved proxy fields as they stand
    // at that moment.
    add(fmt::format("系统代理: enable={} server={}", stored.SavedProxyEnable, stored.SavedProxyServer));

    if (config_.KickAfter > 0) kickAndWatch();

    // The connected time adds up as kSettleWait, then any kick wait and watch, then tun_seconds.
    // For example, tun_seconds 60 with kick_after 10 and a drop after 5 polls lasts about
    // 4+10+5+60 seconds.
    wait(std::chrono::seconds(config_.TunSeconds));
    s_.session.Disconnect();
    add("已断开: state=" + s_.session.state());
    write();
  }

  void kickAndWatch() {
    wait(std::chrono::seconds(config_.KickAfter));
    add("=== 模拟另一台设备用同一账号登录 ===");
    // kickedAt is taken before the second login, so the reported seconds include that login's own
    // round trip.
    SteadyTime kickedAt = s_.clock.now();
    auto login = api::apiLogin(s_.api, s_.keys, config_.Username, config_.Password);
    if (!login) {
      add("顶号请求失败: " + login.error().message);
      return;
    }
    // The watch window opens only after the login answers. With one poll per second, a drop is
    // seen within about a second and reported in whole seconds.
    const SteadyTime until = s_.clock.now() + kKickWatchLimit;
    bool dropped = false;
    while (s_.clock.now() < until) {
      wait(kKickWatchPeriod);
      if (s_.session.state() == session::kStateStopped) {
        add(fmt::format("✅ 顶号后 {} 秒自动断开连接", wholeSeconds(s_.clock.now() - kickedAt)));
        dropped = true;
        break;
      }
    }
    // The 45 in this text is written out by hand and matches kKickWatchLimit.
    if (!dropped) add("❌ 顶号后 45 秒仍未断开");
    // Routes are listed after the watch whether or not the connection dropped.
    addDefaultRoutes(kRouteAfterDropLabel);
  }

  void quickRun() {
    if (config_.Probe) {
      SteadyTime started = s_.clock.now();
      std::int64_t latency = s_.probe();
      // The elapsed time comes from the clock around the call and is separate from the latency the
      // probe returns; -1 there means the probe failed.
      add(fmt::format("延迟探测: {} ms (耗时 {})", latency, formatDuration(s_.clock.now() - started)));
    }
    // The session was opened only to test it; the service should not keep it counted.
    if (!connect_.SessionToken.empty()) (void)api::apiDisconnect(s_.api, connect_.SessionToken);
    // Written even when there was no token or the release request failed.
    add("已释放会话");

    if (!config_.AutoUpdate) return write();
    auto version = s_.update.checkVersion();
    // Only an offer whose VersionCode is above this build's kVersionCode counts; an equal code
    // means nothing to update.
    if (version && version.value() && version.value()->VersionCode > kVersionCode) {
      const api::VersionInfo& offered = *version.value();
      add(fmt::format("自动更新: 目标版本 {} (code={}) url={}", offered.VersionName, offered.VersionCode,
                      offered.DownloadURL));
      add("自动更新: 当前可执行文件 " + s_.executablePath().string());
      // The report is written before startUpdate, so it already exists if the update ends the
      // process during the wait.
      write();
      if (!s_.update.startUpdate) return;
      s_.update.startUpdate(offered);
      // Keeps the process alive for kUpdateWait, 180 s, so the background update can download and
      // hand over.
      wait(kUpdateWait);
      return;
    }
    std::optional<Error> failure;
    // A successful check with nothing newer leaves failure empty and prints err=<nil>; only a
    // failed request prints its message.
    if (!version) failure = Error{version.error().message};
    add("自动更新: 没有可更新的版本 (err=" + errorText(failure) + ")");
    write();
  }

  SelfTestServices s_;
  SelfTestConfig config_;
  std::vector<std::string> lines_;
  // Set by chooseNode. Both apiConnect and the real connection use it.
  std::int64_t nodeID_ = 0;
  // Filled by openSession; quickRun reads its SessionToken.
  api::ConnectResult connect_;
};

}  // namespace

// The Run is a temporary, so all of its state lives only for this one call.
void runSelfTest(SelfTestServices services) { Run(std::move(services)).go(); }

}  // namespace kv::selftest
