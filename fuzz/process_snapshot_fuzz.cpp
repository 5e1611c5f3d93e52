// Process snapshots: the kernel's per-process stat text, and a snapshot of any names, parents and
// image paths turned into the rules screen's list. The first byte picks which.
#include <fuzzer/FuzzedDataProvider.h>

#include <map>

#include "core/process_list.h"
#include "fuzz_support.h"
#include "proc_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (data[0] % 2 == 0) {
    (void)kv::platform::statFieldsOf(kv::fuzz::textOf(data + 1, size - 1));
    return 0;
  }
  FuzzedDataProvider input(data + 1, size - 1);
  std::vector<kv::platform::ProcessInfo> snapshot(input.ConsumeIntegralInRange<std::size_t>(0, 8));
  std::map<int, std::string> paths;
  for (auto& process : snapshot) {
    process.pid = input.ConsumeIntegral<int>();
    process.parentPid = input.ConsumeIntegral<int>();
    process.name = input.ConsumeRandomLengthString(32);
    process.kernelThread = input.ConsumeBool();
    paths[process.pid] = input.ConsumeRandomLengthString(300);
  }
  auto entries = kv::core::processEntriesFrom(snapshot, [&](int pid) { return kv::core::cleanImagePath(paths[pid]); });
  kv::fuzz::require(entries.size() <= snapshot.size(), "no more entries than processes");
  (void)kv::core::cleanImagePath(input.ConsumeRemainingBytesAsString());
  return 0;
}
