/*
 * Turns host text into address lists for the routing code: literal addresses pass through, names
 * go to the given lookup, and only IPv4 results are kept. hostOfUrl cuts the host out of a URL.
 * Lookup failures are logged and give an empty list rather than an error.
 */
#include "platform/sockets.h"
#include "store/log.h"
#include "sysnet/addresses.h"
#include "text/ascii_case.h"
#include "text/ipv4.h"
#include "text/trim.h"

namespace kv::sysnet {
namespace {

constexpr std::string_view kMappedPrefix = "::ffff:";

bool isIPAddress(const std::string& text) {
  unsigned char buffer[sizeof(in6_addr)];
  return ::inet_pton(AF_INET, text.c_str(), buffer) == 1 || ::inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

}  // namespace

bool isIPv4Literal(std::string_view candidate) {
  // Tolerant on purpose: a host typed as "010.0.0.1" or "+1.2.3.4" is taken as the literal it
  // looks like rather than sent to the resolver.
  return text::parseIPv4(text::trimAsciiSpace(candidate), text::kLenientIPv4).has_value();
}

std::vector<std::string> resolveIPv4List(const std::string& host, const HostLookup& lookup) {
  const std::string name(text::trimAsciiSpace(host));
  if (name.empty()) return {};
  if (isIPv4Literal(name)) return {name};
  auto answers = lookup(name);
  if (!answers) {
    logf("解析 {} 失败: {}", name, answers.error().message);
    return {};
  }
  std::vector<std::string> addresses;
  // Answers pass the same lenient IPv4 test as the host, which drops IPv6 answers.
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
    } else if (text::toLowerAscii(answer).rfind(kMappedPrefix, 0) == 0) {
      std::string dotted = answer.substr(kMappedPrefix.size());
      if (::inet_pton(AF_INET, dotted.c_str(), buffer) == 1) addresses.push_back(dotted);
    }
  }
  return addresses;
}


}  // namespace kv::sysnet
