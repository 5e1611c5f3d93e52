// Which nodes a connect tries, and in which order.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "api/records.h"

namespace kv::session {

// Usable nodes (switched on, not locked): the preferred id first, then role "PRIMARY"
// (exact spelling), then ascending id.
std::vector<std::int64_t> orderedCandidates(const std::vector<api::NodeItem>& nodes, std::int64_t preferred);

// The list a connect works through. A picked node (id above 0) leads and is followed by
// ordered ids up to four in all; without a pick every usable node is tried. `nodes` is
// empty when the node list could not be fetched.
std::vector<std::int64_t> connectCandidates(std::int64_t picked, const std::optional<std::vector<api::NodeItem>>& nodes);

inline constexpr std::size_t kPickedCandidateLimit = 4;

}  // namespace kv::session
