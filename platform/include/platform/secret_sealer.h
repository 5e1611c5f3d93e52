// Seals secrets for the current user so they never reach the disk in the clear.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace kv::platform {

class SecretSealer {
 public:
  virtual ~SecretSealer() = default;
  // Returns an opaque binary blob only this user on this machine can open.
  virtual Result<std::string> seal(std::string_view plain) = 0;
  virtual Result<std::string> unseal(std::string_view blob) = 0;
};

// The sealer of the running system. `keyFolder` is where a per-user key file may
// live when the system offers no keyring.
std::unique_ptr<SecretSealer> makeSecretSealer(const std::filesystem::path& keyFolder);

}  // namespace kv::platform
