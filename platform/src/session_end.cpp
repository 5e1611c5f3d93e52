#include "platform/session_end.h"

#include <mutex>
#include <utility>

#include "session_end_trigger.h"

namespace kv::platform {
namespace {

// The one handler of the process: a signal or a console event has no context to carry it in.
struct Watch {
  std::mutex mutex;
  std::function<void()> onEnd;
  bool installed = false;
};

Watch& watch() {
  // Never destroyed: the system may ask while static objects go.
  static Watch* instance = new Watch();
  return *instance;
}

}  // namespace

void endSessionNow() {
  std::function<void()> onEnd;
  {
    std::lock_guard lock(watch().mutex);
    onEnd = watch().onEnd;
  }
  if (onEnd) onEnd();
}

void watchSessionEnd(std::function<void()> onEnd) {
  std::lock_guard lock(watch().mutex);
  watch().onEnd = std::move(onEnd);
  if (!watch().installed) watch().installed = detail::installSessionEndTrigger();
}

}  // namespace kv::platform
