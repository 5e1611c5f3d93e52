// Serves the page's calls away from the window's thread. Calls that change something
// run one at a time in the order the page made them; the read-only ones run on a lane
// of their own, so a long command ("connect", a sign-in) never holds back the state
// the page polls while it waits.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/call_queue.h"

namespace kv::app {

// Calls that only read state kept under its own locks, safe beside any command.
bool isReadOnlyCall(std::string_view method);

class PageCalls {
 public:
  using Handler = std::function<std::string(const std::string& method, const std::string& arguments)>;
  using Reply = std::function<void(std::string envelope)>;

  explicit PageCalls(Handler handler);

  void serve(std::string method, std::string arguments, Reply reply);

 private:
  // Shared with the queued calls: a call may still run while the window closes.
  std::shared_ptr<const Handler> handler_;
  CallQueue commands_;
  CallQueue readers_;
};

}  // namespace kv::app
