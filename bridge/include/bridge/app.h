// The target of every page call: a table from method name to command.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "bridge/payload.h"
#include "bridge/reply.h"
#include "platform/result.h"
#include "store/store.h"

namespace kv::bridge {

using Command = std::function<Reply(const CallPayload&)>;

// What the commands act on. Everything is handed in, so tests can supply their own.
struct BridgeServices {
  Store& store;
  std::filesystem::path dataDir;
  // Opens an address with the desktop's handler and reports the system's error.
  std::function<Result<void>(const std::string&)> openUrl;
  // Opens an address with the desktop's handler; fire and forget.
  std::function<void(const std::string&)> openExternal;
  // Ends any connection and undoes its system changes.
  std::function<void(bool notifyService, const std::string& reason)> shutdown;
};

class App {
 public:
  explicit App(BridgeServices services);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Never throws: a faulting command becomes an internal-error envelope.
  std::string handle(const std::string& method, const std::string& arguments);

  // The window-closing action; empty until the window exists.
  void setQuit(std::function<void()> quit);
  void runQuit();

  // Each group of commands registers itself here; a second command of one name replaces the first.
  void addCommand(const std::string& method, Command command);

 private:
  BridgeServices services_;
  std::map<std::string, Command> commands_;
  std::mutex quitMutex_;
  std::function<void()> quit_;
};

// True for "http://x…" and "https://x…" (case-sensitive, at least one character after the prefix).
bool isWebAddress(const std::string& url);

// The mode stored by "setRules": 0..3 as given, anything else 0.
std::int64_t normaliseRouteMode(std::int64_t mode);

}  // namespace kv::bridge
