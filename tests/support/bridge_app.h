// An App for tests that drive page commands: no desktop to open addresses with, and a
// teardown of the test's choosing.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "bridge/app.h"
#include "store/store.h"

namespace kv::test {

inline std::unique_ptr<bridge::App> makeBridgeApp(
    Store& store, const std::filesystem::path& dataDir,
    std::function<void(bool, const std::string&)> shutdown = [](bool, const std::string&) {}) {
  return std::make_unique<bridge::App>(bridge::BridgeServices{
      .store = store,
      .dataDir = dataDir,
      .openUrl = [](const std::string&) { return Result<void>(); },
      .openExternal = [](const std::string&) {},
      .shutdown = std::move(shutdown),
  });
}

}  // namespace kv::test
