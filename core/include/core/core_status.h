// Progress and outcome of core provisioning, as the page sees it.
#pragma once

#include <mutex>
#include <string>

namespace kv::core {

struct CoreStatusSnapshot {
  bool ready = false;
  bool busy = false;
  std::string message;
  std::string error;
};

inline constexpr const char* kCorePreparing = "正在准备内核组件…";
inline constexpr const char* kCoreFailedMessage = "内核组件准备失败";
inline constexpr const char* kCoreReadyMessage = "内核已就绪";

class CoreStatus {
 public:
  void beginPreparing();  // busy, no error, "正在准备内核组件…"
  void setCorePrep(const std::string& message);
  void markCoreFailed(const std::string& error);
  void markCoreReady();
  CoreStatusSnapshot snapshot() const;

 private:
  mutable std::mutex mutex_;
  CoreStatusSnapshot state_;
};

}  // namespace kv::core
