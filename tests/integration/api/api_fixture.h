// A client wired to a panel of the suite's own, with a fresh Store for every test.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "../../support/fake_sealer.h"
#include "../../support/temp_dir.h"
#include "../../support/wait.h"
#include "api/api_client.h"
#include "api/key_publication.h"
#include "panel_process.h"
#include "store/log.h"
#include "store/paths.h"
#include "store/store.h"

namespace kv::test {

// Base fixture: one panel process shared by the whole suite, and for each test a temporary home
// with a fresh Store, client, key store and device keys.
class PanelTest : public ::testing::Test {
 protected:
  // Started once for the suite and deleted in TearDownTestSuite; SetUp's reset and record clear
  // are what keep one test's rules and records out of the next.
  static void SetUpTestSuite() { panel_ = new PanelProcess(buildCerts()); }
  static void TearDownTestSuite() {
    delete panel_;
    panel_ = nullptr;
  }

  // Order matters: the Store comes first, because the client and the key store are built over
  // *store, and the device keys are built over the key store.
  void SetUp() override {
    panel().reset();
    panel().control("POST", "/records/clear");
    std::filesystem::create_directories(paths.dataDir);
    store = loadStore(paths, sealer);
    api = makeClient(panel().primary(), panel().fallback(), panel().caPem());
    keyStore = std::make_unique<api::StoreDeviceKeyStore>(*store);
    keys = std::make_unique<api::DeviceKeys>(*keyStore);
  }

  std::unique_ptr<api::ApiClient> makeClient(std::string primary, std::string fallback, std::string ca) {
    auto client = std::make_unique<api::ApiClient>(
        *store, api::ApiConfig{.primaryBase = std::move(primary),
                               .fallbackBase = std::move(fallback),
                               .privateCaPem = std::move(ca),
                               .timeout = std::chrono::seconds(30),
                               .clock = &realClock()});
    // Only teardowns with notify set and an empty reason are counted, so the tests can expect
    // exactly one per lost login. The callback may run on another thread, which is why the counter
    // is atomic.
    client->setShutdown([this](bool notify, const std::string& reason) {
      if (notify && reason.empty()) ++shutdowns;
    });
    return client;
  }

  static PanelProcess& panel() { return *panel_; }

  static std::string logText() { return readFile(processLog().path()); }

  // Counts matches that do not overlap, because each search restarts after the previous match. For
  // example, "aa" in "aaaa" counts 2, not 3.
  static int occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
  }

  // Declaration order is relied on: paths is initialised from home. Destruction runs in reverse,
  // so keys go before keyStore, then api, then store.
  TempDir home;
  DataPaths paths = pathsUnder(home.path());
  FakeSealer sealer;
  std::unique_ptr<Store> store;
  std::atomic<int> shutdowns{0};
  std::unique_ptr<api::ApiClient> api;
  std::unique_ptr<api::StoreDeviceKeyStore> keyStore;
  std::unique_ptr<api::DeviceKeys> keys;

 private:
  static inline PanelProcess* panel_ = nullptr;
};

}  // namespace kv::test
