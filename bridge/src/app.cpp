/*
 * Dispatches each page call by method name through a map of commands and wraps its outcome in a
 * reply envelope. The constructor registers built-in commands that read and write the Store and
 * save after each change. Other groups add theirs later, and a later command with the same name
 * replaces the earlier one. The quit action arrives once the window exists.
 */
#include "bridge/app.h"

#include <fmt/format.h>

#include <exception>

#include "store/log.h"
#include "store/version.h"

namespace kv::bridge {
namespace {

// Shared by getRules and setRules, so both answer with a mode and either a process list or null.
Reply rulesReply(const StoreData& data) {
  nlohmann::json rules;
  rules["mode"] = data.RouteMode;
  rules["processes"] = data.RouteProcesses ? nlohmann::json(*data.RouteProcesses) : nlohmann::json(nullptr);
  return Reply::success(std::move(rules));
}

}  // namespace

bool isWebAddress(const std::string& url) {
  auto startsWith = [&](std::string_view prefix) { return url.size() > prefix.size() && url.starts_with(prefix); };
  return startsWith("http://") || startsWith("https://");
}

// For example, 5 or -1 become 0, and 2 stays 2.
std::int64_t normaliseRouteMode(std::int64_t mode) { return mode >= 0 && mode <= 3 ? mode : 0; }

// Commands capture this, which stays valid because App cannot be copied.
App::App(BridgeServices services) : services_(std::move(services)) {
  addCommand("appInfo", [this](const CallPayload&) {
    StoreData data = services_.store.read();
    nlohmann::json info;
    info["name"] = kAppName;
    info["version"] = kVersionName;
    info["version_code"] = kVersionCode;
    info["core_version"] = kCoreVersion;
    // Signed in means the stored access token is not empty.
    info["logged_in"] = !data.AccessToken.empty();
    info["username"] = data.Username;
    info["must_change_password"] = data.MustChangePassword;
    info["route_mode"] = data.RouteMode;
    info["processes"] = data.RouteProcesses ? nlohmann::json(*data.RouteProcesses) : nlohmann::json(nullptr);
    info["total_up"] = data.UploadBytes;
    info["total_down"] = data.DownloadBytes;
    info["data_dir"] = services_.dataDir.string();
    return Reply::success(std::move(info));
  });

  addCommand("getRules", [this](const CallPayload&) { return rulesReply(services_.store.read()); });

  addCommand("setRules", [this](const CallPayload& payload) {
    std::int64_t mode = normaliseRouteMode(payload.num("mode"));
    std::vector<std::string> processes;
    const auto& list = payload.value("processes");
    if (list.is_array()) {
      for (const auto& item : list) {
        // Keeps only non-empty strings: ["a", "", 3] stores ["a"]. A missing or empty list, or one
        // whose items are all dropped, stores no list.
        if (item.is_string() && !item.get_ref<const std::string&>().empty()) processes.push_back(item.get<std::string>());
      }
    }
    services_.store.update([&](StoreData& data) {
      data.RouteMode = mode;
      // Nothing usable means "no list", shown to the page as null.
      data.RouteProcesses = processes.empty() ? std::nullopt : std::optional(std::move(processes));
    });
    services_.store.save();
    // Replies from a fresh read, so the page sees what was actually stored.
    return rulesReply(services_.store.read());
  });

  addCommand("ignoreVersion", [this](const CallPayload& payload) {
    std::int64_t code = payload.num("version_code");
    services_.store.update([&](StoreData& data) { data.IgnoredVersion = code; });
    services_.store.save();
    return Reply::success();
  });

  addCommand("resetStats", [this](const CallPayload&) {
    services_.store.update([](StoreData& data) {
      data.UploadBytes = 0;
      data.DownloadBytes = 0;
    });
    services_.store.save();
    return Reply::success();
  });

  // Only web addresses are handed to the desktop: any other scheme could make the
  // system's file handler start a local program.
  addCommand("openURL", [this](const CallPayload& payload) {
    std::string url = payload.str("url");
    // An invalid address is dropped silently and the call still succeeds; openUrl below reports it
    // as a failure instead.
    if (isWebAddress(url)) services_.openExternal(url);
    return Reply::success();
  });

  addCommand("openUrl", [this](const CallPayload& payload) {
    std::string url = payload.str("url");
    if (!isWebAddress(url)) return Reply::failure("链接不合法");
    auto opened = services_.openUrl(url);
    if (!opened) return Reply::failure("打开浏览器失败：" + opened.error().message);
    return Reply::success({{"opened", url}});
  });

  addCommand("quit", [this](const CallPayload&) {
    // The connection is ended before the window closes; if no quit action has been set yet, only
    // the cleanup happens.
    services_.shutdown(true, "");
    runQuit();
    return Reply::success();
  });
}

void App::addCommand(const std::string& method, Command command) { commands_[method] = std::move(command); }

void App::setQuit(std::function<void()> quit) {
  std::lock_guard lock(quitMutex_);
  quit_ = std::move(quit);
}

// Copies the action under the lock and calls it outside, so quit may call setQuit itself without
// deadlocking on the non-recursive mutex.
void App::runQuit() {
  std::function<void()> quit;
  {
    std::lock_guard lock(quitMutex_);
    quit = quit_;
  }
  if (quit) quit();
}

std::string App::handle(const std::string& method, const std::string& arguments) {
  try {
    auto payload = CallPayload::decode(arguments);
    auto command = commands_.find(method);
    // An unknown method becomes a failure reply naming it, rather than an exception.
    if (command == commands_.end()) return encodeReply(Reply::failure("未知操作：" + method));
    return encodeReply(command->second(payload));
  } catch (const std::exception& fault) {
    logf("调用 {} 崩溃: {}", method, fault.what());
    return encodeReply(Reply::failure(fmt::format("内部错误：{}", fault.what())));
  } catch (...) {
    logf("调用 {} 崩溃: {}", method, "unknown fault");
    return encodeReply(Reply::failure("内部错误：unknown fault"));
  }
}

}  // namespace kv::bridge
