// What the client tells the service about the computer it runs on. Every answer has a fallback,
// so none of these questions can fail an operation.
#pragma once

#include <string>

namespace kv::platform {

// The platform text of the client: "windows" or "linux". The service offers updates and core
// packs by it, so it must name the system the client really runs on.
const char* clientPlatformName();

struct DeviceDescriptionTexts {
  // Windows: "Windows/" + build number ("amd64" when unreadable).
  // Linux: "Linux/" + kernel release ("amd64" when unreadable).
  std::string identifier;
  // Windows: product name and display version. Linux: os-release NAME and VERSION ("Linux" alone
  // when unreadable).
  std::string versionText;
  // Windows: "Windows " + computer name, else "Windows PC". Linux: "Linux " + host name, else
  // "Linux PC".
  std::string model;
};

DeviceDescriptionTexts localDeviceDescription();

}  // namespace kv::platform
