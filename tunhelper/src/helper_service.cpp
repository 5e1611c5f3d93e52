/*
 * Serves decoded requests on the helper side, all under one mutex. The first client to send
 * anything beyond Hello becomes the owner and is the only one served until it goes. Tunnel steps
 * run through the injected runner, with each route written to the change record before its command
 * runs and corrected afterwards, while DNS is tracked only in memory in dnsSet_. undoLocked,
 * reached from clientGone, undoEverything and repairLeftovers, stops the core, replays the record
 * as delete and reset commands, then empties the record.
 */
#include "helper_service.h"

#include <algorithm>
#include <string>
#include <utility>

#include "tunhelper/tun_steps.h"

namespace kv::tunhelper {
namespace {

// Program and arguments joined with single spaces, used only for the log.
std::string describe(const sysnet::CommandLine& command) {
  std::string text = command.program;
  for (const auto& argument : command.arguments) text.append(" ").append(argument);
  return text;
}

// Removes every copy of the address, so one delete clears a route that was recorded twice.
void strike(std::vector<std::string>& routes, const std::string& address) {
  routes.erase(std::remove(routes.begin(), routes.end(), address), routes.end());
}

}  // namespace

HelperService::HelperService(sysnet::ChangeRecord& record, CoreHost& core, Runner run, Logger log)
    : record_(record), core_(core), run_(std::move(run)), log_(std::move(log)) {}

void HelperService::repairLeftovers() {
  auto left = record_.leftByEarlierRun();
  if (!left || left->empty()) return;
  std::lock_guard lock(mutex_);
  log_("上次运行留下的路由正在撤销");
  // The earlier run's changes become the current record, so undoLocked, which reads only the
  // record, takes them back.
  record_.update([&](sysnet::SystemChanges& changes) { changes = *left; });
  dnsSet_ = true;  // the resolver of our adapter may have been set too; resetting it is harmless
  undoLocked();
}

Reply HelperService::handle(ClientId client, const Request& request, int descriptor) {
  std::lock_guard lock(mutex_);
  // Hello is answered before the ownership check, so any client can connect and learn the version
  // while another client owns the tunnel.
  if (request.op == Operation::Hello) return Reply::success({{"v", kProtocolVersion}});
  if (owner_ && *owner_ != client) return Reply::failure("另一个客户端正在使用隧道");
  owner_ = client;
  if (request.op == Operation::Tun) return runStep(request.tun);
  return runCoreOperation(request, descriptor);
}

Reply HelperService::runCoreOperation(const Request& request, int descriptor) {
  switch (request.op) {
    case Operation::PrepareCore: {
      auto path = core_.prepare();
      if (!path) return Reply::failure(path.error().message);
      return Reply::success({{"path", path.value().string()}});
    }
    case Operation::StartCore: {
      auto pid = core_.start(request.config, descriptor);
      log_(pid ? "内核已启动 pid=" + std::to_string(pid.value()) : "内核启动失败：" + pid.error().message);
      if (!pid) return Reply::failure(pid.error().message);
      return Reply::success({{"pid", pid.value()}});
    }
    // running() gives an optional pid, and comparing it with request.pid is false when no core
    // runs, so nothing is stopped then.
    case Operation::StopCore:
      // A stop meant for an earlier core must not end the one started since.
      if (core_.running() == request.pid) core_.stop();
      return Reply::success();
    case Operation::CoreStatus: {
      const auto pid = core_.running();
      // With no core running, the reply carries running false and pid 0.
      return Reply::success({{"running", pid.has_value()}, {"pid", pid.value_or(0)}});
    }
    // Both are dispatched in handle before this switch is reached, so arriving here ends in the
    // failure below.
    case Operation::Hello:
    case Operation::Tun:
      break;
  }
  return Reply::failure("未知的请求");
}

Reply HelperService::runStep(const TunRequest& step) {
  const auto command = commandFor(step);
  // Written down before it is made: a helper killed in between still takes it back next time.
  record_.update([&](sysnet::SystemChanges& changes) {
    if (step.step == TunStep::AddHostRoute) changes.hostRoutes.push_back(step.address);
    if (step.step == TunStep::AddDefaultRoute || step.step == TunStep::AddDefaultRouteOtherWay) {
      changes.defaultRoute = true;
    }
  });
  if (step.step == TunStep::SetDns) dnsSet_ = true;
  auto outcome = run_(command);
  log_(describe(command) + (outcome.ok() ? "" : ": " + outcome.error->message));
  const bool removed = outcome.ok() || step.step == TunStep::DeleteHostRoute || step.step == TunStep::DeleteDefaultRoute;
  record_.update([&](sysnet::SystemChanges& changes) {
    // A failed add changed nothing (a route that was there already is not ours to remove).
    if (step.step == TunStep::AddHostRoute && !outcome.ok()) strike(changes.hostRoutes, step.address);
    if ((step.step == TunStep::AddDefaultRoute || step.step == TunStep::AddDefaultRouteOtherWay) && !outcome.ok()) {
      changes.defaultRoute = false;
    }
    if (step.step == TunStep::DeleteHostRoute && removed) strike(changes.hostRoutes, step.address);
    if (step.step == TunStep::DeleteDefaultRoute && removed) changes.defaultRoute = false;
  });
  // Cleared after the run, whatever the outcome.
  if (step.step == TunStep::ResetDns) dnsSet_ = false;
  nlohmann::json data{{"output", outcome.output}};
  if (!outcome.ok()) return Reply{false, outcome.error->message, std::move(data)};
  return Reply::success(std::move(data));
}

void HelperService::clientGone(ClientId client) {
  std::lock_guard lock(mutex_);
  if (owner_ != client) return;
  undoLocked();
  owner_.reset();
}

void HelperService::undoEverything() {
  std::lock_guard lock(mutex_);
  undoLocked();
  owner_.reset();
}

void HelperService::undoLocked() {
  // The core first: its adapter and its routes go with it.
  if (core_.running()) log_("结束客户端留下的内核");
  core_.stop();
  const auto changes = record_.read();
  // Order: the default route, then each recorded host route, then the DNS reset if one was set.
  std::vector<TunRequest> undo;
  if (changes.defaultRoute) undo.push_back({TunStep::DeleteDefaultRoute, {}, {}});
  for (const auto& address : changes.hostRoutes) undo.push_back({TunStep::DeleteHostRoute, address, {}});
  if (dnsSet_) undo.push_back({TunStep::ResetDns, {}, {}});
  if (!undo.empty()) log_("客户端已断开，撤销它留下的系统改动");
  for (const auto& step : undo) {
    const auto command = commandFor(step);
    auto outcome = run_(command);
    log_(describe(command) + (outcome.ok() ? "" : ": " + outcome.error->message));
  }
  dnsSet_ = false;
  // Struck off whether or not each delete succeeded: a route that is gone cannot be removed twice.
  record_.update([](sysnet::SystemChanges& left) { left = {}; });
}

}  // namespace kv::tunhelper
