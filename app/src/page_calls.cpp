#include "app/page_calls.h"

#include <array>
#include <algorithm>

namespace kv::app {
namespace {

// "status" may end a lost sign-in's connection, which the session allows beside a
// running connect; everything else here only reads.
constexpr std::array<std::string_view, 5> kReadOnlyCalls = {"status", "updateStatus", "appInfo", "getRules", "logs"};

}  // namespace

bool isReadOnlyCall(std::string_view method) {
  return std::find(kReadOnlyCalls.begin(), kReadOnlyCalls.end(), method) != kReadOnlyCalls.end();
}

PageCalls::PageCalls(Handler handler) : handler_(std::make_shared<const Handler>(std::move(handler))) {}

void PageCalls::serve(std::string method, std::string arguments, Reply reply) {
  CallQueue& lane = isReadOnlyCall(method) ? readers_ : commands_;
  lane.post([handler = handler_, method = std::move(method), arguments = std::move(arguments),
             reply = std::move(reply)] { reply((*handler)(method, arguments)); });
}

}  // namespace kv::app
