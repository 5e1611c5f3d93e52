/*
 * Turns the service's node list into the order in which a connect tries nodes. Usable nodes are
 * sorted with the chosen one first, then primaries, then by ID. A picked node always leads its own
 * list, even when the service did not list it or could not be reached.
 */
#include "session/candidates.h"

#include <algorithm>

namespace kv::session {
namespace {

constexpr const char* kPrimaryRole = "PRIMARY";

}  // namespace

std::vector<std::int64_t> orderedCandidates(const std::vector<api::NodeItem>& nodes, std::int64_t preferred) {
  std::vector<const api::NodeItem*> usable;
  for (const auto& node : nodes) {
    if (node.Enabled && !node.Locked) usable.push_back(&node);
  }
  // Example: usable IDs 5 (not primary), and 9 and 3 (both primary), with 9 preferred, give 9, 3,
  // 5.
  std::stable_sort(usable.begin(), usable.end(), [preferred](const api::NodeItem* a, const api::NodeItem* b) {
    bool aPreferred = a->ID == preferred;
    bool bPreferred = b->ID == preferred;
    if (aPreferred != bPreferred) return aPreferred;
    bool aPrimary = a->Role == kPrimaryRole;
    bool bPrimary = b->Role == kPrimaryRole;
    if (aPrimary != bPrimary) return aPrimary;
    return a->ID < b->ID;
  });
  std::vector<std::int64_t> ids;
  ids.reserve(usable.size());
  for (const auto* node : usable) ids.push_back(node->ID);
  return ids;
}

std::vector<std::int64_t> connectCandidates(std::int64_t picked,
                                            const std::optional<std::vector<api::NodeItem>>& nodes) {
  std::vector<std::int64_t> list;
  // A picked node goes in before any filtering, so it leads even when it is disabled or locked.
  if (picked > 0) list.push_back(picked);
  if (!nodes) return list;
  auto ordered = orderedCandidates(*nodes, picked);
  if (picked <= 0) return ordered;
  for (auto id : ordered) {
    if (list.size() >= kPickedCandidateLimit) break;
    if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
  }
  return list;
}

}  // namespace kv::session
