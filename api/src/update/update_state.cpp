/*
 * Gives other threads copies of the update progress, taken under the state's mutex. read returns
 * the fields as they stand, and snapshot renders them as JSON, adding the two byte counts as
 * formatted text.
 */
#include "api/update.h"
#include "store/bytes.h"

namespace kv::api {

UpdateFields UpdateState::read() const {
  std::lock_guard lock(mutex_);
  return fields_;
}

nlohmann::json UpdateState::snapshot() const {
  std::lock_guard lock(mutex_);
  return {{"running", fields_.running},
          {"percent", fields_.percent},
          {"downloaded", fields_.downloaded},
          {"total", fields_.total},
          {"message", fields_.message},
          {"done", fields_.done},
          {"failed", fields_.failed},
          {"downloaded_text", formatBytes(fields_.downloaded)},
          {"total_text", formatBytes(fields_.total)}};
}

}  // namespace kv::api
