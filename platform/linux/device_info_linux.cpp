/*
 * Describes the local machine from three sources: the kernel release, the distribution name and
 * version in os-release, and the host name. Each part falls back to a fixed text when its call
 * fails or gives an empty value, so every field is filled.
 */
#include <sys/utsname.h>
#include <unistd.h>

#include <array>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/device_info.h"
#include "platform/system.h"
#include "text/trim.h"

namespace kv::platform {
namespace {

constexpr const char* kOsReleasePaths[] = {"/etc/os-release", "/usr/lib/os-release"};
constexpr const char* kUnknownRelease = "amd64";
constexpr const char* kUnknownSystem = "Linux";
constexpr const char* kUnknownHost = "Linux PC";

// os-release values are shell-style: optionally quoted, with backslash escapes inside quotes.
std::string unquote(std::string value) {
  value = std::string(text::trimAsciiSpace(value));
  // A value is unquoted only if it has two or more characters and opens and closes with the same
  // quote mark.
  if (value.size() < 2 || (value.front() != '"' && value.front() != '\'') || value.back() != value.front()) {
    return value;
  }
  std::string out;
  for (std::size_t i = 1; i + 1 < value.size(); ++i) {
    // A backslash keeps the next character in its place, unless that character is the closing
    // quote: "a\"b" becomes a"b.
    if (value[i] == '\\' && i + 2 < value.size()) ++i;
    out.push_back(value[i]);
  }
  return out;
}

std::map<std::string, std::string> readOsRelease() {
  std::map<std::string, std::string> fields;
  for (const char* path : kOsReleasePaths) {
    auto text = readSmallFile(path);
    if (!text) continue;
    std::istringstream in(*text);
    std::string line;
    while (std::getline(in, line)) {
      auto equals = line.find('=');
      if (line.empty() || line.front() == '#' || equals == std::string::npos) continue;
      fields[std::string(text::trimAsciiSpace(line.substr(0, equals)))] = unquote(line.substr(equals + 1));
    }
    // Only the first readable file is parsed, even if it holds no usable lines; a repeated key
    // keeps its last value.
    break;
  }
  return fields;
}

std::string versionText() {
  auto fields = readOsRelease();
  std::string name = fields.count("NAME") ? std::string(text::trimAsciiSpace(fields["NAME"])) : "";
  if (name.empty()) return kUnknownSystem;
  std::string version = fields.count("VERSION") ? fields["VERSION"] : "";
  // For example, NAME=Foo with only VERSION_ID=12 gives "Foo 12".
  if (version.empty() && fields.count("VERSION_ID")) version = fields["VERSION_ID"];
  return version.empty() ? name : name + " " + version;
}

std::string kernelRelease() {
  utsname names{};
  if (::uname(&names) != 0) return kUnknownRelease;
  std::string release = std::string(text::trimAsciiSpace(names.release));
  return release.empty() ? kUnknownRelease : release;
}

std::string hostModel() {
  std::array<char, 256> buffer{};
  // Passing one byte less keeps the zeroed buffer terminated if the name is cut off.
  if (::gethostname(buffer.data(), buffer.size() - 1) != 0) return kUnknownHost;
  std::string host = buffer.data();
  return host.empty() ? kUnknownHost : "Linux " + host;
}

}  // namespace

const char* clientPlatformName() { return "linux"; }

DeviceDescriptionTexts localDeviceDescription() {
  return {.identifier = "Linux/" + kernelRelease(), .versionText = versionText(), .model = hostModel()};
}

}  // namespace kv::platform
