/*
 * Turns the UI host's command-line arguments into HostOptions, where each argument must be a known
 * option followed by a non-empty value. Every option except --core-pack-url writes one field, and
 * a repeat overwrites it. --core-pack-url may repeat, with its URLs kept in order. Parsing stops
 * with an error at the first unknown option or missing value, and the digest's format is checked
 * only after all arguments are read.
 */
#include "host_options.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace kv::uihost {
namespace {

bool isSha256Hex(const std::string& text) {
  constexpr std::size_t kDigits = 64;
  return text.size() == kDigits &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

}  // namespace

Result<HostOptions> parseHostOptions(const std::vector<std::string>& arguments) {
  HostOptions options;
  const std::map<std::string, std::string*> single = {
      {"--api-base", &options.apiBase},       {"--api-fallback", &options.apiFallback},
      {"--ca", &options.caFile},              {"--core-pack-sha256", &options.corePackSha256},
      {"--probe-url", &options.probeUrl},
  };
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& name = arguments[i];
    const bool known = single.count(name) != 0 || name == "--core-pack-url";
    if (!known) return makeError("unknown option " + name);
    // A value that is missing at the end or empty is an error, but a value starting with -- is
    // taken as it stands, so "--ca --probe-url" sets caFile to "--probe-url".
    if (i + 1 >= arguments.size() || arguments[i + 1].empty()) return makeError(name + " needs a value");
    const std::string& value = arguments[++i];
    if (name == "--core-pack-url") {
      options.corePackUrls.push_back(value);
    } else {
      *single.at(name) = value;
    }
  }
  // Checked only when given; the hex test accepts upper and lower case digits.
  if (!options.corePackSha256.empty() && !isSha256Hex(options.corePackSha256)) {
    return makeError("--core-pack-sha256 takes 64 hexadecimal digits");
  }
  return options;
}

}  // namespace kv::uihost
