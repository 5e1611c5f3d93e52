#include "core_config_check.h"

#include <array>
#include <string>

#include <nlohmann/json.hpp>

namespace kv::tunhelper {
namespace {

using nlohmann::json;

// Members whose value the core opens as a file.
constexpr std::array<std::string_view, 3> kFileMembers{"certificateFile", "keyFile", "fallbacks"};
// Members whose value may be a Unix socket's path (or an abstract name) instead of an address.
constexpr std::array<std::string_view, 3> kAddressMembers{"listen", "address", "dest"};
// The log may only be off or go to the core's console, which the client reads.
constexpr std::array<std::string_view, 3> kLogFiles{"access", "error", "dnsLog"};
constexpr int kDeepestNesting = 64;

bool isOneOf(std::string_view name, const auto& names) {
  for (std::string_view known : names) {
    if (known == name) return true;
  }
  return false;
}

Result<void> checkValue(const json& value, int depth) {
  if (depth > kDeepestNesting) return makeError("内核配置嵌套过深");
  if (value.is_array()) {
    for (const auto& item : value) {
      if (auto checked = checkValue(item, depth + 1); !checked) return checked;
    }
    return {};
  }
  if (!value.is_object()) return {};
  for (const auto& [name, member] : value.items()) {
    if (isOneOf(name, kFileMembers)) return makeError("内核配置不得含有 " + name);
    if (isOneOf(name, kAddressMembers) && member.is_string()) {
      const auto& text = member.get_ref<const std::string&>();
      if (text.starts_with('/') || text.starts_with('@')) return makeError("内核配置的 " + name + " 不得是套接字路径");
    }
    if (auto checked = checkValue(member, depth + 1); !checked) return checked;
  }
  return {};
}

}  // namespace

Result<void> checkCoreConfig(std::string_view config) {
  // The depth is checked while parsing: a deeply nested text must not exhaust the stack.
  bool tooDeep = false;
  const json::parser_callback_t limit = [&tooDeep](int depth, json::parse_event_t, json&) {
    if (depth > kDeepestNesting) tooDeep = true;
    return !tooDeep;
  };
  const json document = json::parse(config, limit, /*allow_exceptions=*/false);
  if (tooDeep) return makeError("内核配置嵌套过深");
  if (!document.is_object()) return makeError("内核配置不是 JSON 对象");
  if (auto log = document.find("log"); log != document.end() && log->is_object()) {
    for (std::string_view name : kLogFiles) {
      auto file = log->find(name);
      if (file == log->end()) continue;
      if (!file->is_string() || (!file->get_ref<const std::string&>().empty() && *file != "none")) {
        return makeError("内核配置的日志只能写到控制台");
      }
    }
  }
  return checkValue(document, 0);
}

}  // namespace kv::tunhelper
