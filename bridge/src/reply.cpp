#include "bridge/reply.h"

#include "store/json_text.h"

namespace kv::bridge {

std::string encodeReply(const Reply& reply) {
  try {
    nlohmann::json envelope;
    envelope["ok"] = reply.ok;
    if (reply.ok) {
      envelope["data"] = reply.data;
    } else {
      envelope["error"] = reply.error;
    }
    return toJsonText(envelope);
  } catch (...) {
    return {};  // the page treats an empty reply as unparsable
  }
}

}  // namespace kv::bridge
