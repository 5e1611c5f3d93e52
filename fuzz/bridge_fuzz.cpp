// The page's calls: any method name with any argument text gets exactly one reply envelope and
// never an exception. The input is the method name, a newline, then the argument text. Commands
// that only relay to the service or the session are left out: their arguments are read the same
// way, and what they relay is fuzzed where it is decoded.
#include <nlohmann/json.hpp>

#include "bridge/app.h"
#include "bridge/conflict_commands.h"
#include "bridge/core_commands.h"
#include "fuzz_support.h"
#include "support/fake_sealer.h"
#include "support/temp_dir.h"

namespace {

struct Rig {
  kv::test::TempDir home;
  kv::test::FakeSealer sealer;
  kv::Store store{home.path() / "config.json", sealer};
  kv::bridge::App app{kv::bridge::BridgeServices{
      .store = store,
      .dataDir = home.path(),
      .openUrl = [](const std::string&) { return kv::Result<void>(); },
      .openExternal = [](const std::string&) {},
      .shutdown = [](bool, const std::string&) {},
  }};

  Rig() {
    kv::bridge::addConflictCommands(app, {.store = store,
                                          .detect = [] { return std::vector<kv::sysnet::TunConflict>{{"tun0", "wintun"}}; },
                                          .clearDeadProxy = [](kv::Store&) { return false; }});
    kv::bridge::addCoreCommands(app, {.logs = [] { return std::vector<std::string>{"started"}; },
                                      .listProcesses = [] {
                                        return std::optional(std::vector<kv::core::ProcessEntry>{{"xray", "/opt/xray"}});
                                      }});
    app.setQuit([] {});
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Rig rig;
  auto [method, arguments] = kv::fuzz::splitAt(kv::fuzz::textOf(data, size), '\n');
  std::string reply = rig.app.handle(std::string(method), std::string(arguments));
  auto envelope = nlohmann::json::parse(reply, nullptr, /*allow_exceptions=*/false);
  kv::fuzz::require(envelope.is_object(), "every call gets a JSON envelope");
  return 0;
}
