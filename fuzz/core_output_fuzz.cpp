// What the core says: its console text (lines and the readiness word) and the answers of its
// metrics endpoint. The first byte picks which.
#include "core/core_manager.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string text(kv::fuzz::textOf(data + 1, size - 1));
  if (data[0] % 2 == 0) {
    auto lines = kv::core::consoleLines(text);
    kv::fuzz::require(lines.size() <= text.size() + 1, "no more lines than line ends");
    (void)kv::core::consoleSaysStarted(text);
  } else {
    (void)kv::core::countersFromMetrics(text);
  }
  return 0;
}
