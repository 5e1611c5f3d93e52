#include <charconv>

#include "platform/sockets.h"
#include "store/log.h"
#include "sysnet/addresses.h"
#include "sysnet/text.h"

namespace kv::sysnet {
namespace {

constexpr int kOctetMax = 255;
constexpr std::string_view kMappedPrefix = "::ffff:";

bool isOctet(std::string_view part) {
  const bool signedPart = !part.empty() && (part.front() == '+' || part.front() == '-');
  std::string_view digits = signedPart ? part.substr(1) : part;
  if (digits.empty()) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  int value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return false;
  if (signedPart && part.front() == '-') value = -value;
  return value >= 0 && value <= kOctetMax;
}

bool isIPAddress(const std::string& text) {
  unsigned char buffer[sizeof(in6_addr)];
  return ::inet_pton(AF_INET, text.c_str(), buffer) == 1 || ::inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

}  // namespace

bool isIPv4Literal(std::string_view text) {
  const std::string trimmed = trimSpace(text);
  std::string_view rest = trimmed;
  int parts = 0;
  while (true) {
    auto dot = rest.find('.');
    if (!isOctet(rest.substr(0, dot))) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return parts == 4;
}

std::vector<std::string> resolveIPv4List(const std::string& host, const HostLookup& lookup) {
  const std::string name = trimSpace(host);
  if (name.empty()) return {};
  if (isIPv4Literal(name)) return {name};
  auto answers = lookup(name);
  if (!answers) {
    logf("解析 {} 失败: {}", name, answers.error().message);
    return {};
  }
  std::vector<std::string> addresses;
  for (const auto& answer : answers.value()) {
    if (isIPv4Literal(answer)) addresses.push_back(answer);
  }
  return addresses;
}

std::string hostOfUrl(std::string_view url) {
  if (auto scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  url = url.substr(0, url.find_first_of("/?#"));
  if (auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  if (!url.empty() && url.front() == '[') {
    auto close = url.find(']');
    return std::string(url.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  return std::string(url.substr(0, url.find(':')));
}

std::vector<std::string> directIPsOf(const std::string& host, const HostLookup& lookup) {
  if (host.empty()) return {};
  if (isIPAddress(host)) return {host};
  auto answers = lookup(host);
  if (!answers) {
    logf("面板域名解析失败（直连旁路跳过）: {}", answers.error().message);
    return {};
  }
  std::vector<std::string> addresses;
  unsigned char buffer[sizeof(in_addr)];
  for (const auto& answer : answers.value()) {
    if (::inet_pton(AF_INET, answer.c_str(), buffer) == 1) {
      addresses.push_back(answer);
    } else if (toLower(answer).rfind(kMappedPrefix, 0) == 0) {
      std::string dotted = answer.substr(kMappedPrefix.size());
      if (::inet_pton(AF_INET, dotted.c_str(), buffer) == 1) addresses.push_back(dotted);
    }
  }
  return addresses;
}


}  // namespace kv::sysnet
