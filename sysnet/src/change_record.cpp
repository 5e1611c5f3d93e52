/*
 * Keeps a file-backed record of the system changes a run has made (proxy setting left, host
 * routes, default route, core process) so a later run can undo what an ended one left behind.
 * ChangeRecord holds the changes in memory under a mutex; each update applies a change and
 * rewrites the JSON file stamped with the writer's pid and path, or deletes the file when nothing
 * is left. At start, repairLeftChanges reads the file, leaves it alone while its owner still runs,
 * removes the recorded routes, ends the recorded core, settles the proxy, and then rewrites the
 * file from this run's own state.
 */
#include "sysnet/change_record.h"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

#include "platform/processes.h"
#include "platform/system.h"
#include "store/files.h"
#include "store/log.h"
#include "sysnet/system_proxy.h"
#include "sysnet/text.h"

namespace kv::sysnet {
namespace {

using nlohmann::json;

}  // namespace

// Every field is written even when zero or empty; proxy_left only when present.
std::string encodeSystemChanges(const SystemChanges& changes) {
  json document = {
      {"owner_pid", changes.ownerPid},   {"owner_path", changes.ownerPath}, {"host_routes", changes.hostRoutes},
      {"default_route", changes.defaultRoute}, {"core_pid", changes.corePid}, {"core_path", changes.corePath},
  };
  if (changes.proxyLeft) {
    document["proxy_left"] = {{"enable", changes.proxyLeft->enable}, {"server", changes.proxyLeft->server}};
  }
  return document.dump(2);
}

namespace {

// A whole number that fits T; 0 when absent. Anything else (a fraction, a number out of T's range,
// another type) is nothing: converting it would be undefined, or name some other process.
template <class T>
std::optional<T> wholeNumber(const json& object, const char* key) {
  // A missing key counts as 0, which the repair treats as no process to check.
  auto it = object.find(key);
  if (it == object.end()) return T{0};
  // For T = int: 3000000000 exceeds int and gives nothing, -1 gives -1, and 2.5 is neither integer
  // kind and gives nothing.
  if (it->is_number_unsigned()) {
    auto number = it->get<std::uint64_t>();
    if (number <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(number);
  } else if (it->is_number_integer()) {
    auto number = it->get<std::int64_t>();
    if (number >= std::numeric_limits<T>::min() && number <= std::numeric_limits<T>::max()) {
      return static_cast<T>(number);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<SystemChanges> decodeSystemChanges(std::string_view text) {
  // Bad text yields a discarded value, which is not an object, so a broken file reads as nothing.
  json document = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!document.is_object()) return std::nullopt;
  SystemChanges changes;
  // value() throws when a key holds the wrong kind, such as a string for default_route; the catch
  // turns that into nothing.
  try {
    auto ownerPid = wholeNumber<int>(document, "owner_pid");
    auto corePid = wholeNumber<int>(document, "core_pid");
    if (!ownerPid || !corePid) return std::nullopt;
    changes.ownerPid = *ownerPid;
    changes.ownerPath = document.value("owner_path", std::string());
    changes.hostRoutes = document.value("host_routes", std::vector<std::string>{});
    changes.defaultRoute = document.value("default_route", false);
    changes.corePid = *corePid;
    changes.corePath = document.value("core_path", std::string());
    // A proxy_left that is not an object is ignored; one whose enable is not a fitting whole
    // number voids the whole record.
    if (auto proxy = document.find("proxy_left"); proxy != document.end() && proxy->is_object()) {
      auto enable = wholeNumber<std::int64_t>(*proxy, "enable");
      if (!enable) return std::nullopt;
      changes.proxyLeft = platform::ProxySetting{*enable, proxy->value("server", std::string())};
    }
  } catch (const json::exception&) {
    return std::nullopt;
  }
  return changes;
}

ChangeRecord::ChangeRecord(std::filesystem::path file) : file_(std::move(file)) {}

// The change and the rewrite happen under one lock, so concurrent updates reach the file in the
// order they were applied.
void ChangeRecord::update(const std::function<void(SystemChanges&)>& change) {
  std::lock_guard lock(mutex_);
  change(changes_);
  writeLocked();
}

SystemChanges ChangeRecord::read() const {
  std::lock_guard lock(mutex_);
  return changes_;
}

// Caller holds mutex_. Removal errors are ignored and write errors only logged; the owner fields
// are stamped on each write so the file names this process.
void ChangeRecord::writeLocked() {
  std::error_code ignored;
  if (changes_.empty()) {
    std::filesystem::remove(file_, ignored);
    return;
  }
  changes_.ownerPid = platform::currentProcessId();
  changes_.ownerPath = platform::executablePath().string();
  if (auto written = replaceFile(file_, encodeSystemChanges(changes_)); !written) {
    logf("记录系统改动失败：{}", written.error().message);
  }
}

// Reads the file itself, not the in-memory state; a missing or unreadable file or bad content
// gives nothing.
std::optional<SystemChanges> ChangeRecord::leftByEarlierRun() const {
  FileRead file = readWholeFile(file_);
  if (file.failure != ReadFailure::None) return std::nullopt;
  return decodeSystemChanges(file.bytes);
}

void ChangeRecord::forgetEarlierRun() {
  std::lock_guard lock(mutex_);
  writeLocked();
}

RepairDeps systemRepairDeps() {
  RepairDeps deps;
  deps.run = [](const CommandLine& command) { return platform::runCapture(command.program, command.arguments); };
  deps.commands = &hostTunCommands();
  deps.readProxy = readSystemProxy;
  deps.applyProxy = applyProxy;
  deps.imagePath = platform::processImagePath;
  deps.kill = platform::killProcess;
  deps.ownPid = platform::currentProcessId();
  return deps;
}

void repairLeftChanges(ChangeRecord& record, Store& store, const RepairDeps& deps) {
  auto left = record.leftByEarlierRun();
  if (!left) return;
  // A run that is still going (a windowed client while the self-test starts) keeps its changes.
  if (left->ownerPid != deps.ownPid && left->ownerPid > 0 && !left->ownerPath.empty() &&
      deps.imagePath(left->ownerPid) == left->ownerPath) {
    return;
  }
  const TunCommandSet& commands = *deps.commands;
  // The record holds no adapter index, so 0 is passed (the Linux command ignores it); command
  // results are discarded so a route already gone does not stop the repair.
  if (left->defaultRoute) {
    (void)deps.run(commands.deleteDefaultRoute(0));
    (void)deps.run(commands.resetDns());
    logf("已清理上次遗留的隧道默认路由");
  }
  if (!left->hostRoutes.empty()) {
    for (const auto& address : left->hostRoutes) (void)deps.run(commands.deleteHostRoute(address));
    logf("已清理上次遗留的直连旁路: {}", listText(left->hostRoutes));
  }
  // Killed only while the pid still runs the recorded executable, so a reused pid of another
  // program is left alone.
  if (left->corePid > 0 && !left->corePath.empty() && deps.imagePath(left->corePid) == left->corePath) {
    deps.kill(left->corePid);
    logf("已结束上次遗留的内核进程 pid={}", left->corePid);
  }
  // Without a record of the setting left, the remembered one waits for the next
  // disconnect as before; with one, it is settled now.
  if (left->proxyLeft) restoreLeftProxy(store, left->proxyLeft, deps.readProxy, deps.applyProxy, true);
  // Rewrites the file from this run's own changes, dropping the earlier run's entries, or removes
  // it when this run has made none.
  record.forgetEarlierRun();
}

}  // namespace kv::sysnet
