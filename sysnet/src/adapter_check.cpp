/*
 * Builds the log line about other virtual adapters and writes it after a delay: runAdapterCheck
 * waits kAdapterCheckDelay on the clock, then detects conflicts and logs adapterCheckMessage.
 */
#include "sysnet/adapter_check.h"

#include "store/log.h"

namespace kv::sysnet {

std::string adapterCheckMessage(const std::vector<TunConflict>& conflicts) {
  if (conflicts.empty()) return "未检测到其它虚拟网卡";
  std::string names;
  for (const auto& name : conflictAppNames(conflicts)) {
    if (!names.empty()) names += "、";
    names += name;
  }
  std::string details;
  for (const auto& conflict : conflicts) details += " [" + conflict.Name + " / " + conflict.Desc + "]";
  return "检测到其它虚拟网卡：" + names + details;
}

void runAdapterCheck(const Clock& clock, const std::function<std::vector<TunConflict>()>& detect,
                     const CancelScope* scope) {
  // When sleepFor reports false, nothing is detected or logged.
  if (!clock.sleepFor(kAdapterCheckDelay, scope)) return;
  logf("{}", adapterCheckMessage(detect()));
}

}  // namespace kv::sysnet
