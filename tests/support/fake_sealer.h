// A sealer that is easy to see through in a test: a marker and the reversed text.
#pragma once

#include <algorithm>
#include <string>

#include "platform/secret_sealer.h"

namespace kv::test {

class FakeSealer final : public platform::SecretSealer {
 public:
  static constexpr const char* kMarker = "SEALED:";
  bool failSeal = false;

  Result<std::string> seal(std::string_view plain) override {
    if (failSeal) return makeError("seal refused");
    std::string reversed(plain.rbegin(), plain.rend());
    return std::string(kMarker) + reversed;
  }
  Result<std::string> unseal(std::string_view blob) override {
    if (!blob.starts_with(kMarker)) return makeError("not sealed here");
    blob.remove_prefix(std::string_view(kMarker).size());
    return std::string(blob.rbegin(), blob.rend());
  }
};

}  // namespace kv::test
