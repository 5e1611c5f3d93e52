// What a client sends the privileged helper, as a byte stream cut into frames: every message
// either is refused or parses to a request that encodes back to itself, whose tunnel step
// names only canonical addresses, and that maps to a command of the Linux set; a core's
// configuration the helper accepts is a JSON object that names no log file.
#include <nlohmann/json.hpp>

#include "core_config_check.h"
#include "fuzz_support.h"
#include "text/ipv4.h"
#include "tunhelper/protocol.h"
#include "tunhelper/tun_steps.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kv::tunhelper;
  FrameReader reader;
  reader.append(kv::fuzz::textOf(data, size));
  // The first round takes the input whole, as one message; then come its frames.
  for (int messages = 0;; ++messages) {
    auto message = messages == 0 ? std::optional<std::string>(kv::fuzz::textOf(data, size)) : reader.next();
    if (!message) break;
    kv::fuzz::require(message->size() <= size, "a message is never longer than its stream");
    auto request = parseRequest(*message);
    if (!request) continue;
    auto again = parseRequest(encodeRequest(request.value()));
    kv::fuzz::require(again && again.value() == request.value(), "an accepted request encodes back to itself");
    if (request.value().op == Operation::StartCore) {
      const std::string& config = request.value().config;
      if (!checkCoreConfig(config)) continue;
      const auto document = nlohmann::json::parse(config, nullptr, false);
      kv::fuzz::require(document.is_object(), "an accepted configuration is a JSON object");
      const auto log = document.find("log");
      const bool quiet = log == document.end() || !log->is_object() ||
                         log->value("access", "none") == "none" || log->value("access", "none").empty();
      kv::fuzz::require(quiet, "an accepted configuration writes no access log file");
      continue;
    }
    if (request.value().op != Operation::Tun) continue;
    const auto& tun = request.value().tun;
    for (const auto& address : {tun.address, tun.gateway}) {
      kv::fuzz::require(address.empty() || kv::text::parseIPv4(address, kv::text::kCanonicalIPv4).has_value(),
                        "only canonical IPv4 literals reach a command");
    }
    const auto command = commandFor(tun);
    kv::fuzz::require(command.program == "ip" || command.program == "resolvectl", "only the Linux set's programs run");
  }
  return 0;
}
