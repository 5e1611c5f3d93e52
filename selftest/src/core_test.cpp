#include <iterator>
#include <system_error>
#include <thread>

#include "platform/child_process.h"
#include "platform/system.h"
#include "selftest/selftest.h"
#include "store/files.h"

namespace kv::selftest {
namespace {

namespace fs = std::filesystem;

constexpr const char* kInputPipeFailed = "无法打开内核的标准输入";
constexpr int kScratchNameDigits = 16;

// The check's output is collected in a file of its own next to the core: inside the user's
// data folder, never in a shared temporary folder another user could prepare.
fs::path scratchFile(const fs::path& coreExecutable) {
  auto suffix = randomHex(kScratchNameDigits);
  std::string name = "core-check-" + (suffix ? suffix.value() : std::to_string(platform::currentProcessId())) + ".log";
  return coreExecutable.parent_path() / name;
}

std::string takeFile(const fs::path& path) {
  std::string text = readWholeFile(path).bytes;
  std::error_code ignored;
  fs::remove(path, ignored);
  return text;
}

}  // namespace

platform::CommandOutcome runCoreTest(const fs::path& coreExecutable, const std::string& config) {
  platform::CommandOutcome outcome;
  fs::path output = scratchFile(coreExecutable);
  std::error_code ignored;
  fs::remove(output, ignored);

  auto started = platform::ChildProcess::start(platform::ChildSpec{
      .executable = coreExecutable,
      .arguments = {"-test", "-c", "stdin:"},
      .workingDir = coreExecutable.parent_path(),
      .inputPipe = true,
      .outputFile = output,
  });
  if (!started) {
    fs::remove(output, ignored);
    outcome.error = started.error();
    return outcome;
  }
  std::unique_ptr<platform::ChildProcess> child = std::move(started).value();
  platform::ChildInput input = child->takeInput();
  if (!input.isOpen()) {
    child->stopTree();
    fs::remove(output, ignored);
    outcome.error = makeError(kInputPipeFailed);
    return outcome;
  }
  // Fed from its own thread: a core that prints a lot before reading must not stall us both.
  std::thread feeder([&input, &config] {
    input.writeAll(config);
    input.close();
  });
  int status = child->wait();
  feeder.join();
  outcome.output = takeFile(output);
  if (status != 0) outcome.error = makeError("exit status " + std::to_string(status));
  return outcome;
}

}  // namespace kv::selftest
