// An updater wired to the suite's panel; its tasks run on threads the test joins, and the
// hand-over starter is a recorder unless a test asks for the real one.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "../../support/fake_clocks.h"
#include "api/update.h"
#include "api/update_script.h"
#include "api_fixture.h"

namespace kv::test {

// Fixture whose updater talks to the suite's panel, runs its tasks on threads the fixture joins,
// and records hand-overs instead of starting them.
class UpdateTest : public PanelTest {
 protected:
  // The update folder exists before any updater is made.
  void SetUp() override {
    PanelTest::SetUp();
    std::filesystem::create_directories(paths.updateDir);
  }

  void TearDown() override {
    // Tasks are joined before the base teardown so no task thread outlives the panel and store it
    // uses.
    joinTasks();
    PanelTest::TearDown();
  }

  // A fake hand-over by default: a test must never install anything over the test program.
  api::UpdaterConfig updaterConfig() {
    // The updater gets the panel's CA, the fixture's fast clock, process id 0 and an executable
    // path that does not exist.
    return api::UpdaterConfig{
        .updateDir = paths.updateDir,
        .trustedCaPem = panel().caPem(),
        .clock = &fastClock,
        .startTask = [this](const std::string& /*label*/, std::function<void()> task) {
          std::lock_guard lock(tasksMutex);
          // The thread starts at once; joinTasks joins it later.
          taskThreads.emplace_back(std::move(task));
        },
        .finishInstall = [this] { ++installsFinished; },
        .runningProgram = api::RunningProgram{.processId = 0, .executable = home / "not-started"},
        .startScript = [this](const std::filesystem::path& script) -> Result<void> {
          std::lock_guard lock(tasksMutex);
          // Records the script path and reports success without running it.
          startedScripts.push_back(script);
          return {};
        },
    };
  }

  api::Updater& updater() {
    // Made on first use and reused afterwards; a test that needs a different config builds its own
    // Updater from updaterConfig().
    if (!updater_) updater_ = std::make_unique<api::Updater>(*api, updaterConfig());
    return *updater_;
  }

  // Takes the queue under the lock and joins without it, so a task that queues another task cannot
  // deadlock; tasks queued during the join wait for the next call, such as TearDown's.
  void joinTasks() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(tasksMutex);
      threads.swap(taskThreads);
    }
    for (auto& thread : threads) thread.join();
  }

  // Offers a Linux build; answers its download path, size and SHA-256.
  nlohmann::json offer(nlohmann::json fields = nlohmann::json::object()) {
    fields["platform"] = "linux";
    // The default code 63 is one above this build's 62.
    if (!fields.contains("version_code")) fields["version_code"] = 63;
    // The control reply is keyed by platform; the linux entry is the served descriptor.
    return panel().control("POST", "/version", fields)["linux"];
  }

  std::string downloadPath(std::int64_t code = 63) { return "/downloads/client/linux/KelvoraVPN-" + std::to_string(code); }

  api::VersionInfo latest() {
    auto answer = api::apiCheckVersion(*api);
    // Throws instead of asserting so it can be used inside expressions.
    if (!answer) throw std::runtime_error("version query failed: " + answer.error().message);
    if (!answer.value()) throw std::runtime_error("no version offered");
    return *answer.value();
  }

  std::filesystem::path target(std::int64_t code = 63) const {
    return paths.updateDir / ("KelvoraVPN-" + std::to_string(code));
  }
  std::filesystem::path part(std::int64_t code = 63) const {
    // The part is the target's name with .part appended.
    return paths.updateDir / ("KelvoraVPN-" + std::to_string(code) + ".part");
  }

  static std::string upper(std::string text) {
    // The cast to unsigned char keeps toupper defined for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
  }

  test::FastClock fastClock{100};
  std::mutex tasksMutex;
  std::vector<std::thread> taskThreads;
  std::vector<std::filesystem::path> startedScripts;
  // Atomic because finishInstall runs on task threads.
  std::atomic<int> installsFinished{0};

 private:
  std::unique_ptr<api::Updater> updater_;
};

}  // namespace kv::test
