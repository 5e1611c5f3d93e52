/*
 * Runs an update from start to restart. startUpdate claims the shared state and launches runUpdate
 * as a background task. runUpdate downloads and verifies the build, then either passes it to an
 * installPackage hook or writes a hand-over script, starts it detached and calls finishInstall
 * after a pause. Hooks in UpdaterConfig for the clock, task start, script start and running
 * program default to real threads, the platform and the current executable. Each outcome is
 * written into UpdateState.
 */
#include <fmt/format.h>

#include <cerrno>
#include <exception>
#include <system_error>
#include <thread>

#include "api/update.h"
#include "api/update_script.h"
#include "platform/detached_script.h"
#include "platform/system.h"
#include "utf8_path.h"

namespace kv::api {
namespace {

constexpr const char* kNoExecutablePath = "无法确定当前程序的位置";

Result<RunningProgram> thisProgram() {
  std::filesystem::path executable = platform::executablePath();
  // Without the executable's path the script would have nothing to overwrite, so this fails before
  // anything is written.
  if (executable.empty()) return makeError(kNoExecutablePath);
  return RunningProgram{.processId = platform::currentProcessId(), .executable = std::move(executable)};
}

Result<void> writeScript(const std::filesystem::path& path, const std::string& text) {
  // Binary, so the line ends stay single line feeds on every system.
  errno = 0;
  platform::OwnedFile out(platform::openFile(path, "wb"));
  bool written = out && std::fwrite(text.data(), 1, text.size(), out.get()) == text.size();
  // fclose runs even after a short write, so an opened file is always closed; written stays true
  // only if both the write and the close succeeded.
  written = out && std::fclose(out.release()) == 0 && written;
  if (!written) return makeError(fmt::format("write {}: {}", utf8Path(path), std::generic_category().message(errno != 0 ? errno : EIO)));
  return {};
}

}  // namespace

Updater::Updater(ApiClient& api, UpdaterConfig config)
    : api_(api),
      config_(std::move(config)),
      downloads_(HttpSettings{.extraCaPem = config_.trustedCaPem, .timeout = std::chrono::milliseconds(0)}) {
  // Unset hooks get defaults here, so later code calls the clock, startTask and startScript
  // without checking for null.
  if (config_.clock == nullptr) config_.clock = &realClock();
  if (!config_.startTask) {
    config_.startTask = [](const std::string& /*label*/, std::function<void()> task) {
      // The thread is detached; nothing joins it or waits for it.
      std::thread(std::move(task)).detach();
    };
  }
  if (!config_.startScript) config_.startScript = &platform::startDetachedScript;
}

void Updater::startUpdate(const VersionInfo& version) {
  bool started = false;
  // Tested and claimed under the one lock, so two starts can never both begin a download.
  state_.set([&](UpdateFields& fields) {
    // A call made while an update is running changes nothing and leaves started false.
    if (fields.running) return;
    fields.running = true;
    fields.done = false;
    fields.failed = false;
    fields.percent = 0;
    fields.downloaded = 0;
    fields.total = version.FileSize;
    fields.message = kDownloadStartMessage;
    started = true;
  });
  if (!started) return;
  config_.startTask(kUpdateTaskLabel, [this, version] {
    try {
      runUpdate(version);
    } catch (const std::exception& fault) {
      // The page must not wait forever on a task that is gone; the crash itself is logged above.
      state_.set([&](UpdateFields& fields) {
        fields.running = false;
        fields.failed = true;
        fields.message = fault.what();
      });
      throw;
    }
  });
}

void Updater::runUpdate(const VersionInfo& version) {
  auto downloaded = downloadFile(version);
  if (!downloaded) {
    state_.set([&](UpdateFields& fields) {
      fields.running = false;
      fields.failed = true;
      fields.message = downloaded.error().message;
    });
    return;
  }
  const std::filesystem::path& path = downloaded.value();
  state_.set([&](UpdateFields& fields) {
    // running ends as soon as the file is verified, before any install step, and done is set
    // together with the installer path.
    fields.running = false;
    fields.done = true;
    fields.percent = 100;
    fields.installerPath = utf8Path(path);
    fields.message = kDownloadVerifiedMessage;
  });

  if (config_.installPackage) {
    // With a package hook the file is handed over, and no script is written and no restart is
    // made.
    auto handed = config_.installPackage(path);
    state_.set([&](UpdateFields& fields) {
      fields.failed = !handed;
      fields.message = handed ? std::string(kPackageHandedOverMessage) : kInstallFailedPrefix + handed.error().message;
    });
    return;
  }

  auto applied = applyUpdate(path);
  if (!applied) {
    state_.set([&](UpdateFields& fields) {
      fields.failed = true;
      fields.message = kInstallFailedPrefix + applied.error().message;
    });
    return;
  }
  state_.set([](UpdateFields& fields) { fields.message = kRestartingMessage; });
  // finishInstall runs only after kRestartPause has passed on the configured clock.
  config_.clock->sleepFor(kRestartPause);
  if (config_.finishInstall) config_.finishInstall();
}

Result<void> Updater::applyUpdate(const std::filesystem::path& path) {
  // A configured running program is used in place of the real process when one is set.
  auto program = config_.runningProgram ? Result<RunningProgram>(*config_.runningProgram) : thisProgram();
  if (!program) return program.error();

  std::error_code ignored;
  std::filesystem::path newExecutable = std::filesystem::absolute(path, ignored);
  // If the path cannot be made absolute, it is used as given.
  if (newExecutable.empty()) newExecutable = path;
  const UpdateSystem system = runningUpdateSystem();
  auto text = handOverScript(system, HandOverPlan{.processId = program.value().processId,
                                                  .newExecutable = utf8Path(newExecutable),
                                                  .runningExecutable = utf8Path(program.value().executable)});
  if (!text) return text.error();

  const std::filesystem::path script = config_.updateDir / handOverScriptName(system);
  if (auto written = writeScript(script, text.value()); !written) return written.error();
  // The script must be fully written and closed before it is started, or it could run incomplete.
  if (auto started = config_.startScript(script); !started) return started.error();

  state_.set([](UpdateFields& fields) { fields.message = kInstallStartedMessage; });
  config_.clock->sleepFor(kInstallStartPause);
  return {};
}

}  // namespace kv::api
