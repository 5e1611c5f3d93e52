// Command-line options of the development host: where the client it carries finds the
// service, the core pack and the probe page, so a test can point it at a panel on a free port.
#pragma once

#include <string>
#include <vector>

#include "platform/result.h"

namespace kv::uihost {

struct HostOptions {
  std::string apiBase;
  std::string apiFallback;
  std::string caFile;  // PEM file of the panel's private CA
  std::vector<std::string> corePackUrls;  // tried in order, as the profile's are
  std::string corePackSha256;
  std::string probeUrl;
};

inline constexpr const char* kUsage =
    "usage: kv_uihost [--api-base URL] [--api-fallback URL] [--ca FILE]\n"
    "                 [--core-pack-url URL]... [--core-pack-sha256 HEX] [--probe-url URL]\n";

// The arguments after the program name; an unknown option or a missing value is an error.
Result<HostOptions> parseHostOptions(const std::vector<std::string>& arguments);

}  // namespace kv::uihost
