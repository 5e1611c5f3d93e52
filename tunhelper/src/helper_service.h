// What the helper does for its clients: the verified core, the tunnel steps, each written
// down before it is made, and everything a client changed taken back (its core ended
// first) when its connection ends — however it ends (disconnect, quit, crash, kill -9 of
// the window).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "core_host.h"
#include "platform/command.h"
#include "sysnet/change_record.h"
#include "tunhelper/protocol.h"

namespace kv::tunhelper {

using ClientId = std::uint64_t;

class HelperService {
 public:
  using Runner = std::function<platform::CommandOutcome(const sysnet::CommandLine&)>;
  using Logger = std::function<void(const std::string&)>;

  HelperService(sysnet::ChangeRecord& record, CoreHost& core, Runner run, Logger log);

  // Takes back what a helper that ended without its teardown left in the record.
  void repairLeftovers();
  // One client at a time changes the system; another is refused until the first has gone.
  // `descriptor` is the one the request came with (-1: none); the caller keeps owning it.
  Reply handle(ClientId client, const Request& request, int descriptor = -1);
  void clientGone(ClientId client);
  // The helper is ending: whoever owns the changes, they are taken back.
  void undoEverything();

 private:
  Reply runStep(const TunRequest& step);
  Reply runCoreOperation(const Request& request, int descriptor);
  void undoLocked();

  std::mutex mutex_;
  sysnet::ChangeRecord& record_;
  CoreHost& core_;
  Runner run_;
  Logger log_;
  std::optional<ClientId> owner_;
  bool dnsSet_ = false;
};

}  // namespace kv::tunhelper
