// The stand-in core's configuration for probing: shared by the Linux probe rig and the
// Windows test of the stand-in core under Wine.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace kv::test {

// A configuration for the stand-in core: the probe inbound and the VLESS proxy
// outbound to the node, nothing that touches the host's network.
inline std::string probeCoreConfig(int metricsPort, int probePort, int nodePort, const std::string& userId,
                                   const nlohmann::json& stream) {
  using nlohmann::json;
  json document = {
      {"log", {{"loglevel", "warning"}, {"access", "none"}}},
      {"stats", json::object()},
      {"metrics", {{"listen", "127.0.0.1:" + std::to_string(metricsPort)}}},
      {"inbounds",
       {{{"tag", "probe"},
         {"listen", "127.0.0.1"},
         {"port", probePort},
         {"protocol", "socks"},
         {"settings", {{"auth", "noauth"}, {"udp", false}}}}}},
      {"outbounds",
       {{{"tag", "proxy"},
         {"protocol", "vless"},
         {"settings",
          {{"vnext",
            {{{"address", "127.0.0.1"},
              {"port", nodePort},
              {"users", {{{"id", userId}, {"encryption", "none"}}}}}}}}},
         {"streamSettings", stream},
         {"mux", {{"enabled", false}}}},
        {{"tag", "direct"}, {"protocol", "freedom"}}}},
  };
  return document.dump();
}

}  // namespace kv::test
